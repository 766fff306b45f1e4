#include "PreviewTestSupport.h"

#include "core/MainThread.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "platform/media/AudioFileWriter.h"
#include "playback/PreviewComposition.h"

#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace kelvara::test {
namespace {

// A stand-in for the microphone clean-up: writes a second of tone as the cleaned file, and can
// hold any call until the test lets it go.
struct FakeMicrophone {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int held = 0;            // calls waiting now
    int holdCalls = 0;       // this many first calls wait for `release`
    int released = 0;
    std::vector<QString> outputs;
    std::atomic<bool> ranOnMainThread{false};
    int progressReports = 0; // each call reports this many times in a burst

    MicrophoneProcessing processing()
    {
        MicrophoneProcessing out;
        out.enhance = [this](const MicrophoneEnhancementRequest& request, const std::function<void(double)>& progress,
                             const TaskHandle&) -> std::optional<QString> {
            ranOnMainThread = ranOnMainThread || isMainThread();
            int call = 0;
            {
                std::unique_lock lock(mutex);
                call = calls++;
                outputs.push_back(request.output);
                if (call < holdCalls) {
                    ++held;
                    changed.notify_all();
                    changed.wait(lock, [&] { return released > call; });
                    --held;
                }
            }
            for (int i = 0; i < progressReports; ++i)
                progress(double(i) / progressReports);
            progress(1.0);
            auto writer = AudioFileWriter::create(request.output, 48000, 1);
            if (!writer)
                return std::nullopt;
            const auto tone = fixtureTone(300, 48000, 1, 0, 48000);
            if (!(*writer)->write(tone.data(), 48000) || !(*writer)->finish())
                return std::nullopt;
            return request.output;
        };
        out.loudnessGain = [this](const QString&, double) {
            ranOnMainThread = ranOnMainThread || isMainThread();
            return 2.0f;
        };
        return out;
    }

    bool waitHeld(int count)
    {
        return waitUntil([&] {
            std::lock_guard lock(mutex);
            return held >= count;
        });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    }
};

FixtureMovieSpec recordingWithMicrophone()
{
    auto spec = recordingSpec(2.0);
    spec.audioTracks = {FixtureTone{440.0}, FixtureTone{880.0, 48000, 1, 0.5, true}};
    return spec;
}

class CompositionRebuildTest : public PreviewTest {
protected:
    FakeMicrophone microphone;

    void SetUp() override
    {
        attach(microphone.processing());
        // Settings are set silently: each test starts the rebuilds it means to.
        DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
    }

