#include "support/SyntheticSpeech.h"

#include "playback/audio/Biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace kelvara::test {

namespace {

// One voiced syllable: a pulse train gliding in pitch through three formants, shaped by a
// raised-sine envelope and scaled to `peak`.
std::vector<float> voicedSyllable(std::mt19937& rng, int rate, std::int64_t frames, double peak)
{
    std::uniform_real_distribution<double> uniform(0, 1);
    const double f0Start = 100 + 110 * uniform(rng);
    const double f0End = f0Start * (0.75 + 0.5 * uniform(rng));
    Biquad glottis{BiquadCoefficients::lowPass(rate, 900)};
    Biquad formants[3] = {
        Biquad{BiquadCoefficients::bandPass(rate, 300 + 500 * uniform(rng), 6)},
        Biquad{BiquadCoefficients::bandPass(rate, 900 + 1400 * uniform(rng), 8)},
        Biquad{BiquadCoefficients::bandPass(rate, 2400 + 600 * uniform(rng), 10)},
    };
    const double weights[3] = {1.0, 0.6, 0.3};
    std::vector<float> out(static_cast<size_t>(frames));
    double phase = 0;
    double largest = 0;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double progress = double(i) / double(frames);
        phase += (f0Start + (f0End - f0Start) * progress) / rate;
        double pulse = 0;
        if (phase >= 1) {
            phase -= 1;
            pulse = 1;
        }
        const double source = glottis.process(pulse);
        double voiced = 0;
        for (int f = 0; f < 3; ++f)
            voiced += weights[f] * formants[f].process(source);
        const double envelope = std::pow(std::sin(std::numbers::pi * progress), 2);
        out[size_t(i)] = float(voiced * envelope);
        largest = std::max(largest, std::abs(voiced * envelope));
    }
    if (largest > 0)
        for (float& s : out)
            s = float(s * peak / largest);
    return out;
}

// A hissed consonant: band-passed noise with a short envelope.
std::vector<float> hiss(std::mt19937& rng, int rate, std::int64_t frames, double peak)
{
    std::normal_distribution<double> gauss(0, 1);
    Biquad band{BiquadCoefficients::bandPass(rate, std::min(5500.0, rate * 0.4), 1.5)};
    std::vector<float> out(static_cast<size_t>(frames));
    double largest = 0;
    for (std::int64_t i = 0; i < frames; ++i) {
        const double envelope = std::sin(std::numbers::pi * double(i) / double(frames));
        const double value = band.process(gauss(rng)) * envelope;
        out[size_t(i)] = float(value);
        largest = std::max(largest, std::abs(value));
    }
    if (largest > 0)
        for (float& s : out)
            s = float(s * peak / largest);
    return out;
}

} // namespace

SyntheticSpeech makeSyntheticSpeech(const SyntheticSpeechSpec& spec)
{
    SyntheticSpeech speech;
    speech.sampleRate = spec.sampleRate;
    speech.channelCount = spec.channelCount;
    const int rate = spec.sampleRate;
    const std::int64_t total = std::int64_t(spec.seconds * rate);
    std::vector<float> mono(size_t(total), 0.0f);

    std::mt19937 rng(spec.seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    auto seconds = [&](double from, double to) { return std::int64_t((from + (to - from) * uniform(rng)) * rate); };
    auto place = [&](const std::vector<float>& sound, std::int64_t at) {
        for (size_t i = 0; i < sound.size() && at + std::int64_t(i) < total; ++i)
            mono[size_t(at) + i] += sound[i];
    };

    std::int64_t position = seconds(0.2, 0.4);
    speech.pauses.push_back({0, position});
    while (position < total) {
        const int syllables = 3 + int(uniform(rng) * 6);
        for (int s = 0; s < syllables && position < total; ++s) {
            const double peak = spec.speechPeak * (0.5 + 0.5 * uniform(rng));
            if (uniform(rng) < 0.25) {
                const std::int64_t length = seconds(0.06, 0.12);
                place(hiss(rng, rate, length, peak * 0.3), position);
                position += length;
            }
            const std::int64_t length = seconds(0.12, 0.28);
            place(voicedSyllable(rng, rate, length, peak), position);
            position += length + seconds(0.03, 0.08);
        }
        const std::int64_t pause = seconds(0.5, 1.0);
        speech.pauses.push_back({position, std::min(position + pause, total)});
        position += pause;
    }

    std::normal_distribution<double> gauss(0, std::pow(10.0, spec.noiseRmsDb / 20));
    speech.samples.resize(size_t(total) * size_t(spec.channelCount));
    for (std::int64_t i = 0; i < total; ++i) {
        const float value = mono[size_t(i)] + float(gauss(rng));
        for (int c = 0; c < spec.channelCount; ++c)
            speech.samples[size_t(i) * size_t(spec.channelCount) + size_t(c)] = value;
    }
    return speech;
}

double pauseLevelDb(const std::vector<float>& interleaved, int channelCount,
                    const std::vector<std::pair<std::int64_t, std::int64_t>>& pauses, std::int64_t margin)
{
    const std::int64_t frames = std::int64_t(interleaved.size()) / channelCount;
    double sum = 0;
    std::int64_t count = 0;
    for (const auto& [first, end] : pauses) {
        for (std::int64_t i = first + margin; i < std::min(end - margin, frames); ++i) {
            for (int c = 0; c < channelCount; ++c) {
                const double v = interleaved[size_t(i) * size_t(channelCount) + size_t(c)];
                sum += v * v;
                ++count;
            }
        }
    }
    return count > 0 ? 10 * std::log10(std::max(sum / double(count), 1e-30)) : -300.0;
}

} // namespace kelvara::test
