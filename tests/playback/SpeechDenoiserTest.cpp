#include "AudioFiles.h"

#include "playback/audio/SpeechDenoiser.h"
#include "platform/system/Modules.h"
#include "support/RandomSeed.h"
#include "support/SyntheticSpeech.h"
#include "support/TempHome.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// An engine that passes its input through, counts its frames and answers with a probability
// chosen per frame.
class ScriptedEngine : public SpeechDenoiserEngine {
public:
    ScriptedEngine(std::function<float(const float* in)> answer, std::shared_ptr<int> frames)
        : m_answer(std::move(answer)), m_frames(std::move(frames))
    {
    }
    int frameSize() const override { return 480; }
    float processFrame(float* out, const float* in) override
    {
        std::copy_n(in, 480, out);
        ++*m_frames;
        return m_answer(in);
    }

private:
    std::function<float(const float*)> m_answer;
    std::shared_ptr<int> m_frames;
};

// An engine that passes its input through `delay` samples late, as real engines do, and always
// hears speech.
class DelayingEngine : public SpeechDenoiserEngine {
public:
    explicit DelayingEngine(int delay) : m_line(size_t(delay), 0.0f) {}
    int frameSize() const override { return 480; }
    int latency() const override { return int(m_line.size()); }
    float processFrame(float* out, const float* in) override
    {
        m_line.insert(m_line.end(), in, in + 480);
        std::copy_n(m_line.begin(), 480, out);
        m_line.erase(m_line.begin(), m_line.begin() + 480);
        return 1.0f;
    }

private:
    std::vector<float> m_line;
};

// The frame counts of the engines made, one per channel.
using FrameCounts = std::vector<std::shared_ptr<int>>;

SpeechDenoiserEngineFactory scripted(std::function<float(const float* in)> answer, FrameCounts* made = nullptr)
{
    return [answer, made]() -> std::unique_ptr<SpeechDenoiserEngine> {
        auto frames = std::make_shared<int>(0);
        if (made)
            made->push_back(frames);
        return std::make_unique<ScriptedEngine>(answer, frames);
    };
}

class SpeechDenoiserTest : public TempHomeTest {
protected:
    QString input = privatePath(QStringLiteral("raw.caf"));
    QString output = privatePath(QStringLiteral("denoised.caf"));
};

} // namespace

TEST_F(SpeechDenoiserTest, writesExactlyTheInputsFramesWhateverTheFrameSize)
{
    for (std::int64_t frames : {std::int64_t(1000), std::int64_t(960), std::int64_t(10000)}) {
        SCOPED_TRACE(frames);
        AudioData audio = sine(200, 0.5, double(frames) / 48000, 1);
        audio.samples.resize(size_t(frames));
        writeAudioFile(input, audio);
        FrameCounts engines;
        std::vector<double> progress;
        ASSERT_TRUE(RNNoiseDenoiser::denoise(input, output, [&](double p) { progress.push_back(p); }, nullptr,
                                             scripted([](const float*) { return 1.0f; }, &engines)));
        const AudioData result = readAudioFile(output);
        EXPECT_EQ(result.frameCount(), frames);
        ASSERT_EQ(engines.size(), 1u);
        EXPECT_EQ(*engines[0], int((frames + 479) / 480));
        // With full speech probability the audio passes unchanged.
        for (size_t i = 0; i < audio.samples.size(); i += 97)
            ASSERT_NEAR(result.samples[i], audio.samples[i], 1e-6);
        if (frames == 10000) {
            EXPECT_EQ(progress, (std::vector<double>{0.0, 0.4096, 0.8192, 1.0, 1.0}));
        }
    }
}

TEST_F(SpeechDenoiserTest, anEnginesLatencyIsTakenOutAndItsTailKept)
{
    // Output equal to the input sample for sample, its last samples included, whatever the
    // engine's delay and the file's length (shorter than the delay, a frame, several blocks).
    for (const int delay : {0, 337, 480, 1000}) {
        for (const std::int64_t frames : {std::int64_t(100), std::int64_t(480), std::int64_t(1000), std::int64_t(10000)}) {
            SCOPED_TRACE(testing::Message() << "delay " << delay << ", frames " << frames);
            AudioData audio = sine(300, 0.5, double(frames) / 48000 + 0.001, 2);
            audio.samples.resize(size_t(frames) * 2);
            for (size_t i = 1; i < audio.samples.size(); i += 2)
                audio.samples[i] *= -0.5f;   // channels that differ, each with its own engine
            writeAudioFile(input, audio);
            ASSERT_TRUE(RNNoiseDenoiser::denoise(input, output, {}, nullptr,
                                                 [delay] { return std::make_unique<DelayingEngine>(delay); }));
            const AudioData result = readAudioFile(output);
            ASSERT_EQ(result.frameCount(), frames);
            EXPECT_EQ(result.samples, audio.samples);
        }
    }
}

