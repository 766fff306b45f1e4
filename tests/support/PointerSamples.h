#pragma once

// Pointer samples as the recorder takes them, for tests that build a recording's pointer track.

#include "model/CursorEvent.h"

#include <algorithm>
#include <vector>

namespace kelvara::test {

// A sample at `t` seconds at (x, y) in the recording's points; a click when asked.
inline CursorEvent pointerSample(double t, double x, double y, bool click = false)
{
    CursorEvent e;
    e.timestamp = t;
    e.x = x;
    e.y = y;
    e.isClick = click;
    return e;
}

// What the pointer tracker takes of a pointer that moves for a second, then rests at (400, 300):
// a sample every 1/60 s throughout, the resting ones included; a click without moving at 3 s, and
// the pointer moves on at 5 s.
inline std::vector<CursorEvent> restingPointerSamples()
{
    std::vector<CursorEvent> events;
    for (int i = 0; i <= 6 * 60; ++i) {
        const double t = i / 60.0;
        const double travel = std::min(t, 1.0);
        const double x = t < 5 ? 100 + 300 * travel : 400 + 600 * (t - 5);
        events.push_back(pointerSample(t, x, 300 * travel, i == 3 * 60));
    }
    return events;
}

// The automatic hiding's opacity over `restingPointerSamples`: it fades 1.5 s after the pointer came
// to rest, shows again at the click, fades again, and shows once the pointer moves.
struct RestingPointerOpacity {
    double t;
    double opacity;
};
inline constexpr RestingPointerOpacity restingPointerOpacities[] = {
    {0.5, 1}, {2.4, 1}, {2.6, 0.6}, {2.9, 0}, {3.2, 1}, {4.5, 1}, {4.6, 0.6}, {4.9, 0}, {5.1, 1},
};

} // namespace kelvara::test
