#pragma once

// Watches the X pointer for the pointer tracker: samples its position at a fixed rate with
// XQueryPointer, reports left and right button presses from XInput2 raw events (seen whichever
// window has the pointer) and follows the displayed cursor through XFixes cursor notifications,
// by the cursor's serial and its name ("left_ptr", "xterm", "hand2", …). A press on one of our own
// windows (`OwnWindowList`: the recording bar, camera bubbles, …) is not reported, nor its release:
// it is no click of what is recorded.

#include "core/Result.h"

#include <QByteArray>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>

namespace kelvara {

class OwnWindowList;

struct PointerObservation {
    enum class Kind { tick, buttonDown, buttonUp };
    Kind kind = Kind::tick;
    double hostTime = 0;  // hostSeconds() when the position was read
    // Global position in pixels with the origin at the primary monitor's bottom-left corner and y
    // growing upward.
    double x = 0;
    double y = 0;
    std::uint32_t cursorSerial = 0;  // identifies the displayed cursor; 0 when unknown
    QByteArray cursorName;           // the displayed cursor's name; empty when it has none
};

// Root-window pixels (y down) to the global space of `PointerObservation`.
void globalPointFromRoot(int rootX, int rootY, const QRect& primaryMonitor, double& x, double& y);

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

    // Whether the server reports button presses (XInput 2.2) and cursor changes (XFixes 2).
    bool reportsButtons() const;
    bool reportsCursors() const;

private:
    struct Impl;
    explicit PointerMonitor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
