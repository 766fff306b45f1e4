#include "platform/player/SoundGainCurve.h"

#include <algorithm>

namespace kelvara {

namespace {

// The gain at `time`, where `next` is the first point after it.
float gainBetween(const SoundGainCurve& curve, std::size_t next, double time)
{
    if (next == 0 || next >= curve.times.size())
        return 1.0f;
    const double t0 = curve.times[next - 1];
    const double t1 = curve.times[next];
    const double w = t1 > t0 ? (time - t0) / (t1 - t0) : 0;
    return float(curve.gains[next - 1] * (1 - w) + curve.gains[next] * w);
}

} // namespace

void SoundGainCurve::apply(float* interleaved, std::int64_t frames, int channels, double start, double step) const
{
    if (times.size() != gains.size() || times.empty() || frames <= 0)
        return;
    auto next = std::size_t(std::upper_bound(times.begin(), times.end(), start) - times.begin());
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = start + double(i) * step;
        while (next < times.size() && times[next] <= t)
            ++next;
        const float g = gainBetween(*this, next, t);
        if (g == 1.0f)
            continue;
        float* frame = interleaved + i * channels;
        for (int c = 0; c < channels; ++c)
            frame[c] *= g;
    }
}

} // namespace kelvara
