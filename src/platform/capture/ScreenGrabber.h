#pragma once

// Grabs a display, an area or one window of the X server at a fixed rate on its own thread with
// its own X connection, and hands each picture over as BGRA pixels stamped on the host clock
// (`hostSeconds()`). The pointer is never drawn into the pictures. Ticks are counted from the
// start (no drift); each hands over one picture, taken in its own period and stamped when it was
// taken. A tick whose period passed before its grab could start (a grab still running, a late
// wake-up) is counted as missed, not made up for: the grab goes at once to the tick due then.
// Where nothing changed since the last picture (X Damage) the same pixels go again with the new
// time, without grabbing. The fourth byte of a pixel is not alpha: treat pictures as opaque.
//
// Display and area: MIT-SHM grabs of the root window. Window: the window's own image (XComposite
// named pixmap), so it stays right when covered; a moved window is followed and a resized one is
// scaled to fit the first size, centred on black.
//
// Our own windows (`OwnWindowList`) never appear in a display or area picture: where one lies
// over the grabbed area, the picture under it is rebuilt from the other windows' own images in
// stacking order, then the root background; the other windows are redirected to keep those
// images only while one of ours lies over the area. Without Composite ours stay visible and the
// grabber says so once in `warnings()`.

#include "core/Result.h"
#include "platform/capture/ScreenContent.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvara {

// The X windows of this application that recordings leave out (recording bar, camera bubbles,
// teleprompter, blur-zone frames). Thread-safe: windows add and remove themselves on the main
// thread, the capture thread reads.
class OwnWindowList {
public:
    void add(std::uint32_t window);
    void remove(std::uint32_t window);
    std::vector<std::uint32_t> windows() const;
    static OwnWindowList& shared();

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint32_t> m_windows;
};

struct ScreenGrabTarget {
    enum class Kind { display, window, area };
    Kind kind = Kind::display;
    QRect rect;                   // display and area: root pixels (clipped to the root by the grabber)
    std::uint32_t window = 0;     // window: the client window
};

struct ScreenGrabSettings {
    ScreenGrabTarget target;
    int framesPerSecond = 60;
    std::shared_ptr<OwnWindowList> ownWindows;  // null: OwnWindowList::shared()
    bool excludeOwnWindows = true;              // display and area only
    // Display and area: the display chosen (an area's: the one it was drawn on). The X11 grab
    // needs only the target; the screen-cast portal's chooser names its monitor by itself.
    ScreenDisplay display;
    // Set (from any thread) when the take is stopped while the start still waits: a start that
    // waits on the desktop's screen-sharing dialog gives up, closing it.
    std::shared_ptr<const std::atomic<bool>> abandoned;
};

// One picture; the pixels are valid only during the callback.
struct ScreenFrame {
    const std::uint8_t* bgra = nullptr;
    std::int64_t bytesPerLine = 0;
    int width = 0;
    int height = 0;
    double hostTime = 0;  // when the picture was taken
    // Names the pixels: a later frame with the same number has the same pixels again (a grabber
    // re-sending its last picture). 0: not named. Numbers are never reused within the process.
    std::uint64_t picture = 0;
};

// A number for a new picture, for `ScreenFrame::picture`; thread-safe.
std::uint64_t newScreenPictureNumber();

struct ScreenGrabStatistics {
    std::int64_t framesDelivered = 0;
    std::int64_t framesSkippedUnchanged = 0;  // nothing had changed since the previous picture
    std::int64_t ticksMissed = 0;             // ticks whose period passed without a grab starting in it
    double exclusionSeconds = 0;              // time spent rebuilding under our windows
};

// Where a recorded window lay: its client rectangle with its border, in root pixels, from
// `hostTime` on.
struct WindowPlacement {
    double hostTime = 0;
    QRect rect;
    bool operator==(const WindowPlacement&) const = default;
};

class ScreenGrabber {
public:
    static constexpr std::size_t maximumPlacements = 100000;

    using FrameHandler = std::function<void(const ScreenFrame&)>;
    using EndHandler = std::function<void(const Error&)>;

    // The picture size a target gives (even width and height, at least 2x2), without grabbing;
    // invalidArgument for an empty or off-screen rectangle, notFound for a window that is gone.
    static Result<QSize> frameSize(const ScreenGrabTarget& target);

    // Starts the capture thread; the handlers run on it. `ended` runs at most once, when the
    // capture cannot go on (the window was destroyed, the server went away).
    static Result<std::unique_ptr<ScreenGrabber>> start(const ScreenGrabSettings& settings, FrameHandler frames,
                                                        EndHandler ended = {});
    // Stops and joins; no handler runs after it returns. Not from a handler.
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    QSize size() const;
    ScreenGrabStatistics statistics() const;
    std::vector<QString> warnings() const;
    // Window: where the window lay, in time order, the first from the first picture on; a window
    // moved more than `maximumPlacements` times keeps its latest place in the last one.
    // Display and area: nothing.
    std::vector<WindowPlacement> windowPlacements() const;

private:
    struct Impl;
    explicit ScreenGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
