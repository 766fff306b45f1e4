#pragma once

// Records the screen of a Wayland session: the screen-cast portal gives a monitor or a window as a
// PipeWire video stream, whose pictures this turns into the same BGRA pictures at the same fixed
// rate as the X11 grabber (`ScreenGrabber`), on its own thread: each tick hands over the latest
// picture, the same pixels again when the compositor sent nothing new. An area is a monitor
// stream cut to the area's rectangle, mapped through the display it was drawn on onto the
// stream's own size (a display scaled by the desktop streams more pixels than its size). A stream whose size changes is scaled to fit the first
// size, centred on black, as a resized window is on X11.
//
// Buffers in shared memory (memfd or plain memory) in BGRx, RGBx, xRGB, BGRA, RGBA or ARGB are taken;
// a DMA-BUF only when it can be mapped into memory. Where the portal gives the pointer as data
// beside the picture, it is asked for so and kept out of the pictures: its position (in desktop
// pixels) and shape go to `PointerHandler`, each shape named by matching it against the desktop's
// cursor theme. Where the portal does not, it is asked for hidden, which some compositors draw
// in even so (wlroots with a software cursor).

#include "core/Result.h"
#include "platform/capture/ScreenCastPortal.h"
#include "platform/capture/ScreenGrabber.h"

#include <QImage>
#include <QPoint>

#include <functional>
#include <memory>
#include <vector>

namespace kelvara {

struct StreamPointer {
    double hostTime = 0;
    QPoint position;  // desktop pixels (the monitor's position added); a window's: the movie's pixels
    bool visible = true;
    QImage shape;     // a new shape, when the stream sent one; null otherwise
    QPoint hotSpot;
    QByteArray shapeName;  // with a new shape: its cursor's name in the desktop's theme; empty when none matches
};

// Where the running screen-cast stream last put the pointer, for the pointer monitor of a Wayland
// session (no program may read the pointer there otherwise).
struct StreamPointerState {
    bool known = false;  // a stream with the pointer as data is running and told it
    double hostTime = 0; // when the buffer that told it was made
    QPoint position;     // desktop pixels; a window's: the movie's pixels
    bool visible = false;
    QRect monitor;       // the streamed monitor in desktop pixels; for a window, the movie's picture
    bool window = false; // `position` lies in the movie's picture, not in the desktop
    std::uint64_t shapeSerial = 0;  // changes with the pointer's shape
    QByteArray shapeName;           // the shape's cursor name; empty when unknown
    double readUntil = 0;  // host time until which the stream's buffers were read: the pointer stayed put since `hostTime`
};
StreamPointerState latestStreamPointer();
// Each change of the pointer the running stream told since the last call, oldest first, each with
// its own buffer's time (the oldest are let go beyond a few seconds' worth), and the latest state.
struct StreamPointerChanges {
    std::vector<StreamPointerState> changes;
    StreamPointerState latest;
};
StreamPointerChanges takeStreamPointerChanges();

struct PortalGrabSettings {
    ScreenGrabTarget target;  // display, window (chosen in the portal), area (desktop pixels)
    // Display and area: the display chosen, whose place and size map the stream's pixels to the
    // desktop's (a portal may not tell a monitor's place: wlroots says 0,0 for every one). Without
    // one, the portal's place and size of the stream.
    ScreenDisplay display;
    int framesPerSecond = 60;
    QString restoreToken;
    std::shared_ptr<const std::atomic<bool>> abandoned;  // see ScreenCastRequest
    std::chrono::milliseconds formatTimeout{std::chrono::seconds(10)};
};

class PortalScreenGrabber {
public:
    using FrameHandler = ScreenGrabber::FrameHandler;
    using EndHandler = ScreenGrabber::EndHandler;
    using PointerHandler = std::function<void(const StreamPointer&)>;

    // Blocking: asks the portal (its chooser may wait for the user) and waits for the stream's
    // picture format; the pictures begin with the first the compositor sends. `ended` runs at most once, when the stream ends (the monitor was unplugged,
    // the window closed, the user stopped the sharing).
    static Result<std::unique_ptr<PortalScreenGrabber>> start(const PortalGrabSettings& settings, FrameHandler frames,
                                                              EndHandler ended = {}, PointerHandler pointer = {});
    // The same on a stream already chosen (`settings.restoreToken` is then not used).
    static Result<std::unique_ptr<PortalScreenGrabber>> start(std::unique_ptr<ScreenCastSession> session,
                                                              const PortalGrabSettings& settings, FrameHandler frames,
                                                              EndHandler ended = {}, PointerHandler pointer = {});
    // Stops; no handler runs after it returns. Not from a handler.
    ~PortalScreenGrabber();
    PortalScreenGrabber(const PortalScreenGrabber&) = delete;
    PortalScreenGrabber& operator=(const PortalScreenGrabber&) = delete;

    QSize size() const;
    ScreenGrabStatistics statistics() const;
    std::vector<QString> warnings() const;
    QString restoreToken() const;
    bool pointerAvailable() const;
    // Display and area: the streamed monitor in desktop pixels. Empty for a window.
    QRect monitor() const;

    static QString streamEndedText();
    static QString pointerUnavailableText();
    static QString ownWindowsVisibleText();

    // Copies `width`×`height` pixels of a stream picture or pointer bitmap in `layout` into BGRA:
    // a layout with alpha keeps it; of one without, the fourth byte is 0xff (BGRx: copied as it is).
    enum class PixelLayout { bgrx, rgbx, xrgb, xbgr, bgra, rgba, argb, abgr };
    static void convertToBGRA(PixelLayout layout, const std::uint8_t* source, std::int64_t sourceStride,
                              std::uint8_t* target, std::int64_t targetStride, int width, int height);

private:
    struct Impl;
    explicit PortalScreenGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
