#pragma once

// A gain that changes along the composition's clock: points of (time, gain), the gain moving in a
// straight line between two points and standing at 1 outside them. The export lowers the blocks its
// encoder would lift over the ceiling; this is that lowering placed on the composition's clock, so
// the preview can be heard at the export's gain without looking ahead as it plays.

#include <cstdint>
#include <vector>

namespace kelvara {

struct SoundGainCurve {
    std::vector<double> times; // seconds on the composition's clock, increasing
    std::vector<float> gains;  // one for each time

    // Multiplies `frames` interleaved frames, the first at `start` and each `step` seconds after
    // the one before, by the gain at their times.
    void apply(float* interleaved, std::int64_t frames, int channels, double start, double step) const;
};

} // namespace kelvara
