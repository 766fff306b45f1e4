#pragma once

// A removed range of source time, in seconds.

namespace kelvara {

struct CutRegion {
    double start = 0;
    double end = 0;
};

} // namespace kelvara
