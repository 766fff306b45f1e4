#include "PreviewTestSupport.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kelvara::test {
namespace {

class PreviewClockTest : public PreviewTest {};

TEST_F(PreviewClockTest, PlayingJumpsOverACutWithinOneTick)
{
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    state->addCutRegion(1.0, 2.0);
    playback->seek(0.5);
    playback->togglePlayback();
    ASSERT_TRUE(state->isPlaying());

    ASSERT_TRUE(stepUntil([&] { return state->currentSourceTime() > 2.3; }));
    for (const auto& [source, edited] : seen) {
        EXPECT_FALSE(source > 1.0005 && source < 2.0) << "the playhead showed " << source << " inside the cut";
        EXPECT_NEAR(edited, state->editedTimeFromSource(source), 1e-9);
    }
    EXPECT_GT(state->currentSourceTime(), 2.3);
    EXPECT_GT(player().currentTime(), 2.3);
}

// A main thread too busy to run the playback tick while the preview plays into a cut: the player
// crosses the cut itself, so the sound goes on without a gap and keeps the export's timeline, and
// the tick that comes at last has nothing to jump.
TEST_F(PreviewClockTest, ACutIsCrossedInSoundAndTimeWhenTheTickComesLate)
{
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    state->addCutRegion(1.0, 2.0);
    playback->seek(0.5);
    playback->togglePlayback();
    ASSERT_TRUE(state->isPlaying());
    waitForSeeks();
    const double startSource = player().currentTime();
    ASSERT_NEAR(startSource, 0.5, 1e-3);
    const double startEdited = state->editedTimeFromSource(startSource);

    // 1.5 s of sound with no tick and no event handled at all.
    std::vector<float> stalled;
    for (int block = 0; block < 150; ++block) {
        const auto played = manual.output->advance(0.01);
        stalled.insert(stalled.end(), played.begin(), played.end());
    }
    const auto mono = leftChannel(stalled);
    for (int block = 0; block < 150; ++block) {
        const auto from = mono.begin() + std::ptrdiff_t(block) * (mixerSampleRate / 100);
        const float loudest = std::abs(*std::max_element(from, from + mixerSampleRate / 100, [](float a, float b) {
            return std::abs(a) < std::abs(b);
        }));
        EXPECT_GT(loudest, 0.2f) << "silent " << block * 10 << " ms after the start";
    }
    // The time is the export's: 1.5 s of the edit later, past the cut.
    EXPECT_NEAR(player().currentTime(), state->sourceTimeFromEdited(startEdited + 1.5), 1e-3);

    drainEvents();
    const double before = player().currentTime();
    playback->playbackTick(before);
    EXPECT_FALSE(player().isSeeking()) << "the tick jumped once more";
    EXPECT_NEAR(state->currentSourceTime(), before, 1e-9);
    EXPECT_NEAR(state->currentTime(), startEdited + 1.5, 1e-3);
}

TEST_F(PreviewClockTest, ASpeedSegmentPlaysFasterWithThePitchKept)
{
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    SpeedSegment segment;
    segment.startTime = 1.0;
    segment.endTime = 3.5;
    segment.speed = 2.0;
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{segment});
    playback->seek(0.8);
    playback->togglePlayback();
    ASSERT_TRUE(stepUntil([&] { return state->currentSourceTime() > 1.05; }));
    EXPECT_DOUBLE_EQ(player().rate(), 2.0);

    // Within the segment the edited time moves half as fast as the source.
    const double source = state->currentSourceTime();
    const double edited = state->currentTime();
    heard.clear();
    ASSERT_TRUE(stepUntil([&] { return state->currentSourceTime() >= source + 1.0; }));
    EXPECT_NEAR(state->currentTime() - edited, (state->currentSourceTime() - source) / 2, 1e-6);
    // A 440 Hz tone played twice as fast without keeping the pitch would sound at 880 Hz.
    const auto mono = leftChannel(heard);
    EXPECT_GT(toneAmplitude(mono, 440.0, mixerSampleRate), 0.2);
    EXPECT_LT(toneAmplitude(mono, 880.0, mixerSampleRate), 0.05);

    ASSERT_TRUE(stepUntil([&] { return state->currentSourceTime() > 3.55; }));
    EXPECT_DOUBLE_EQ(player().rate(), 1.0);
}