TEST_F(SpeechDenoiserTest, declinesOtherRatesAndChannelCountsWithoutTouchingTheOutput)
{
    QFile existing(output);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();
    for (const auto& audio : {sine(200, 0.5, 0.1, 1, 44100), sine(200, 0.5, 0.1, 9, 48000)}) {
        writeAudioFile(input, audio);
        EXPECT_FALSE(RNNoiseDenoiser::denoise(input, output, {}, nullptr, scripted([](const float*) { return 1.0f; })));
        ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
        EXPECT_EQ(existing.readAll(), QByteArray("keep me"));
        existing.close();
    }
    EXPECT_FALSE(RNNoiseDenoiser::denoise(input, output, {}, nullptr, [] { return std::unique_ptr<SpeechDenoiserEngine>(); }));
}

TEST_F(SpeechDenoiserTest, eachChannelFollowsItsOwnSpeechGain)
{
    // Left speaks throughout, right is silent: only the right side is lowered, towards 0.1.
    AudioData audio = sine(300, 0.5, 1.0, 2);
    for (size_t i = 1; i < audio.samples.size(); i += 2)
        audio.samples[i] = 0.001f;
    writeAudioFile(input, audio);
    FrameCounts engines;
    ASSERT_TRUE(RNNoiseDenoiser::denoise(input, output, {}, nullptr,
                                         scripted([](const float* in) { return std::abs(in[10]) > 100 ? 0.9f : 0.0f; }, &engines)));
    EXPECT_EQ(engines.size(), 2u);
    const AudioData result = readAudioFile(output);
    const auto left = result.channel(0);
    const auto right = result.channel(1);
    EXPECT_NEAR(left[40000], audio.samples[80000], 1e-6);
    // After 100 frames of silence the gain has closed 1 - 0.92^100 of the gap to 0.1.
    const float expected = 0.1f + 0.9f * std::pow(0.92f, 100.0f);
    EXPECT_NEAR(right[100 * 480 - 1] / 0.001f, expected, 1e-3);
}

TEST_F(SpeechDenoiserTest, channelsThatAreAllAlikeAreDenoisedOnceForAll)
{
    // A mono microphone as the extraction delivers it: the same samples on both sides.
    const AudioData mono = sine(200, 0.5, 0.5, 1);
    AudioData stereo = sine(200, 0.5, 0.5, 2);
    auto answer = [](const float* in) { return std::abs(in[0]) > 8000 ? 1.0f : 0.2f; };
    writeAudioFile(input, stereo);
    FrameCounts engines;
    ASSERT_TRUE(RNNoiseDenoiser::denoise(input, output, {}, nullptr, scripted(answer, &engines)));
    EXPECT_EQ(engines.size(), 1u);
    const AudioData both = readAudioFile(output);

    const QString monoInput = privatePath(QStringLiteral("mono.caf"));
    const QString monoOutput = privatePath(QStringLiteral("mono-denoised.caf"));
    writeAudioFile(monoInput, mono);
    ASSERT_TRUE(RNNoiseDenoiser::denoise(monoInput, monoOutput, {}, nullptr, scripted(answer)));
    const AudioData alone = readAudioFile(monoOutput);
    EXPECT_EQ(both.channel(0), alone.samples);
    EXPECT_EQ(both.channel(1), alone.samples);

    // One sample apart is enough to give each channel its own engine.
    stereo.samples[stereo.samples.size() - 1] += 0.001f;
    writeAudioFile(input, stereo);
    engines.clear();
    ASSERT_TRUE(RNNoiseDenoiser::denoise(input, output, {}, nullptr, scripted(answer, &engines)));
    EXPECT_EQ(engines.size(), 2u);
}

