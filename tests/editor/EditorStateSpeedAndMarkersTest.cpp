#include "EditingFixture.h"

#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "support/EventLoop.h"

namespace kelvara::test {
namespace {

class SpeedAndMarkers : public EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        loadRecording(60);
    }

    SpeedSegment segment(double start, double end, double speed = 1.0)
    {
        SpeedSegment s;
        s.startTime = start;
        s.endTime = end;
        s.speed = speed;
        return s;
    }
};

TEST_F(SpeedAndMarkers, SpeedSegmentFromTheMarkedRange)
{
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{segment(2.005, 6.008), segment(3, 4), segment(1, 3)});
    DocumentRestore::set(state->markIn, 6.0); // reversed marks give the same range
    DocumentRestore::set(state->markOut, 2.0);
    state->addSpeedSegment(2.0);
    ASSERT_EQ(state->speedSegments().size(), 2u);
    EXPECT_EQ(state->speedSegments()[0].startTime, 1);
    const SpeedSegment& added = state->speedSegments()[1];
    EXPECT_EQ(added.startTime, 2);
    EXPECT_EQ(added.endTime, 6);
    EXPECT_EQ(added.speed, 2);
    EXPECT_TRUE(added.easeIn);
    EXPECT_TRUE(added.easeOut);
    EXPECT_EQ(state->markIn(), std::nullopt);
    EXPECT_EQ(state->markOut(), std::nullopt);
    state->undo();
    EXPECT_EQ(state->speedSegments().size(), 3u);

    // Too short a range: nothing, not even an undo step.
    const auto depth = state->undoStack().size();
    DocumentRestore::set(state->markIn, 2.0);
    DocumentRestore::set(state->markOut, 2.04);
    state->addSpeedSegment(2.0);
    EXPECT_EQ(state->speedSegments().size(), 3u);
    EXPECT_EQ(state->undoStack().size(), depth);
}

TEST_F(SpeedAndMarkers, SpeedsAreKeptWithinWhatTheMenusOffer)
{
    DocumentRestore::set(state->markIn, 10.0);
    DocumentRestore::set(state->markOut, 20.0);
    state->addSpeedSegment(std::numeric_limits<double>::infinity());
    ASSERT_EQ(state->speedSegments().size(), 1u);
    EXPECT_EQ(state->speedSegments()[0].speed, TimeMap::fastestOfferedSpeed);
    const QUuid id = state->speedSegments()[0].id;

    const std::pair<double, double> bounded[] = {
        {-3.0, 0.25}, {std::numeric_limits<double>::quiet_NaN(), 0.25}, {0.01, 0.25}, {0.1, 0.25},
        {std::numeric_limits<double>::infinity(), 4}, {1e300, 4}, {16, 4}, {0.5, 0.5}, {3, 3},
    };
    for (const auto& [asked, stored] : bounded) {
        state->setSpeedSegmentSpeed(id, asked);
        EXPECT_EQ(state->speedSegments()[0].speed, stored) << asked;
    }
    state->setSpeedSegmentSpeed(id, 4);
    EXPECT_EQ(state->speedSegments()[0].speed, 4);
    // The stored speed is the one the timeline plays: 10 s at 4× take 2.5 s.
    EXPECT_NEAR(state->editedDuration(), 60 - 7.5, 1e-9);

    const auto depth = state->undoStack().size();
    state->setSpeedSegmentSpeed(QUuid::createUuid(), 2);
    EXPECT_EQ(state->undoStack().size(), depth);
    state->removeSpeedSegment(QUuid::createUuid());
    EXPECT_EQ(state->undoStack().size(), depth + 1);
    state->removeSpeedSegment(id);
    EXPECT_TRUE(state->speedSegments().empty());
}

TEST_F(SpeedAndMarkers, WebcamFullscreenRegionsKeepTheirSelection)
{
    DocumentRestore::set(state->markIn, 10.0);
    DocumentRestore::set(state->markOut, 14.0);
    ASSERT_TRUE(state->addWebcamFullscreenRegion(0, 0.5));
    const WebcamFullscreenRegion& r = state->cameras()[0].fullscreenRegions[0];
    EXPECT_EQ(r.startTime, 10);
    EXPECT_EQ(r.expandTime, 10.5);
    EXPECT_EQ(r.collapseTime, 13.5);
    EXPECT_EQ(r.endTime, 14);
    EXPECT_EQ(state->markIn(), 10.0); // marks stay

    DocumentRestore::set(state->markIn, 10.0);
    DocumentRestore::set(state->markOut, 10.6);
    ASSERT_TRUE(state->addWebcamFullscreenRegion(1, 0.5));
    EXPECT_NEAR(state->cameras()[1].fullscreenRegions[0].expandTime, 10.3, 1e-9);
    EXPECT_NEAR(state->cameras()[1].fullscreenRegions[0].collapseTime, 10.3, 1e-9);

    // Select the region at 10 s, then add an earlier one: the selection follows its region.
    state->selectWebcamFullscreenRegion(0, 0);
    const QUuid selected = state->cameras()[0].fullscreenRegions[0].id;
    DocumentRestore::set(state->markIn, 2.0);
    DocumentRestore::set(state->markOut, 4.0);
    ASSERT_TRUE(state->addWebcamFullscreenRegion(0, 0.5));
    ASSERT_EQ(state->cameras()[0].fullscreenRegions.size(), 2u);
    EXPECT_EQ(state->cameras()[0].fullscreenRegions[0].startTime, 2);
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), 1);
    EXPECT_EQ(state->cameras()[0].fullscreenRegions[1].id, selected);

    // Removing an earlier region moves the index with it; removing the selected one clears it.
    state->removeWebcamFullscreenRegion(0, state->cameras()[0].fullscreenRegions[0].id);
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), 0);
    state->removeWebcamFullscreenRegion(0, selected);
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), std::nullopt);

    state->clearMarks();
    EXPECT_FALSE(state->addWebcamFullscreenRegion(0, 0.5));
}