TEST_F(PreviewClockTest, LoopPlaybackRepeatsTheMarkedRange)
{
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    DocumentRestore::set(state->markIn, 1.0);
    DocumentRestore::set(state->markOut, 1.6);
    DocumentRestore::set(state->loopPlayback, true);
    state->updateLoopObserver();
    playback->seek(1.0);
    playback->togglePlayback();

    int wraps = 0;
    ASSERT_TRUE(stepUntil([&] {
        const std::size_t n = seen.size();
        wraps += n > 1 && seen[n - 1].second < seen[n - 2].second ? 1 : 0;
        return wraps == 2;
    }));
    for (const auto& [source, edited] : seen) {
        EXPECT_GE(edited, 1.0 - 1e-6);
        EXPECT_LE(edited, 1.6 + 0.011);
    }
    EXPECT_TRUE(state->isPlaying());
}

TEST_F(PreviewClockTest, PlaybackStopsAtTheEndOfTheEdit)
{
    ASSERT_TRUE(load(fixtureMovie(recordingSpec(1.5))));
    playback->seek(1.0);
    playback->togglePlayback();
    ASSERT_TRUE(stepUntil([&] { return !state->isPlaying(); }));
    EXPECT_DOUBLE_EQ(player().rate(), 0.0);
    EXPECT_NEAR(state->currentTime(), state->editedDuration(), 1e-6);
}

TEST_F(PreviewClockTest, SkimmingShowsTheSkimmedTimeAndEndingItReturnsToThePlayhead)
{
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    playback->seek(0.5);
    playback->togglePlayback();
    ASSERT_TRUE(stepUntil([&] { return state->currentTime() > 0.6; }));
    const double before = state->currentTime();

    playback->beginSkimming();
    EXPECT_TRUE(state->isPlaying());
    EXPECT_DOUBLE_EQ(player().rate(), 0.0);
    playback->skim(2.5);
    EXPECT_NEAR(state->currentTime(), 2.5, 1e-9);
    // While skimming the clock leaves the playhead alone.
    playback->playbackTick(0.1);
    EXPECT_NEAR(state->currentTime(), 2.5, 1e-9);
    playback->skim(-3);
    EXPECT_DOUBLE_EQ(state->currentTime(), 0.0);
    // With the pointer at rest between moves, the frame clock stops; the next move starts it.
    EXPECT_TRUE(state->previewDisplayLinkRunning());
    playback->previewFrameTick();
    EXPECT_FALSE(state->previewDisplayLinkRunning());
    playback->skim(0.2);
    EXPECT_TRUE(state->previewDisplayLinkRunning());
    EXPECT_NEAR(state->currentTime(), 0.2, 1e-9);

    playback->endSkimming();
    EXPECT_FALSE(state->isSkimming());
    EXPECT_NEAR(state->currentTime(), before, 1e-6);
    EXPECT_DOUBLE_EQ(player().rate(), 1.0);
}

TEST_F(PreviewClockTest, SeekingClampsToTheEditAndLandsOutsideCuts)
{
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    state->addCutRegion(1.0, 2.0);
    struct Case {
        double requested;
        double source;
    };
    for (const Case& c : {Case{-1, 0}, Case{1.0, 2.0}, Case{2.5, 3.5}, Case{10, 4.0}}) {
        playback->seek(c.requested);
        EXPECT_NEAR(state->currentSourceTime(), c.source, 1e-6) << c.requested;
        EXPECT_NEAR(state->currentTime(), state->editedTimeFromSource(c.source), 1e-9) << c.requested;
    }
}

// Undo, then End: the undo's rebuild hands over a player that is still loading when End seeks. The
// seek is kept, and the new player shows the end of the restored edit once it is ready.
TEST_F(PreviewClockTest, ASeekWhileARebuiltPlayerLoadsLandsWhenItIsReady)
{
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    PlaybackRuntime::set(state->currentTime, 2);
    ASSERT_TRUE(state->splitVideoClipAtPlayhead());
    const auto split = state->player();
    ASSERT_TRUE(waitForPlayer(split));
    const auto before = state->player();
    bool seeked = false;
    // End, pressed the moment the undo's rebuild puts its new player in place.
    const Connection connection = state->player.observe([&] {
        if (state->player() && state->player() != before && !seeked) {
            seeked = true;
            playback->seek(state->editedDuration());
        }
    });
    state->undo();
    ASSERT_TRUE(waitForPlayer(before));
    ASSERT_TRUE(seeked);
    EXPECT_NEAR(state->currentTime(), state->editedDuration(), 1e-6) << "End was lost while the player loaded";
    EXPECT_NEAR(player().currentTime(), state->duration(), 1e-3);
}

