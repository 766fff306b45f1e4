#pragma once

// Pointer samples as the recorder takes them, for tests that build a recording's pointer track.

#include "model/CursorEvent.h"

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

} // namespace kelvara::test
