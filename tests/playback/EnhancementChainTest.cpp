#include "AudioFiles.h"

#include "core/MainThread.h"
#include "playback/audio/AudioEnhancer.h"
#include "platform/media/AudioFileReader.h"
#include "support/EventLoop.h"
#include "support/RandomSeed.h"
#include "support/SyntheticSpeech.h"
#include "support/TempHome.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace kelvara;
using namespace kelvara::test;

namespace {

using Settings = AudioEnhancer::Settings;

// A noise reducer that records its calls and writes `gain` times its input, or nothing.
struct FakeReducer {
    std::optional<float> gain;
    int calls = 0;

    AudioEnhancer::NoiseReducer reducer()
    {
        return [this](const QString& in, const QString& out, const AudioProgress& progress, const TaskHandle*) -> std::optional<QString> {
            ++calls;
            if (progress) {
                progress(0.25);
                progress(1.0);
            }
            if (!gain)
                return std::nullopt;
            AudioData audio = readAudioFile(in);
            for (float& s : audio.samples)
                s *= *gain;
            writeAudioFile(out, audio);
            return out;
        };
    }
};

class EnhancementChainTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        recording = privatePath(QStringLiteral("recording.caf"));
        writeAudioFile(recording, sine(500, 0.4, 1.0, 2));
        output = privatePath(QStringLiteral("kelvara-mic-enhanced-test.caf"));
    }

    AudioEnhancer::NoiseReducers reducers() { return {external.reducer(), denoiser.reducer(), {}}; }

    std::optional<QString> enhance(const Settings& settings, const AudioProgress& progress = {})
    {
        return AudioEnhancer::enhance(recording, 0, settings, output, progress, nullptr, reducers());
    }

    // Only the output and our own fixtures remain in the private folder.
    void expectNoTemporaryFilesLeft()
    {
        EXPECT_EQ(privateFilesStartingWith(QStringLiteral("kelvara-mic-raw-")), QStringList());
        EXPECT_EQ(privateFilesStartingWith(QStringLiteral("kelvara-mic-denoised-")), QStringList());
        EXPECT_EQ(privateFilesStartingWith(QStringLiteral(".kelvara-mic-")), QStringList());
    }

    QString recording;
    QString output;
    FakeReducer external;
    FakeReducer denoiser;
};

} // namespace

TEST_F(EnhancementChainTest, nothingToDoGivesNothingAndMakesNoFiles)
{
    for (const Settings settings : {Settings{false, false, false}, Settings{true, false, true}}) {
        std::vector<double> progress;
        EXPECT_FALSE(enhance(settings, [&](double p) { progress.push_back(p); }));
        EXPECT_TRUE(progress.empty());
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_EQ(privateFilesStartingWith(QStringLiteral("kelvara-mic-")), QStringList());
    }
    EXPECT_EQ(external.calls + denoiser.calls, 0);
}

TEST_F(EnhancementChainTest, noiseReductionTakesTheFirstReducerThatGivesAFile)
{
    struct Case {
        const char* name;
        std::optional<float> externalGain;
        std::optional<float> denoiserGain;
        std::optional<float> expectedGain;   // none: no result at all
    };
    const Case cases[] = {
        {"external filter", 0.5f, 0.25f, 0.5f},
        {"denoiser when the filter is missing", std::nullopt, 0.25f, 0.25f},
        // Neither cleaned anything: the recording's own track stays, not a copy labelled cleaned.
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"silenced by the filter", 0.0f, 0.25f, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        external = {c.externalGain, 0};
        denoiser = {c.denoiserGain, 0};
        QFile::remove(output);
        const auto result = enhance(Settings{true, false, false});
        if (!c.expectedGain) {
            EXPECT_FALSE(result);
            EXPECT_FALSE(QFile::exists(output));
        } else {
            ASSERT_EQ(result, std::optional<QString>(output));
            EXPECT_NEAR(peakDb(readAudioFile(output).samples), 20 * std::log10(0.4 * *c.expectedGain), 0.01);
        }
        EXPECT_EQ(external.calls, 1);
        EXPECT_EQ(denoiser.calls, c.externalGain ? 0 : 1);
        expectNoTemporaryFilesLeft();
    }
}

TEST_F(EnhancementChainTest, failedNoiseReductionIsReportedAndClarityRunsOnTheRecordedTrack)
{
    std::vector<QString> reported;
    AudioEnhancer::NoiseReducers failing = reducers();
    failing.failed = [&](const QString& message) { reported.push_back(message); };
    const auto result = AudioEnhancer::enhance(recording, 0, Settings{true, true, false}, output, {}, nullptr, failing);
    ASSERT_EQ(result, std::optional<QString>(output));
    EXPECT_EQ(external.calls, 1);
    EXPECT_EQ(denoiser.calls, 1);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(reported[0].isEmpty());
    // Clarity's own level, not silence and not the untouched input.
    EXPECT_GT(peakDb(readAudioFile(output).samples), -60.0);
    expectNoTemporaryFilesLeft();

    reported.clear();
    EXPECT_FALSE(AudioEnhancer::enhance(recording, 0, Settings{true, false, false}, output, {}, nullptr, failing));
    EXPECT_EQ(reported.size(), 1u);
}

TEST_F(EnhancementChainTest, silentMicrophoneGivesNothing)
{
    writeAudioFile(recording, sine(500, 0.0005, 1.0, 2));
    external.gain = 1.0f;
    EXPECT_FALSE(enhance(Settings{true, true, false}));
    EXPECT_EQ(external.calls, 0);
    EXPECT_FALSE(QFile::exists(output));
    expectNoTemporaryFilesLeft();
}

