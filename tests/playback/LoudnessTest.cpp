#include "AudioFiles.h"

#include "playback/audio/AudioEnhancer.h"
#include "platform/media/AudioFileReader.h"
#include "support/RandomSeed.h"
#include "support/SyntheticSpeech.h"
#include "support/TempHome.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class LoudnessTest : public TempHomeTest {};

double measure(const AudioData& data)
{
    const QString path = privatePath(QStringLiteral("measure.caf"));
    writeAudioFile(path, data);
    auto reader = AudioFileReader::open(path);
    EXPECT_TRUE(reader);
    return reader ? AudioEnhancer::integratedLoudness(**reader) : NAN;
}

double referenceLoudness(const AudioData& data)
{
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(static_cast<unsigned>(data.channelCount), static_cast<unsigned long>(data.sampleRate), EBUR128_MODE_I),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    ebur128_add_frames_float(state.get(), data.samples.data(), size_t(data.frameCount()));
    double loudness = 0;
    ebur128_loudness_global(state.get(), &loudness);
    return loudness;
}

AudioData concatenated(const AudioData& a, const AudioData& b)
{
    AudioData out = a;
    out.samples.insert(out.samples.end(), b.samples.begin(), b.samples.end());
    return out;
}

AudioData fromSpeech(const SyntheticSpeech& speech)
{
    return AudioData{speech.sampleRate, speech.channelCount, speech.samples};
}

} // namespace

TEST_F(LoudnessTest, agreesWithTheReferenceMeterWithinATenthOfALoudnessUnit)
{
    const std::uint32_t seed = randomSeed(1770);
    AudioData quiet = sine(1000, 0.01, 3.0, 2);
    struct Case {
        const char* name;
        AudioData audio;
    };
    const Case cases[] = {
        {"1 kHz mono at -20 dBFS", sine(1000, 0.1, 5.0, 1)},
        {"1 kHz stereo at -20 dBFS", sine(1000, 0.1, 5.0, 2)},
        {"100 Hz stereo", sine(100, 0.3, 4.0, 2)},
        {"8 kHz mono", sine(8000, 0.2, 4.0, 1)},
        // The relative gate drops the quiet half.
        {"loud then quiet", concatenated(sine(1000, 0.5, 3.0, 2), quiet)},
        {"speech with pauses", fromSpeech(makeSyntheticSpeech({.seconds = 20, .channelCount = 2, .seed = seed}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double ours = measure(c.audio);
        const double reference = referenceLoudness(c.audio);
        EXPECT_NEAR(ours, reference, 0.1);
    }
    EXPECT_NEAR(measure(sine(1000, 0.1, 5.0, 1)), -23.0, 0.1);
    EXPECT_NEAR(measure(sine(1000, 0.1, 5.0, 2)) - measure(sine(1000, 0.1, 5.0, 1)), 3.01, 0.05);
}

TEST_F(LoudnessTest, tooShortOrSilentAudioMeasuresNothingAndKeepsItsLevel)
{
    EXPECT_EQ(measure(sine(1000, 0.5, 0.39, 2)), -120.0);
    EXPECT_EQ(measure(sine(1000, 0.0, 3.0, 2)), -120.0);
    const QString silent = privatePath(QStringLiteral("silent.caf"));
    writeAudioFile(silent, sine(1000, 0.0, 3.0, 2));
    EXPECT_EQ(AudioEnhancer::loudnessGain(silent), 1.0f);
    EXPECT_EQ(AudioEnhancer::loudnessGain(privatePath(QStringLiteral("missing.caf"))), 1.0f);
    const QString tone = privatePath(QStringLiteral("tone.caf"));
    writeAudioFile(tone, sine(1000, 0.1, 5.0, 1));
    EXPECT_NEAR(AudioEnhancer::loudnessGain(tone), std::pow(10.0, 7.0 / 20), 0.01);
}

TEST(LoudnessGain, bringsTheMeasurementToTheTargetWithinItsLimits)
{
    struct Case {
        double measured;
        double gain;
    };
    const Case cases[] = {
        {-40, 2.8183829312644537},       // +24 dB asked, +9 dB given
        {-25, std::pow(10.0, 9.0 / 20)},
        {-10, std::pow(10.0, -6.0 / 20)},
        {-16, 1.0},
        {10, std::pow(10.0, -18.0 / 20)},   // -26 dB asked, -18 dB given
        {-70, 1.0},
        {-120, 1.0},
        {NAN, 1.0},
        {INFINITY, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured);
        EXPECT_NEAR(AudioEnhancer::gainForLoudness(c.measured, -16), c.gain, 1e-6);
    }
}
