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

namespace {

double referenceTruePeak(const AudioData& data)
{
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(static_cast<unsigned>(data.channelCount), static_cast<unsigned long>(data.sampleRate), EBUR128_MODE_TRUE_PEAK),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    ebur128_add_frames_float(state.get(), data.samples.data(), size_t(data.frameCount()));
    double peak = 0;
    for (int c = 0; c < data.channelCount; ++c) {
        double channelPeak = 0;
        ebur128_true_peak(state.get(), static_cast<unsigned>(c), &channelPeak);
        peak = std::max(peak, channelPeak);
    }
    return peak;
}

// A sine at a quarter of the rate whose samples all miss its crests by 45 degrees.
AudioData offCrestSine(double amplitude, double seconds)
{
    AudioData out{48000, 1, {}};
    for (int i = 0; i < int(48000 * seconds); ++i)
        out.samples.push_back(float(amplitude * std::sin(M_PI / 2 * i + M_PI / 4)));
    return out;
}

} // namespace

TEST_F(LoudnessTest, truePeaksAgreeWithTheReferenceMeterAndCountPeaksBetweenSamples)
{
    const std::uint32_t seed = randomSeed(1171);
    AudioData loudEnd = sine(1000, 0.1, 2.0, 2);
    // The loudest moment in the last, short block.
    loudEnd.samples[loudEnd.samples.size() - 3] = 0.8f;
    struct Case {
        const char* name;
        AudioData audio;
    };
    const Case cases[] = {
        {"12 kHz between its crests", offCrestSine(0.5, 1.0)},
        {"1 kHz stereo", sine(1000, 0.3, 2.0, 2)},
        {"a click in the last samples", loudEnd},
        {"speech", fromSpeech(makeSyntheticSpeech({.seconds = 8, .channelCount = 2, .speechPeak = 0.63, .seed = seed}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = privatePath(QStringLiteral("peaks.caf"));
        writeAudioFile(path, c.audio);
        auto reader = AudioFileReader::open(path);
        ASSERT_TRUE(reader);
        const double ours = AudioEnhancer::truePeak(**reader);
        EXPECT_NEAR(20 * std::log10(ours), 20 * std::log10(referenceTruePeak(c.audio)), 0.2);
    }
    // Samples at 0.354, a wave at 0.5.
    const QString path = privatePath(QStringLiteral("between.caf"));
    writeAudioFile(path, offCrestSine(0.5, 1.0));
    auto reader = AudioFileReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_NEAR(AudioEnhancer::truePeak(**reader), 0.5, 0.01);
}

// One clap or a few pops do not set the gain of a whole voice: the gain is what its loudness asks
// for, and the export's limiter holds the peaks it lifts.
TEST_F(LoudnessTest, theGainIsWhatTheLoudnessAsksForWhateverThePeaks)
{
    const std::uint32_t seed = randomSeed(2261);
    struct Case {
        const char* name;
        double speechPeak;
        double popPeak;   // a few short plosive pops at this peak; 0: none
    };
    const Case cases[] = {
        {"quiet microphone", 0.05, 0},
        // About -22.6 LUFS with pops up to 0.63: +6.6 dB takes them past full scale.
        {"peaky microphone", 0.347, 0.63},
        // Quiet, with pops near full scale: the whole +9 dB.
        {"quiet microphone with loud pops", 0.04, 0.95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioData audio = fromSpeech(makeSyntheticSpeech({.seconds = 10, .channelCount = 2, .speechPeak = c.speechPeak, .seed = seed}));
        for (int pop = 0; c.popPeak > 0 && pop < 6; ++pop) {
            // 1.5 ms of 1.5 kHz under a sine window, once every 1.5 s.
            const size_t at = size_t(pop * 72000 + 30000);
            for (size_t i = 0; i < 72; ++i) {
                const double window = std::sin(M_PI * double(i) / 72.0);
                const float value = float(c.popPeak * window * std::sin(2 * M_PI * 1500.0 * double(i) / 48000.0 + M_PI / 2));
                audio.samples[(at + i) * 2] = value;
                audio.samples[(at + i) * 2 + 1] = value;
            }
        }
        const QString path = privatePath(QStringLiteral("mic.caf"));
        writeAudioFile(path, audio);
        const double loudness = measure(audio);
        const double peak = referenceTruePeak(audio);
        const float wanted = AudioEnhancer::gainForLoudness(loudness, AudioEnhancer::targetLoudness);
        const float gain = AudioEnhancer::loudnessGain(path);
        std::printf("%s: %.1f LUFS, true peak %.2f, gain %.2f dB (%.2f dB asked for)\n", c.name, loudness, peak,
                    20 * std::log10(gain), 20 * std::log10(wanted));
        EXPECT_EQ(gain, wanted);
        if (c.popPeak > 0) {
            EXPECT_GT(peak * gain, 1.0) << "the peaks go over full scale, for the limiter to hold";
        }
    }
}
