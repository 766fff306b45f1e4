#include "platform/media/TruePeak.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelvara {

namespace {

// The detector sees a frame's neighbourhood this many frames after the frame itself.
constexpr std::int64_t kDetectorDelay = truePeakTaps / 2 + 2;

} // namespace

float truePeakInterpolatorBound()
{
    float bound = 0;
    for (const auto& phase : truePeakInterpolator) {
        float sum = 0;
        for (float tap : phase)
            sum += std::fabs(tap);
        bound = std::max(bound, sum);
    }
    return bound;
}

TruePeakLimiter::TruePeakLimiter(int channels, int sampleRate, double ceilingDb)
    : m_channels(std::max(channels, 1))
    , m_lookAhead(std::max<std::int64_t>(std::llround(0.005 * sampleRate), kDetectorDelay + 1))
    , m_ceiling(std::pow(10.0, ceilingDb / 20))
    , m_bound(truePeakInterpolatorBound())
    , m_release(1 - std::exp(-1.0 / (0.05 * std::max(sampleRate, 1))))
    , m_history(static_cast<std::size_t>(m_channels * 2 * truePeakTaps), 0.0f)
    , m_lastLoud(static_cast<std::size_t>(m_channels), -truePeakTaps)
    , m_calm(static_cast<std::size_t>(m_channels), 0)
    , m_delay(static_cast<std::size_t>((m_lookAhead + 1) * m_channels), 0.0f)
    , m_needed(static_cast<std::size_t>(m_lookAhead + kDetectorDelay + 1), 1.0f)
    , m_least(std::bit_ceil(m_needed.size()), Least{0, 1.0f})
{
    // A phase sums to about 1, so on a smooth wave it stays near its centre sample; this bounds it
    // by that sample and the steps between samples, far tighter there than the sum of its taps.
    for (int p = 0; p < truePeakPhases; ++p) {
        PhaseBound& bound = m_phaseBounds[p];
        double sum = 0;
        for (int m = 0; m < truePeakTaps; ++m)
            sum += truePeakInterpolator[p][truePeakTaps - 1 - m];
        bound.gain = std::fabs(sum);
        bound.spread = -1;
        for (int centre = 0; centre < truePeakTaps; ++centre) {
            double spread = 0;
            for (int m = 0; m < truePeakTaps; ++m)
                spread += std::fabs(double(truePeakInterpolator[p][truePeakTaps - 1 - m])) * std::abs(m - centre);
            if (bound.spread < 0 || spread < bound.spread) {
                bound.spread = spread;
                bound.centre = centre;
            }
        }
    }
}

bool TruePeakLimiter::mayPassCeiling(const float* window) const
{
    double step = 0;
    for (int m = 1; m < truePeakTaps; ++m)
        step = std::max(step, std::fabs(double(window[m]) - double(window[m - 1])));
    double bound = 0;
    double centres = 0;
    for (const PhaseBound& phase : m_phaseBounds) {
        const double centre = std::fabs(double(window[phase.centre]));
        bound = std::max(bound, phase.gain * centre + phase.spread * step);
        centres = std::max(centres, centre);
    }
    // The interpolator sums in single precision; its rounding (a few millionths of the loudest
    // sample, which lies within six steps of a centre) stays far inside this margin.
    return bound + 1e-5 * (centres + truePeakTaps * step) > m_ceiling;
}

bool TruePeakLimiter::mayPassCeiling(double loudest, double step) const
{
    if (loudest * m_bound <= m_ceiling)
        return false;
    double bound = 0;
    for (const PhaseBound& phase : m_phaseBounds)
        bound = std::max(bound, phase.gain * loudest + phase.spread * step);
    return bound + 1e-5 * (loudest + truePeakTaps * step) > m_ceiling;
}