TEST_F(SpeedAndMarkers, UndoRestoresTheFirstWebcamsRegions)
{
    DocumentRestore::set(state->markIn, 10.0);
    DocumentRestore::set(state->markOut, 14.0);
    state->addWebcamFullscreenRegion(0, 0.5);
    state->undo();
    EXPECT_TRUE(state->cameras()[0].fullscreenRegions.empty());
}

TEST_F(SpeedAndMarkers, MarkersAreNumberedAndSorted)
{
    PlaybackRuntime::set(state->currentTime, 5);
    state->addMarker(QString());
    ASSERT_EQ(state->timelineMarkers().size(), 1u);
    EXPECT_EQ(state->timelineMarkers()[0].label, "Marker 1");
    EXPECT_EQ(state->timelineMarkers()[0].color, systemYellowColor());
    EXPECT_EQ(state->timelineMarkers()[0].time, 5);
    PlaybackRuntime::set(state->currentTime, 20);
    state->addMarker(QStringLiteral("Outro"));
    PlaybackRuntime::set(state->currentTime, 10);
    state->addMarker(QString());
    ASSERT_EQ(state->timelineMarkers().size(), 3u);
    EXPECT_EQ(state->timelineMarkers()[1].label, "Marker 3");
    EXPECT_EQ(state->timelineMarkers()[2].label, "Outro");
    EXPECT_EQ(state->undoStack().size(), 3u);

    state->removeMarker(state->timelineMarkers()[0].id);
    EXPECT_EQ(state->timelineMarkers().size(), 2u);
    state->removeMarker(QUuid::createUuid());
    EXPECT_EQ(state->timelineMarkers().size(), 2u);
}

TEST_F(SpeedAndMarkers, LoopObserverFollowsRebuildsAndOnlyTheMainPlayer)
{
    const auto first = fakePlayer();
    const auto camera = fakePlayer();
    PlaybackRuntime::set(state->player, first);
    DocumentRestore::modify(state->cameras, [&](auto& tracks) { tracks[0].player = camera; });
    DocumentRestore::set(state->speed, 1.5);

    state->updateLoopObserver(); // loop off: nothing installed
    EXPECT_EQ(services->liveEndObservers(), 0);
    DocumentRestore::set(state->loopPlayback, true);
    state->updateLoopObserver();
    state->updateLoopObserver();
    EXPECT_EQ(services->liveEndObservers(), 1);
    EXPECT_TRUE(state->loopObserver());

    // A camera player reaching its end restarts nothing.
    services->playToEnd(camera.get());
    drainEvents(); // the restart is posted at once; nothing queued means nothing will come
    EXPECT_TRUE(services->seeks.empty());

    // A rebuild installs a new preview player: the observer moves to it.
    const auto second = fakePlayer();
    PlaybackRuntime::set(state->player, second);
    EXPECT_EQ(services->liveEndObservers(), 1);
    services->playToEnd(first.get());
    drainEvents(); // the restart is posted at once; nothing queued means nothing will come
    EXPECT_TRUE(services->seeks.empty());

    services->rates.clear();
    services->cameraSyncs.clear();
    services->audioSyncs.clear();
    services->playToEnd(second.get());
    ASSERT_TRUE(waitUntil([&] { return !services->seeks.empty(); }));
    EXPECT_EQ(services->seeks[0], std::make_pair(second.get(), 0.0));
    ASSERT_EQ(services->cameraSyncs.size(), 1u);
    EXPECT_EQ(services->cameraSyncs[0].time, 0);
    EXPECT_TRUE(services->cameraSyncs[0].forceSeek);
    EXPECT_FALSE(services->cameraSyncs[0].updatePlayback);
    ASSERT_EQ(services->audioSyncs.size(), 1u);
    EXPECT_TRUE(services->audioSyncs[0].forceSeek);
    EXPECT_FALSE(services->audioSyncs[0].updatePlayback);
    const std::vector<std::pair<Player*, double>> expectedRates{{second.get(), 1.5}, {camera.get(), 1.5}};
    EXPECT_EQ(services->rates, expectedRates);

    // Looping switched off: the observer goes and a later player gets none.
    DocumentRestore::set(state->loopPlayback, false);
    state->updateLoopObserver();
    EXPECT_EQ(services->liveEndObservers(), 0);
    EXPECT_FALSE(state->loopObserver());
    PlaybackRuntime::set(state->player, fakePlayer());
    EXPECT_EQ(services->liveEndObservers(), 0);
}

TEST_F(SpeedAndMarkers, LoopWaitsForAPlayer)
{
    DocumentRestore::set(state->loopPlayback, true);
    state->updateLoopObserver();
    EXPECT_EQ(services->liveEndObservers(), 0);
    PlaybackRuntime::set(state->player, fakePlayer());
    EXPECT_EQ(services->liveEndObservers(), 1);
}

} // namespace
} // namespace kelvara::test
