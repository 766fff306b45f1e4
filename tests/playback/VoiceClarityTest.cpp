#include "AudioFiles.h"

#include "playback/audio/AudioEnhancer.h"
#include "playback/audio/DynamicsCompressor.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class VoiceClarityTest : public TempHomeTest {
protected:
    AudioData process(const AudioData& input, bool enabled = true)
    {
        const QString in = privatePath(QStringLiteral("in.caf"));
        const QString out = privatePath(QStringLiteral("out.caf"));
        writeAudioFile(in, input);
        const Status done = AudioEnhancer::applyVoiceClarity(in, out, enabled);
        EXPECT_TRUE(done) << (done ? std::string() : done.error().message.toStdString());
        return readAudioFile(out);
    }
};

// RMS of the second half, after the filters and the compressor have settled.
double settledRmsDb(const AudioData& data)
{
    const auto left = data.channel(0);
    return rmsDb(std::vector<float>(left.begin() + std::ptrdiff_t(left.size() / 2), left.end()));
}

} // namespace

TEST_F(VoiceClarityTest, disabledCopiesTheAudioUnchanged)
{
    AudioData input = sine(440, 0.9, 0.5, 3, 44100);
    input.samples[7] = 1.4f;   // beyond full scale stays as it is
    const AudioData output = process(input, false);
    EXPECT_EQ(output.sampleRate, 44100);
    EXPECT_EQ(output.channelCount, 3);
    EXPECT_EQ(output.samples, input.samples);
}

TEST_F(VoiceClarityTest, cutsRumbleAndLiftsPresenceInQuietSpeech)
{
    // Tones below the compressor's threshold show the equaliser alone.
    struct Case {
        double frequency;
        double gainDb;
        double tolerance;
    };
    const Case cases[] = {
        {30, -20.9, 1.0},
        {50, -12.3, 1.0},
        {100, -3.0, 0.6},
        {1000, 0.2, 0.3},
        {3000, 3.0, 0.3},
        {12000, 0.0, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        const AudioData input = sine(c.frequency, 0.05, 1.0, 2);
        EXPECT_NEAR(settledRmsDb(process(input)) - settledRmsDb(input), c.gainDb, c.tolerance);
    }
}

TEST_F(VoiceClarityTest, compressesLoudPassagesButNotQuietOnes)
{
    const AudioData loud = sine(1000, 1.0, 1.0, 2);
    const AudioData quiet = sine(1000, 0.06, 1.0, 2);   // about -24 dBFS peak
    const double loudChange = settledRmsDb(process(loud)) - settledRmsDb(loud);
    const double quietChange = settledRmsDb(process(quiet)) - settledRmsDb(quiet);
    EXPECT_LT(loudChange, -10.0);
    EXPECT_NEAR(quietChange, 0.0, 0.3);
    // The output's peak stays near the ceiling, threshold plus headroom.
    const auto out = process(loud).channel(0);
    EXPECT_LT(peakDb(std::vector<float>(out.begin() + 4800, out.end())), -12.0);
}

TEST(DynamicsCompressorCurve, bendsFromTheThresholdTowardsTheCeiling)
{
    const CompressorSettings settings;
    struct Case {
        double in;
        double out;
    };
    const Case cases[] = {{-40, -40}, {-18, -18}, {-17, -17.0131}, {-12, -13.8317}, {0, -13.0075}, {20, -13.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_NEAR(DynamicsCompressor::outputLevelDb(c.in, settings), c.out, 0.01);
    }
}

TEST_F(VoiceClarityTest, reportsRisingProgressAndReplacesTheOutputOnlyOnSuccess)
{
    const QString in = privatePath(QStringLiteral("in.caf"));
    const QString out = privatePath(QStringLiteral("out.caf"));
    writeAudioFile(in, sine(500, 0.3, 1.0, 2));
    std::vector<double> progress;
    ASSERT_TRUE(AudioEnhancer::applyVoiceClarity(in, out, true, [&](double p) { progress.push_back(p); }));
    ASSERT_EQ(progress.size(), size_t(std::ceil(48000.0 / 4096)));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(readAudioFile(out).frameCount(), 48000);

    const Status failed = AudioEnhancer::applyVoiceClarity(privatePath(QStringLiteral("missing.caf")), out, true);
    EXPECT_FALSE(failed);
    EXPECT_EQ(readAudioFile(out).frameCount(), 48000);
}
