#include "platform/media/TruePeak.h"

#include <algorithm>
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
    , m_history(static_cast<std::size_t>(m_channels * truePeakTaps), 0.0f)
    , m_delay(static_cast<std::size_t>((m_lookAhead + 1) * m_channels), 0.0f)
    , m_needed(static_cast<std::size_t>(m_lookAhead + kDetectorDelay + 1), 1.0f)
{
}

void TruePeakLimiter::process(const float* in, std::int64_t frames, std::vector<float>& out)
{
    const auto channels = static_cast<std::size_t>(m_channels);
    const auto delayFrames = static_cast<std::int64_t>(m_delay.size() / channels);
    const auto neededFrames = static_cast<std::int64_t>(m_needed.size());
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * channels);
    float* written = out.data() + start;
    for (std::int64_t f = 0; f < frames; ++f) {
        const float* frame = in + f * m_channels;
        // The loudest point of this frame and the wave just before it, over every channel.
        double peak = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            float* history = m_history.data() + c * truePeakTaps;
            std::copy(history + 1, history + truePeakTaps, history);
            history[truePeakTaps - 1] = frame[c];
            peak = std::max(peak, double(std::fabs(frame[c])));
            // Quiet stretches cannot reach the ceiling between their samples.
            float loudest = 0;
            for (int tap = 0; tap < truePeakTaps; ++tap)
                loudest = std::max(loudest, std::fabs(history[tap]));
            if (double(loudest) * m_bound <= m_ceiling)
                continue;
            for (const auto& phase : truePeakInterpolator) {
                float sum = 0;
                for (int tap = 0; tap < truePeakTaps; ++tap)
                    sum += phase[tap] * history[truePeakTaps - 1 - tap];
                peak = std::max(peak, double(std::fabs(sum)));
            }
        }
        const std::int64_t i = m_input++;
        const double allowed = peak > m_ceiling ? m_ceiling / peak : 1.0;
        m_needed[static_cast<std::size_t>(i % neededFrames)] = static_cast<float>(allowed);
        if (allowed < 1)
            m_lastDip = i;
        const std::size_t slot = static_cast<std::size_t>(i % delayFrames) * channels;
        std::copy(frame, frame + m_channels, m_delay.begin() + static_cast<std::ptrdiff_t>(slot));

        // The frame leaving now: at most what every dip ahead of it allows, ramped over the look-ahead.
        const std::int64_t leaving = i - m_lookAhead;
        double target = 1;
        if (m_lastDip >= leaving - kDetectorDelay) {
            for (std::int64_t j = std::max<std::int64_t>(leaving - kDetectorDelay, 0); j <= i; ++j) {
                const double need = m_needed[static_cast<std::size_t>(j % neededFrames)];
                if (need >= 1)
                    continue;
                const double distance = double(std::max<std::int64_t>(j - kDetectorDelay - leaving, 0)) / double(m_lookAhead + 1);
                target = std::min(target, need + (1 - need) * distance);
            }
        }
        m_gain = std::min(target, m_gain + (1 - m_gain) * m_release);
        float* to = written + f * m_channels;
        if (leaving < 0) {
            std::fill(to, to + m_channels, 0.0f);
            continue;
        }
        const float* from = m_delay.data() + static_cast<std::size_t>(leaving % delayFrames) * channels;
        for (std::size_t c = 0; c < channels; ++c)
            to[c] = static_cast<float>(from[c] * m_gain);
    }
}

} // namespace kelvara