TEST(SpeechGain, targetsAndFollowsTheVoiceProbability)
{
    struct Target {
        float probability;
        float gain;
    };
    for (const Target t : {Target{-1, 0.1f}, Target{0, 0.1f}, Target{0.35f, 0.1f}, Target{0.575f, 0.55f}, Target{0.8f, 1.0f},
                           Target{1.5f, 1.0f}, Target{NAN, 0.1f}}) {
        SCOPED_TRACE(t.probability);
        EXPECT_NEAR(RNNoiseDenoiser::targetSpeechGain(t.probability), t.gain, 1e-6);
    }
    EXPECT_FLOAT_EQ(RNNoiseDenoiser::nextSpeechGain(1.0f, 0.1f), 1.0f - 0.9f * 0.08f);
    EXPECT_FLOAT_EQ(RNNoiseDenoiser::nextSpeechGain(0.1f, 1.0f), 0.1f + 0.9f * 0.45f);
    EXPECT_FLOAT_EQ(RNNoiseDenoiser::nextSpeechGain(0.5f, 0.5f), 0.5f);
}

TEST_F(SpeechDenoiserTest, theBuiltInEngineLowersTheNoiseBetweenWords)
{
    const std::uint32_t seed = randomSeed(4118);
    const SyntheticSpeech speech = makeSyntheticSpeech({.seconds = 12, .channelCount = 1, .noiseRmsDb = -45, .seed = seed});
    writeAudioFile(input, AudioData{speech.sampleRate, speech.channelCount, speech.samples});
    ASSERT_TRUE(RNNoiseDenoiser::denoise(input, output));
    const AudioData result = readAudioFile(output);
    ASSERT_EQ(result.frameCount(), speech.frameCount());
    const double before = pauseLevelDb(speech.samples, 1, speech.pauses, 4800);
    const double after = pauseLevelDb(result.samples, 1, speech.pauses, 4800);
    std::printf("%s denoiser: noise between words %.1f dB -> %.1f dB\n", speechDenoiserEngineName(), before, after);
    EXPECT_LT(after, before - 15);
    // The words themselves stay.
    EXPECT_GT(rmsDb(result.samples), rmsDb(speech.samples) - 6);
}

// The engine is a module loaded with the first denoiser: without it the clean-up declines, as for
// an engine that cannot be made, and leaves the output alone; with it the engine is there.
TEST_F(SpeechDenoiserTest, withoutItsModuleTheDenoiserDeclinesInsteadOfCrashing)
{
    QFile existing(output);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();
    writeAudioFile(input, sine(200, 0.5, 0.1, 1, 48000));
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    setModuleFolderForTesting(empty.path());
    const bool madeWithout = makeSpeechDenoiserEngine() != nullptr;
    const bool denoisedWithout = RNNoiseDenoiser::denoise(input, output).has_value();
    setModuleFolderForTesting({});
    EXPECT_FALSE(madeWithout);
    EXPECT_FALSE(denoisedWithout);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("keep me"));
    existing.close();
    EXPECT_NE(makeSpeechDenoiserEngine(), nullptr);
}

TEST_F(SpeechDenoiserTest, theBuiltInEngineKeepsTheVoiceAtItsTime)
{
    const std::uint32_t seed = randomSeed(4119);
    const SyntheticSpeech speech = makeSyntheticSpeech({.seconds = 4, .channelCount = 1, .noiseRmsDb = -50, .seed = seed});
    writeAudioFile(input, AudioData{speech.sampleRate, speech.channelCount, speech.samples});
    ASSERT_TRUE(RNNoiseDenoiser::denoise(input, output));
    const AudioData result = readAudioFile(output);
    ASSERT_EQ(result.frameCount(), speech.frameCount());
    // The lag at which the cleaned track matches the raw one best, over a second of speech.
    constexpr std::int64_t kFrom = 48000, kLength = 48000, kMostLag = 1000;
    std::int64_t bestLag = 0;
    double best = -1;
    for (std::int64_t lag = -kMostLag; lag <= kMostLag; ++lag) {
        double sum = 0;
        for (std::int64_t i = kFrom; i < kFrom + kLength; ++i)
            sum += double(speech.samples[size_t(i)]) * double(result.samples[size_t(i + lag)]);
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    std::printf("%s denoiser: best match %lld samples late\n", speechDenoiserEngineName(), static_cast<long long>(bestLag));
    EXPECT_EQ(bestLag, 0);
}
