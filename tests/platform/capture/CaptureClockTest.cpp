#include "platform/capture/CaptureClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelvara {
namespace {

TEST(CaptureTimelineTest, PausesAreRemovedFromEveryLaterTimeAndTimesInsideAPauseStandAtItsStart)
{
    CaptureTimeline timeline;
    EXPECT_TRUE(timeline.pause(10.0));
    EXPECT_FALSE(timeline.pause(10.5)) << "a second report of the same pause changes nothing";
    EXPECT_TRUE(timeline.isPaused());
    EXPECT_TRUE(timeline.resume(13.0));
    EXPECT_FALSE(timeline.resume(14.0)) << "a resume while running changes nothing";
    EXPECT_TRUE(timeline.pause(20.0));
    EXPECT_TRUE(timeline.resume(21.5));
    // A resume reported earlier than its pause takes nothing.
    EXPECT_TRUE(timeline.pause(30.0));
    EXPECT_TRUE(timeline.resume(29.0));

    struct Case {
        double host;
        double continuous;
        bool paused;
    };
    const std::vector<Case> cases = {
        {5.0, 5.0, false},   {9.999, 9.999, false}, {10.0, 10.0, true},  {12.0, 10.0, true},
        {13.0, 10.0, false}, {15.0, 12.0, false},   {20.5, 17.0, true},  {22.0, 17.5, false},
        {29.5, 25.0, false}, {31.0, 26.5, false},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(timeline.continuousTime(c.host), c.continuous) << "host " << c.host;
        EXPECT_EQ(timeline.isPausedAt(c.host), c.paused) << "host " << c.host;
    }
}

TEST(CaptureTimelineTest, MovieTimeCountsFromTheFirstFrameAndAnOpenPauseHoldsIt)
{
    CaptureTimeline timeline;
    EXPECT_FALSE(timeline.movieTime(5.0).has_value()) << "no movie time before the first frame";
    // A pause before the first frame takes nothing from the movie.
    timeline.pause(1.0);
    timeline.resume(3.0);
    EXPECT_TRUE(timeline.setOrigin(4.0));
    EXPECT_FALSE(timeline.setOrigin(4.5)) << "only the first frame is time 0";
    EXPECT_DOUBLE_EQ(*timeline.movieTime(4.0), 0.0);
    EXPECT_DOUBLE_EQ(*timeline.movieTime(6.0), 2.0);
    timeline.pause(7.0);
    EXPECT_DOUBLE_EQ(*timeline.movieTime(9.0), 3.0);
    EXPECT_TRUE(timeline.isPausedAt(100.0));
    timeline.resume(10.0);
    EXPECT_DOUBLE_EQ(*timeline.movieTime(11.0), 4.0);

    timeline.reset();
    EXPECT_FALSE(timeline.origin().has_value());
    EXPECT_DOUBLE_EQ(timeline.continuousTime(11.0), 11.0);
}

// Frames of one track at a steady rate from `start`, skipping those captured during a pause.
std::vector<std::pair<double, double>> placeFrames(TrackTimes& track, const CaptureTimeline& timeline, double start,
                                                   double rate, int count)
{
    std::vector<std::pair<double, double>> placed;  // host time, movie time
    for (int i = 0; i < count; ++i) {
        const double host = start + i / rate;
        if (timeline.isPausedAt(host))
            continue;
        if (!track.zeroHostTime())
            track.setZero(host);
        if (auto t = track.place(host))
            placed.emplace_back(host, *t);
    }
    return placed;
}

TEST(TrackTimesTest, EveryTrackLosesTheSamePauseSpanSoCameraAndScreenStayTogether)
{
    auto timeline = std::make_shared<CaptureTimeline>();
    timeline->setOrigin(100.0);
    timeline->pause(102.01);
    timeline->resume(105.5);
    timeline->pause(107.003);
    timeline->resume(107.9);

    TrackTimes screen(timeline);
    screen.setZero(100.0);
    const auto screenFrames = placeFrames(screen, *timeline, 100.0, 60, 600);
    TrackTimes camera(timeline);
    const auto cameraFrames = placeFrames(camera, *timeline, 100.37, 24, 240);
    ASSERT_FALSE(cameraFrames.empty());

    // The camera movie starts at its first frame, placed on the screen movie at its start offset.
    const double offset = *timeline->movieTime(*camera.zeroHostTime());
    for (const auto& [host, t] : cameraFrames)
        EXPECT_NEAR(offset + t, *timeline->movieTime(host), 1e-9) << "camera frame captured at " << host;
    for (const auto& [host, t] : screenFrames)
        EXPECT_NEAR(t, *timeline->movieTime(host), 1e-9) << "screen frame captured at " << host;
}

TEST(TrackTimesTest, TimesStayStrictlyIncreasingAcrossPausesAndJitterWithoutDrifting)
{
    auto timeline = std::make_shared<CaptureTimeline>();
    TrackTimes track(timeline);
    EXPECT_FALSE(track.place(1.0).has_value()) << "nothing is placed before the track's zero";
    track.setZero(1.0);
    EXPECT_NEAR(*track.place(1.0), 0.0, 1e-9);
    EXPECT_NEAR(*track.place(1.1), 0.1, 1e-9);

    // The last frame before the pause at 1.2, the first after the resume at 3.2: they follow each
    // other by the time they lay apart outside the pause, never at the same time.
    EXPECT_NEAR(*track.place(1.2), 0.2, 1e-9);
    timeline->pause(1.25);
    EXPECT_FALSE(track.place(2.0).has_value()) << "captured during the pause";
    timeline->resume(3.2);
    const double afterResume = *track.place(3.2);
    EXPECT_DOUBLE_EQ(afterResume, 0.25);
    EXPECT_GT(afterResume, 0.2);

    // A capture time that comes back out of order (jitter) still lands after the previous one, and
    // the next regular frame keeps its own time.
    EXPECT_NEAR(*track.place(3.3), 0.35, 1e-9);
    EXPECT_NEAR(*track.place(3.28), 0.35 + TrackTimes::minimumStep, 1e-9);
    EXPECT_NEAR(*track.place(3.4), 0.45, 1e-9);
    EXPECT_NEAR(*track.place(3.4), 0.45 + TrackTimes::minimumStep, 1e-9) << "an equal time is moved on too";
}

TEST(TrackTimesTest, UnorderedPlacementKeepsEachSamplesOwnTime)
{
    // Audio places its buffers itself: one that comes back earlier keeps its time, so the track
    // can drop the overlap instead of pushing every later buffer back.
    auto timeline = std::make_shared<CaptureTimeline>();
    TrackTimes track(timeline);
    track.setZero(10.0);
    EXPECT_NEAR(*track.placeUnordered(10.2), 0.2, 1e-9);
    EXPECT_NEAR(*track.placeUnordered(10.1), 0.1, 1e-9);
    EXPECT_NEAR(*track.lastPlaced(), 0.2, 1e-9);
    EXPECT_FALSE(track.placeUnordered(9.9).has_value()) << "before the track's zero";
}

} // namespace
} // namespace kelvara