void TruePeakLimiter::process(const float* in, std::int64_t frames, std::vector<float>& out)
{
    const auto channels = static_cast<std::size_t>(m_channels);
    const auto neededFrames = static_cast<std::int64_t>(m_needed.size());
    const std::size_t ring = m_needed.size();
    const std::size_t delayRing = m_delay.size() / channels;
    const std::size_t leastMask = m_least.size() - 1;
    const auto next = [ring](std::size_t at) { return at + 1 == ring ? 0 : at + 1; };
    // A channel whose wave cannot pass the ceiling anywhere in these frames (nor in the taps before
    // them) needs no look between its samples: most sound, well under the ceiling, costs no more.
    bool calm = true;
    for (std::size_t c = 0; c < channels; ++c) {
        const float* history = m_history.data() + c * 2 * truePeakTaps + m_historyAt + 1;
        double loudest = 0;
        double step = 0;
        float last = history[truePeakTaps - 2];
        for (int m = 0; m < truePeakTaps - 1; ++m)
            loudest = std::max(loudest, double(std::fabs(history[m])));
        for (int m = 1; m < truePeakTaps - 1; ++m)
            step = std::max(step, std::fabs(double(history[m]) - double(history[m - 1])));
        const float* samples = in + c;
        for (std::int64_t f = 0; f < frames; ++f, samples += m_channels) {
            loudest = std::max(loudest, double(std::fabs(*samples)));
            step = std::max(step, std::fabs(double(*samples) - double(last)));
            last = *samples;
        }
        m_calm[c] = !mayPassCeiling(loudest, step) && loudest <= m_ceiling;
        calm = calm && m_calm[c];
    }
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * channels);
    float* written = out.data() + start;
    // Every frame here allows full gain; with the gain whole and the last dip gone from the ring,
    // each frame leaves as it came.
    if (calm && frames > 0 && m_gain == 1 && m_input >= m_lookAhead
        && m_lastDip < m_input - m_lookAhead - kDetectorDelay) {
        passThrough(in, frames, written);
        return;
    }
    for (std::int64_t f = 0; f < frames; ++f) {
        const float* frame = in + f * m_channels;
        const std::int64_t i = m_input++;
        // The loudest point of this frame and the wave just before it, over every channel.
        double peak = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            float* history = m_history.data() + c * 2 * truePeakTaps;
            history[m_historyAt] = history[m_historyAt + truePeakTaps] = frame[c];
            const float* window = history + m_historyAt + 1;
            const double sample = std::fabs(frame[c]);
            peak = std::max(peak, sample);
            // Quiet stretches cannot reach the ceiling between their samples.
            if (sample * m_bound > m_ceiling)
                m_lastLoud[c] = i;
            if (m_calm[c] || m_lastLoud[c] <= i - truePeakTaps || !mayPassCeiling(window))
                continue;
            for (const auto& phase : truePeakInterpolator) {
                float sum = 0;
                for (int tap = 0; tap < truePeakTaps; ++tap)
                    sum += phase[tap] * window[truePeakTaps - 1 - tap];
                peak = std::max(peak, double(std::fabs(sum)));
            }
        }
        m_historyAt = m_historyAt + 1 == truePeakTaps ? 0 : m_historyAt + 1;
        // The frame that leaves the ring now leaves the least gains first.
        if (m_leastCount > 0 && m_least[m_leastFront].frame <= i - neededFrames) {
            m_leastFront = (m_leastFront + 1) & leastMask;
            --m_leastCount;
        }
        const double allowed = peak > m_ceiling ? m_ceiling / peak : 1.0;
        const float need = static_cast<float>(allowed);
        const std::size_t neededAt = m_neededAt;
        m_needed[neededAt] = need;
        m_neededAt = next(neededAt);
        if (allowed < 1)
            m_lastDip = i;
        while (m_leastCount > 0 && m_least[(m_leastFront + m_leastCount - 1) & leastMask].need >= need)
            --m_leastCount;
        m_least[(m_leastFront + m_leastCount) & leastMask] = Least{i, need};
        ++m_leastCount;
        std::copy(frame, frame + m_channels, m_delay.begin() + static_cast<std::ptrdiff_t>(m_delayAt * channels));
        m_delayAt = m_delayAt + 1 == delayRing ? 0 : m_delayAt + 1;

        // The frame leaving now: at most what every dip ahead of it allows, ramped over the look-ahead.
        const std::int64_t leaving = i - m_lookAhead;
        double target = 1;
        if (m_lastDip >= leaving - kDetectorDelay) {
            const std::int64_t from = std::max<std::int64_t>(leaving - kDetectorDelay, 0);
            // The ring holds frames i - ring + 1 to i; frame i sits at `neededAt`.
            std::size_t at = (neededAt + ring - static_cast<std::size_t>(i - from)) % ring;
            std::size_t least = m_leastFront;
            for (std::int64_t j = from; j <= i; ++j, at = next(at)) {
                const double needHere = m_needed[at];
                if (needHere >= 1)
                    continue;
                const std::int64_t ahead = j - kDetectorDelay - leaving;
                if (ahead > 0) {
                    // No dip from here on asks for less than the least gain left, ramped at least
                    // this far: once that cannot go under the target, nothing further can.
                    while (m_least[least].frame < j)
                        least = (least + 1) & leastMask;
                    const double lowest = m_least[least].need;
                    const double nearest = double(ahead) / double(m_lookAhead + 1);
                    if (1 - (1 - lowest) * (1 - nearest) > target + 1e-9)
                        break;
                }
                const double distance = double(std::max<std::int64_t>(ahead, 0)) / double(m_lookAhead + 1);
                target = std::min(target, needHere + (1 - needHere) * distance);
            }
        }
        m_gain = std::min(target, m_gain + (1 - m_gain) * m_release);
        float* to = written + f * m_channels;
        if (leaving < 0) {
            std::fill(to, to + m_channels, 0.0f);
            continue;
        }
        // The ring holds the last `delayRing` frames: the one after frame i's is the one leaving.
        const float* leavingFrame = m_delay.data() + m_delayAt * channels;
        for (std::size_t c = 0; c < channels; ++c)
            to[c] = static_cast<float>(leavingFrame[c] * m_gain);
    }
}