TEST_F(PreviewClockTest, QuickPausedStepsEachStartWhereThePreviousOneAskedEvenWhenReportsArriveLate)
{
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    struct Case {
        const char* name;
        double start;
        double step;
        int count;
        double expected;
    };
    const Case cases[] = {
        {"frames forward", 1.0, 1.0 / 30.0, 6, 1.2},
        {"frames back", 1.0, -1.0 / 30.0, 6, 0.8},
        {"seconds forward to the end", 1.5, 1.0, 4, 4.0},
        {"seconds back to the start", 2.5, -1.0, 4, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playback->seek(c.start);
        waitForSeeks();
        drainEvents();
        for (int i = 0; i < c.count; ++i) {
            // A report of the player's time queued before this step and delivered after it.
            const double reported = player().currentTime();
            playback->seek(std::clamp(state->currentTime() + c.step, 0.0, state->editedDuration()));
            playback->playbackTick(reported);
        }
        EXPECT_NEAR(state->currentTime(), c.expected, 1e-6);
        // Once the last seek lands, its own report leaves the playhead there.
        waitForSeeks();
        drainEvents();
        playback->playbackTick(player().currentTime());
        EXPECT_NEAR(state->currentTime(), c.expected, 1e-6);
    }
    // Playing again follows the player's clock.
    playback->togglePlayback();
    ASSERT_TRUE(state->isPlaying());
    playback->togglePlayback();
    waitForSeeks();
    playback->playbackTick(0.25);
    EXPECT_NEAR(state->currentTime(), 0.25, 1e-9);
}

TEST_F(PreviewClockTest, AnEditorOpenedToPlayStartsWhenReadyAndTheFrameClockRestsWhenNothingMoves)
{
    attach();
    PlaybackRuntime::set(state->autoPlayOnReady, true);
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    EXPECT_TRUE(state->isPlaying());
    EXPECT_FALSE(state->autoPlayOnReady());
    EXPECT_DOUBLE_EQ(player().rate(), 1.0);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_TRUE(state->previewDisplayLinkRunning());

    playback->togglePlayback();
    EXPECT_FALSE(state->isPlaying());
    // The clock runs while the camera moves. (Without a zoom the view stands still at every tick,
    // so the motion is judged here as the tick judges it.)
    PreviewCameraState moving = state->previewSpring();
    moving.camVX = 0.01;
    state->setPreviewSpringForTesting(moving);
    EXPECT_FALSE(playback->previewMotionSettled());
    moving.camVX = 0.0005;
    state->setPreviewSpringForTesting(moving);
    EXPECT_TRUE(playback->previewMotionSettled());
    playback->previewFrameTick();
    EXPECT_FALSE(state->previewDisplayLinkRunning());
    EXPECT_EQ(links.front()->stops, 1);

    // A seek wakes it again; the link is kept, not made anew.
    playback->seek(1.0);
    EXPECT_TRUE(state->previewDisplayLinkRunning());
    EXPECT_EQ(links.size(), 1u);
}

TEST_F(PreviewClockTest, APausedPreviewRestsPartWayThroughAClickRing)
{
    attach();
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    ASSERT_FALSE(state->isPlaying());
    DocumentRestore::set(state->cursorHighlight, true);
    DocumentRestore::set(state->cursorPressEffect, true);
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{{0.0, 10, 10, false}, {1.0, 80, 60, true}, {3.0, 120, 90, false}});

    // Paused during the ring and the press, during the ring's tail only, and after both.
    const struct {
        double time;
        bool ringShown;
        bool pressShown;
    } cases[] = {{1.1, true, true}, {1.36, true, false}, {1.6, false, false}};
    for (const auto& c : cases) {
        playback->seek(c.time);
        waitForSeeks();
        ASSERT_TRUE(state->previewDisplayLinkRunning()) << c.time;
        int frames = 0;
        while (state->previewDisplayLinkRunning() && frames < 10) {
            playback->previewFrameTick();
            ++frames;
        }
        EXPECT_FALSE(state->previewDisplayLinkRunning()) << c.time;
        EXPECT_TRUE(playback->previewMotionSettled()) << c.time;
        // The paused picture keeps the ring and the press where the playhead stands.
        const double progress = state->previewClickProgress();
        EXPECT_EQ(progress > 0 && progress < 1, c.ringShown) << c.time << " progress " << progress;
        EXPECT_EQ(std::abs(state->previewCursorClickScale() - 1) > 0.001, c.pressShown) << c.time;
    }

    // Playing, the moving ring keeps the clock running.
    playback->seek(0.9);
    playback->togglePlayback();
    ASSERT_TRUE(state->isPlaying());
    playback->previewFrameTick();
    EXPECT_TRUE(state->previewDisplayLinkRunning());
    EXPECT_FALSE(playback->previewMotionSettled());
    playback->togglePlayback();
}

} // namespace
} // namespace kelvara::test
