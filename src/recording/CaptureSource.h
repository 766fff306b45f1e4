#pragma once

// What a screen recording captures: a whole display, one window, or an area of a display (a
// rectangle in global root pixels). Kept with the recording from its start, so everything done
// at stop uses the source that was recorded, not whatever is selected by then.

#include "platform/capture/ScreenContent.h"

#include <QRect>

#include <optional>
#include <vector>

namespace kelvara {

struct CaptureSource {
    enum class Kind { display, window, area };
    Kind kind = Kind::display;
    ScreenDisplay display;  // display and area
    ScreenWindow window;    // window
    QRect area;             // area: global root pixels

    static CaptureSource ofDisplay(const ScreenDisplay& display) { return {Kind::display, display, {}, {}}; }
    static CaptureSource ofWindow(const ScreenWindow& window) { return {Kind::window, {}, window, {}}; }
    static CaptureSource ofArea(const ScreenDisplay& display, const QRect& area) { return {Kind::area, display, {}, area}; }

    bool operator==(const CaptureSource&) const = default;
};

// The display an area was drawn on: the one it overlaps most (the first of equals); none when it
// overlaps none.
inline std::optional<ScreenDisplay> displayHoldingArea(const std::vector<ScreenDisplay>& displays, const QRect& area)
{
    std::optional<ScreenDisplay> best;
    qint64 bestOverlap = 0;
    for (const ScreenDisplay& display : displays) {
        const QRect common = display.geometry.intersected(area);
        const qint64 overlap = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = display;
        }
    }
    return best;
}

// Where a recorded window lay (its recorded rectangle, global root pixels) from `time` seconds of
// movie time on: the window is followed when it moves.
struct SourcePlacement {
    double time = 0;
    QRect rect;
    bool operator==(const SourcePlacement&) const = default;
};

} // namespace kelvara