void TruePeakLimiter::passThrough(const float* in, std::int64_t frames, float* out)
{
    const auto channels = static_cast<std::size_t>(m_channels);
    const std::size_t delayRing = m_delay.size() / channels;
    for (std::int64_t f = 0; f < frames; ++f) {
        const float* frame = in + f * m_channels;
        for (std::size_t c = 0; c < channels; ++c) {
            float* history = m_history.data() + c * 2 * truePeakTaps;
            history[m_historyAt] = history[m_historyAt + truePeakTaps] = frame[c];
            if (double(std::fabs(frame[c])) * m_bound > m_ceiling)
                m_lastLoud[c] = m_input + f;
        }
        m_historyAt = m_historyAt + 1 == truePeakTaps ? 0 : m_historyAt + 1;
        std::copy(frame, frame + m_channels, m_delay.begin() + static_cast<std::ptrdiff_t>(m_delayAt * channels));
        m_delayAt = m_delayAt + 1 == delayRing ? 0 : m_delayAt + 1;
        const float* leaving = m_delay.data() + m_delayAt * channels;
        std::copy(leaving, leaving + m_channels, out + f * m_channels);
    }
    // Each frame allowed full gain: the ring says so, and only the newest is left among the least.
    const std::size_t ring = m_needed.size();
    if (static_cast<std::size_t>(frames) >= ring) {
        std::fill(m_needed.begin(), m_needed.end(), 1.0f);
    } else {
        for (std::int64_t f = 0; f < frames; ++f)
            m_needed[(m_neededAt + static_cast<std::size_t>(f)) % ring] = 1.0f;
    }
    m_neededAt = (m_neededAt + static_cast<std::size_t>(frames % static_cast<std::int64_t>(ring))) % ring;
    m_input += frames;
    m_least[0] = Least{m_input - 1, 1.0f};
    m_leastFront = 0;
    m_leastCount = 1;
}

} // namespace kelvara
