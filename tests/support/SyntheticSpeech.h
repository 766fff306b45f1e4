#pragma once

// Speech-like test audio made from a seed: voiced syllables (a pulse train at a gliding pitch
// through three formant resonators), a few hissed consonants, phrases separated by pauses, and
// steady background noise under all of it. The pauses are listed, so a test can measure the noise
// floor where nobody speaks.

#include <cstdint>
#include <utility>
#include <vector>

namespace kelvara::test {

struct SyntheticSpeech {
    int sampleRate = 48000;
    int channelCount = 1;
    std::vector<float> samples;                               // interleaved; every channel alike
    std::vector<std::pair<std::int64_t, std::int64_t>> pauses;  // [first, end) frames without speech

    std::int64_t frameCount() const { return std::int64_t(samples.size()) / channelCount; }
};

struct SyntheticSpeechSpec {
    double seconds = 10;
    int sampleRate = 48000;
    int channelCount = 1;
    double speechPeak = 0.3;     // peak of the loudest syllables
    double noiseRmsDb = -50;     // background noise level, dBFS RMS
    std::uint32_t seed = 1;
};

SyntheticSpeech makeSyntheticSpeech(const SyntheticSpeechSpec& spec);

// RMS level in dBFS of the frames of `pauses` (each shortened by `margin` frames at both ends).
double pauseLevelDb(const std::vector<float>& interleaved, int channelCount,
                    const std::vector<std::pair<std::int64_t, std::int64_t>>& pauses, std::int64_t margin);

} // namespace kelvara::test
