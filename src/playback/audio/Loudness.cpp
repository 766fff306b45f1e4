#include "playback/audio/AudioEnhancer.h"

#include "playback/audio/Biquad.h"
#include "playback/audio/VectorState.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvara::AudioEnhancer {

namespace {

// The two K-weighting stages as tabulated for 48 kHz: the shelving pre-filter and the RLB
// high-pass. Files at other rates are measured with them unchanged.
constexpr BiquadCoefficients kShelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                    0.73248077421585};
constexpr BiquadCoefficients kHighPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

constexpr double kOffset = -0.691;
constexpr double kAbsoluteGatePower = 1.1724653045822981e-07;
constexpr double kNoMeasurement = -120.0;
constexpr double kMaximumGain = 2.8183829312644537;

double loudnessOf(double power)
{
    return kOffset + 10 * std::log10(power);
}

constexpr int kTaps = truePeakTaps;

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return sum / double(values.size());
}

} // namespace

double integratedLoudness(AudioFileReader& file)
{
    const int rate = file.sampleRate();
    const int channels = file.channelCount();
    if (rate <= 0 || channels <= 0)
        return kNoMeasurement;
    const std::int64_t n = std::int64_t(double(rate) * 0.1);
    if (n <= 0 || n > std::int64_t(UINT32_MAX))
        return kNoMeasurement;

    struct ChannelFilter {
        Biquad shelf{kShelf};
        Biquad highPass{kHighPass};
    };
    std::vector<ChannelFilter> filters(size_t(channels), ChannelFilter{});
    std::vector<float> buffer;
    try {
        buffer.resize(size_t(n) * size_t(channels));
    } catch (const std::bad_alloc&) {
        return kNoMeasurement;
    }

    double subBlockSum = 0;
    std::int64_t subBlockFrames = 0;
    std::vector<double> subBlocks;
    std::vector<double> blocks;
    for (;;) {
        auto got = file.read(buffer.data(), n);
        if (!got || *got == 0)
            break;
        clearUpperVectorState();
        for (std::int64_t frame = 0; frame < *got; ++frame) {
            const float* samples = buffer.data() + frame * channels;
            double frameSum = 0;
            for (int c = 0; c < channels; ++c) {
                auto& filter = filters[size_t(c)];
                const double weighted = filter.highPass.process(filter.shelf.process(double(samples[c])));
                frameSum += weighted * weighted;
            }
            subBlockSum += frameSum;
            if (++subBlockFrames == n) {
                subBlocks.push_back(subBlockSum / double(n));
                subBlockSum = 0;
                subBlockFrames = 0;
                if (subBlocks.size() >= 4) {
                    const size_t last = subBlocks.size();
                    blocks.push_back((subBlocks[last - 1] + subBlocks[last - 2] + subBlocks[last - 3] + subBlocks[last - 4])
                                     * 0.25);
                }
            }
        }
    }
    if (blocks.empty())
        return kNoMeasurement;

    std::vector<double> kept;
    for (double power : blocks)
        if (power > kAbsoluteGatePower)
            kept.push_back(power);
    if (kept.empty())
        return kNoMeasurement;
    const double ungated = loudnessOf(mean(kept));
    const double relativeGate = std::pow(10.0, (ungated - 10 - kOffset) / 10);
    std::vector<double> gated;
    for (double power : kept)
        if (power > relativeGate)
            gated.push_back(power);
    if (gated.empty())
        return ungated;
    return loudnessOf(mean(gated));
}

double truePeak(AudioFileReader& file)
{
    const int channels = file.channelCount();
    if (channels <= 0)
        return 0;
    constexpr std::int64_t kFrames = 4800;
    constexpr size_t kHistory = kTaps - 1;
    const float bound = truePeakInterpolatorBound();
    std::vector<float> buffer;
    // Per channel: the last samples of the block before, then this block's.
    std::vector<std::vector<float>> lines(static_cast<size_t>(channels));
    std::vector<float> sums;
    try {
        buffer.resize(size_t(kFrames) * size_t(channels));
        sums.resize(size_t(kFrames));
        for (auto& line : lines)
            line.assign(kHistory + size_t(kFrames), 0.0f);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    float peak = 0;
    size_t previous = 0;
    bool flushed = false;
    while (!flushed) {
        auto got = file.read(buffer.data(), kFrames);
        size_t count = got ? size_t(*got) : 0;
        if (count == 0) {
            // The interpolator's delay: silence after the end brings out the last samples' peaks.
            flushed = true;
            count = kHistory;
            std::fill_n(buffer.begin(), count * size_t(channels), 0.0f);
        }
        for (size_t c = 0; c < size_t(channels); ++c) {
            float* line = lines[c].data();
            std::copy(line + previous, line + previous + kHistory, line);
            float largest = 0;
            for (size_t i = 0; i < count; ++i) {
                const float value = buffer[i * size_t(channels) + c];
                line[kHistory + i] = value;
                largest = std::max(largest, std::fabs(value));
            }
            // The samples themselves lie on the wave too.
            peak = std::max(peak, largest);
            for (size_t i = 0; i < kHistory; ++i)
                largest = std::max(largest, std::fabs(line[i]));
            // Nothing here can beat the peak found so far.
            if (largest * bound <= peak)
                continue;
            // Tap by tap over the whole block, which the compiler turns into vector arithmetic.
            for (const auto& phase : truePeakInterpolator) {
                std::fill_n(sums.begin(), count, 0.0f);
                for (int tap = 0; tap < kTaps; ++tap) {
                    const float weight = phase[tap];
                    const float* from = line + kHistory - size_t(tap);
                    for (size_t i = 0; i < count; ++i)
                        sums[i] += weight * from[i];
                }
                for (size_t i = 0; i < count; ++i)
                    peak = std::max(peak, std::fabs(sums[i]));
            }
        }
        previous = count;
    }
    return peak;
}

float gainForLoudness(double measured, double target)
{
    if (!std::isfinite(measured) || measured <= -70.0)
        return 1.0f;
    const double difference = target - measured;
    if (difference < 9.0)
        return float(std::pow(10.0, std::max(difference, -18.0) / 20));
    return float(kMaximumGain);
}

float loudnessGain(const QString& path, double target)
{
    auto file = AudioFileReader::open(path);
    if (!file)
        return 1.0f;
    // Peaks set no limit here: one clap would set the gain of the whole voice. What the gain lifts
    // over the ceiling, the export's limiter and peak guard hold.
    return gainForLoudness(integratedLoudness(**file), target);
}

} // namespace kelvara::AudioEnhancer