TEST_F(EnhancementChainTest, progressRunsThroughTheWeightedSpansOfEachStep)
{
    external.gain = 1.0f;
    std::vector<double> progress;
    ASSERT_TRUE(enhance(Settings{true, true, false}, [&](double p) { progress.push_back(p); }));
    expectNoTemporaryFilesLeft();
    ASSERT_GE(progress.size(), 6u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The steps' own reports, mapped: extraction to 0..0.1, noise reduction 0.1..0.5, clarity 0.5..1.
    auto contains = [&](double value) {
        return std::any_of(progress.begin(), progress.end(), [&](double p) { return std::abs(p - value) < 1e-12; });
    };
    EXPECT_TRUE(contains(0.1));
    EXPECT_TRUE(contains(0.1 + 0.25 * 0.4));
    EXPECT_TRUE(contains(0.5));

    // Clarity alone: extraction to 1/6, clarity from 1/6 to 1.
    progress.clear();
    ASSERT_TRUE(enhance(Settings{false, true, false}, [&](double p) { progress.push_back(p); }));
    EXPECT_TRUE(contains(1.0 / 6));
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(external.calls, 1);
}

TEST_F(EnhancementChainTest, cleansANoisyRecordingToALowerNoiseFloorAtTheTargetLoudness)
{
    const std::uint32_t seed = randomSeed(4114);
    const SyntheticSpeech speech = makeSyntheticSpeech({.seconds = 20, .channelCount = 1, .noiseRmsDb = -45, .seed = seed});
    writeAudioFile(recording, AudioData{speech.sampleRate, 1, speech.samples});

    ASSERT_TRUE(AudioEnhancer::enhance(recording, 0, Settings{true, true, false}, output));
    const AudioData cleaned = readAudioFile(output);
    ASSERT_EQ(cleaned.frameCount(), speech.frameCount());
    // Both at the target loudness, as the mix plays them.
    const QString original = privatePath(QStringLiteral("original.caf"));
    writeAudioFile(original, AudioData{48000, 1, speech.samples});
    const double originalGain = 20 * std::log10(AudioEnhancer::loudnessGain(original));
    const double cleanedGain = 20 * std::log10(AudioEnhancer::loudnessGain(output));
    AudioData normalised = cleaned;
    for (float& s : normalised.samples)
        s *= std::pow(10.0f, float(cleanedGain) / 20);
    const QString normalisedPath = privatePath(QStringLiteral("normalised.caf"));
    writeAudioFile(normalisedPath, normalised);
    auto reader = AudioFileReader::open(normalisedPath);
    ASSERT_TRUE(reader);
    EXPECT_NEAR(AudioEnhancer::integratedLoudness(**reader), AudioEnhancer::targetLoudness, 0.5);

    const double floorBefore = pauseLevelDb(speech.samples, 1, speech.pauses, 4800) + originalGain;
    const double floorAfter = pauseLevelDb(cleaned.channel(0), 1, speech.pauses, 4800) + cleanedGain;
    std::printf("noise floor at %.0f LUFS: %.1f dBFS -> %.1f dBFS (%.1f dB lower)\n", AudioEnhancer::targetLoudness,
                floorBefore, floorAfter, floorBefore - floorAfter);
    EXPECT_LT(floorAfter, floorBefore - 15);
    expectNoTemporaryFilesLeft();
}

TEST_F(EnhancementChainTest, runsOffTheMainThreadAndReportsOnIt)
{
    // The reducer waits until the main thread has run an event: the work must not be holding it.
    std::promise<void> mainThreadFree;
    auto freed = mainThreadFree.get_future().share();
    std::atomic<bool> workedOffMain = false;
    std::atomic<bool> sawMainThreadFree = false;
    AudioEnhancer::NoiseReducers reducers;
    reducers.externalFilter = [&](const QString& in, const QString& out, const AudioProgress& progress, const TaskHandle*) {
        workedOffMain = !isMainThread();
        sawMainThreadFree = freed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        progress(0.5);
        QFile::copy(in, out);
        return std::optional<QString>(out);
    };
    std::vector<double> progress;
    bool progressOnMain = true;
    std::optional<std::optional<QString>> result;
    auto task = std::make_shared<TaskHandle>();
    AudioEnhancer::enhanceInBackground(recording, 0, Settings{true, false, false}, output, task,
                                       [&](double p) {
                                           progressOnMain = progressOnMain && isMainThread();
                                           progress.push_back(p);
                                       },
                                       [&](std::optional<QString> done) { result = done; }, reducers);
    postToMainThread([&] { mainThreadFree.set_value(); });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(*result, std::optional<QString>(output));
    EXPECT_TRUE(workedOffMain);
    EXPECT_TRUE(sawMainThreadFree);
    EXPECT_TRUE(progressOnMain);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(EnhancementChainTest, thePreviewsRebuildGetsTheChainThroughItsHooks)
{
    const MicrophoneProcessing processing = AudioEnhancer::microphoneProcessing();
    TaskHandle task;
    MicrophoneEnhancementRequest request{recording, 0, Settings{false, true, false}, output};
    EXPECT_EQ(processing.enhance(request, {}, task), std::optional<QString>(output));
    task.cancel();
    EXPECT_FALSE(processing.enhance(request, {}, task));
    const QString measured = privatePath(QStringLiteral("kelvara-mic-lufs-test.caf"));
    EXPECT_EQ(processing.extractForMeasurement(recording, 0, measured), std::optional<QString>(measured));
    EXPECT_NEAR(processing.loudnessGain(measured, -16), AudioEnhancer::loudnessGain(measured, -16), 1e-6);
}
