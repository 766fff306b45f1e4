#pragma once

// Watches the X pointer for the pointer tracker: samples its position at a fixed rate with
// XQueryPointer, reports left and right button presses through the RECORD extension (seen whichever
// window has the pointer) and follows the displayed cursor through XFixes cursor notifications,
// by the cursor's serial and its name ("left_ptr", "xterm", "hand2", …). A recorded press carries
// the pointer's place and the server's time at the press, so a press is placed and judged where
// and when it happened however late the monitor reads it. A press on one of our own windows
// (`OwnWindowList`: the recording bar, camera bubbles, …) is not reported, nor its release: it is
// no click of what is recorded.

#include "core/Result.h"

#include <QByteArray>
#include <QRect>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class OwnWindowList;

struct PointerObservation {
    enum class Kind { tick, buttonDown, buttonUp };
    Kind kind = Kind::tick;
    double hostTime = 0;  // hostSeconds() when the position was read; a button's, when it went down or up
    // Global position in pixels with the origin at the primary monitor's bottom-left corner and y
    // growing upward.
    double x = 0;
    double y = 0;
    std::uint32_t cursorSerial = 0;  // identifies the displayed cursor; 0 when unknown
    QByteArray cursorName;           // the displayed cursor's name; empty when it has none
};

// Root-window pixels (y down) to the global space of `PointerObservation`.
void globalPointFromRoot(int rootX, int rootY, const QRect& primaryMonitor, double& x, double& y);

// A button press or release from a block of RECORD data (whole 32-byte core device events, as a
// context without element headers delivers them); other events are skipped.
struct RecordedButton {
    bool press = false;
    std::uint8_t button = 0;
    std::uint32_t root = 0;
    int rootX = 0;
    int rootY = 0;
    std::uint32_t serverTime = 0;  // X server milliseconds
};
std::vector<RecordedButton> recordedButtons(const std::uint8_t* data, std::size_t length);

// Host times (`hostSeconds()`) of X server timestamps: milliseconds of the server's own clock, 32
// bits that wrap every 49.7 days, which may lag the moment they stamp by up to `stampLag` (whole
// milliseconds of a clock that itself may tick in milliseconds). Calibrated by exchanges: the server
// stamped a time before the host saw the answer. A mapped time is never before the moment, so
// what happened after a host time is placed after it, and late by at most the quickest exchange's
// round trip, twice the lag and what the clocks may have drifted apart since that exchange.
class ServerClock {
public:
    static constexpr double stampLag = 0.002;

    // The server had stamped `serverMs` by `hostAfter`.
    void calibrate(double hostAfter, std::uint32_t serverMs);
    // Nothing before the first exchange; a stamp is read as lying within 24 days of the exchange.
    std::optional<double> hostTime(std::uint32_t serverMs) const;

private:
    struct Anchor {
        double hostAfter;
        std::uint32_t serverMs;
    };
    std::optional<Anchor> m_anchor;
};

class PointerMonitor {
public:
    using Handler = std::function<void(const PointerObservation&)>;

    // Connects to the display and starts sampling `rate` times a second; `handler` runs on the
    // monitor's own thread. Fails when there is no display to watch. `ownWindows`: null for
    // `OwnWindowList::shared()`.
    static Result<std::unique_ptr<PointerMonitor>> start(Handler handler, double rate = 120,
                                                         OwnWindowList* ownWindows = nullptr);
    // Stops the thread; no handler call runs after it returns.
    ~PointerMonitor();
    PointerMonitor(const PointerMonitor&) = delete;
    PointerMonitor& operator=(const PointerMonitor&) = delete;

    // Whether the server reports button presses (RECORD) and cursor changes (XFixes 2).
    bool reportsButtons() const;
    bool reportsCursors() const;

private:
    struct Impl;
    explicit PointerMonitor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