    bool fileExists(const QString& path) const { return QFileInfo::exists(path); }
};

TEST_F(CompositionRebuildTest, TheCleanedMicrophoneIsCachedAndStandsInForTheRecordedOne)
{
    DocumentRestore::setSilently(state->noiseReduction, true);
    const QString movie = fixtureMovie(recordingWithMicrophone());
    ASSERT_TRUE(load(movie));
    ASSERT_EQ(microphone.calls, 1);
    const QString cleaned = microphone.outputs.front();
    EXPECT_TRUE(QFileInfo(cleaned).fileName().startsWith(QStringLiteral("kelvara-mic-enhanced-")));
    EXPECT_TRUE(fileExists(cleaned));
    ASSERT_EQ(state->enhancedMicCache().size(), 1u);
    EXPECT_EQ(state->enhancedMicCache().begin()->second.toLocalFile(), cleaned);

    const auto& composition = state->composition()->composition();
    ASSERT_EQ(composition.audioTracks().size(), 2u);
    EXPECT_EQ(composition.audioTracks()[0].segments.front().path, movie);
    EXPECT_EQ(composition.audioTracks()[1].segments.front().path, cleaned);
    EXPECT_FALSE(microphone.ranOnMainThread);
    EXPECT_FALSE(state->audioEnhanceProgress().has_value());

    // A clip edit rebuilds from the cache without cleaning again.
    const auto first = state->player();
    state->scheduleCompositionRebuild();
    ASSERT_TRUE(waitForPlayer(first));
    EXPECT_EQ(microphone.calls, 1);

    state->teardown();
    EXPECT_FALSE(fileExists(cleaned));
}

TEST_F(CompositionRebuildTest, ASupersededRunDeletesItsOwnFileAndNeverTheOneThatPlays)
{
    microphone.holdCalls = 1;
    DocumentRestore::setSilently(state->noiseReduction, true);
    const QString movie = fixtureMovie(recordingWithMicrophone());
    state->applyRecordingInfo(QUrl::fromLocalFile(movie), MovieAsset::probe(movie));
    ASSERT_TRUE(microphone.waitHeld(1));

    // Other settings while the first run is still cleaning: the second run finishes first.
    DocumentRestore::setSilently(state->voiceClarity, true);
    state->scheduleCompositionRebuild();
    ASSERT_TRUE(waitForPlayer());
    ASSERT_EQ(microphone.outputs.size(), 2u);
    const QString stale = microphone.outputs[0];
    const QString current = microphone.outputs[1];

    microphone.release();
    ASSERT_TRUE(waitUntil([&] { return !fileExists(stale); }));
    drainEvents();
    EXPECT_TRUE(fileExists(current));
    ASSERT_EQ(state->enhancedMicCache().size(), 1u);
    EXPECT_EQ(state->enhancedMicCache().begin()->second.toLocalFile(), current);
    EXPECT_EQ(state->composition()->composition().audioTracks()[1].segments.front().path, current);
}

TEST_F(CompositionRebuildTest, TheMainThreadRunsWhileTheMicrophoneIsCleanedAndProgressIsThrottled)
{
    microphone.holdCalls = 1;
    microphone.progressReports = 2000;
    DocumentRestore::setSilently(state->noiseReduction, true);
    DocumentRestore::setSilently(state->volumeNormalization, true);
    std::vector<double> progress;
    auto watch = state->audioEnhanceProgress.observe([&] {
        if (state->audioEnhanceProgress())
            progress.push_back(*state->audioEnhanceProgress());
    });
    const QString movie = fixtureMovie(recordingWithMicrophone());
    state->applyRecordingInfo(QUrl::fromLocalFile(movie), MovieAsset::probe(movie));
    ASSERT_TRUE(microphone.waitHeld(1));

    bool ran = false;
    postToMainThread([&] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran; }));

    microphone.release();
    ASSERT_TRUE(waitForPlayer());
    // The burst of reports reaches the model as the first and the last, then the loudness stage.
    EXPECT_LE(progress.size(), 6u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_FALSE(microphone.ranOnMainThread);
    EXPECT_FLOAT_EQ(state->micLoudnessGain(), 2.0f);
    EXPECT_FLOAT_EQ(state->composition()->composition().audioTracks()[1].volume, 2.0f);
}

TEST_F(CompositionRebuildTest, ARebuildOverlappingTeardownChangesNothing)
{
    microphone.holdCalls = 1;
    DocumentRestore::setSilently(state->noiseReduction, true);
    const QString movie = fixtureMovie(recordingWithMicrophone());
    state->applyRecordingInfo(QUrl::fromLocalFile(movie), MovieAsset::probe(movie));
    ASSERT_TRUE(microphone.waitHeld(1));
    PlaybackRuntime::set(state->isPlaying, true);
    PlaybackRuntime::set(state->autoPlayOnReady, true);

    state->teardown();
    // A rebuild asked for after closing, and the one that was running, both end quietly.
    state->scheduleCompositionRebuild();
    microphone.release();
    ASSERT_TRUE(waitUntil([&] { return !fileExists(microphone.outputs.front()); }));
    ASSERT_TRUE(waitForBackgroundWork());
    EXPECT_FALSE(state->player());
    EXPECT_FALSE(state->composition());
    EXPECT_TRUE(links.empty());
    EXPECT_FALSE(state->timeObserver());
    EXPECT_TRUE(state->enhancedMicCache().empty());
}

TEST_F(CompositionRebuildTest, OfflineClipsPlayBlackAndSilentForTheirLength)
{
    const QString movie = fixtureMovie(recordingSpec(1.0));
    VideoClip present;
    present.sourceURL = QUrl::fromLocalFile(movie);
    present.sourceDuration = 1.0;
    VideoClip offline = present;
    offline.isOffline = true;
    VideoClip missing = present;
    missing.sourceURL = QUrl::fromLocalFile(tempHome.path(QStringLiteral("gone.mov")));
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{present, offline, missing});
    PlaybackRuntime::set(state->duration, 3.0);
    state->scheduleCompositionRebuild();
    ASSERT_TRUE(waitForPlayer());

    EXPECT_DOUBLE_EQ(player().duration(), 3.0);
    EXPECT_DOUBLE_EQ(state->duration(), 3.0);
    playback->seek(2.5);
    ASSERT_TRUE(waitUntil([&] {
        const auto frame = player().currentFrame();
        return frame && frame->time >= 2.0;
    }));
    EXPECT_LT(meanBrightness(player().currentFrame()->image), 0.02);
}

} // namespace
} // namespace kelvara::test
