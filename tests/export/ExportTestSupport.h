#pragma once

#include "model/WebcamFullscreenRegion.h"
#include "model/ZoomRegion.h"

namespace kelvara::test {

inline WebcamFullscreenRegion fullscreen(double start, double expand, double collapse, double end)
{
    WebcamFullscreenRegion r;
    r.startTime = start;
    r.expandTime = expand;
    r.collapseTime = collapse;
    r.endTime = end;
    return r;
}

inline ZoomRegion zoomRegion(double start, double in, double out, double end, double level, double x = 0.5, double y = 0.5)
{
    return ZoomRegion{start, in, out, end, level, x, y};
}

} // namespace kelvara::test
