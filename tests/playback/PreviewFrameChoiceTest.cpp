// The preview shows at every time the movie frame the export shows there, where a recording made
// on a loaded machine dropped frames around a cut: paused on each output frame, and playing across
// the cut. No frame stamped inside the cut goes on show, not even standing in for a seek.

#include "PreviewTestSupport.h"
#include "support/DroppedFrameCases.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara::test {
namespace {

constexpr int kFps = 30;

// Just after the time of output frame n, where a frame is stamped: rounding never puts it later.
double outputTime(int n)
{
    return n / double(kFps) + 1e-4;
}

// A seek has landed: the frame on show is its own, not one standing in for it.
bool landed(const Player& player)
{
    const auto frame = player.currentFrame();
    return !player.isSeeking() && frame && !frame->nearby;
}

// The movie frame of the picture on show.
std::optional<int> showing(const Player& player)
{
    const auto frame = player.currentFrame();
    return frame ? fixtureFrameNumber(frame->image) : std::nullopt;
}

class PreviewFrameChoiceTest : public PreviewTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(load(fixtureMovie(movie)));
        state->addCutRegion(cut().cut.first, cut().cut.second);
        // What goes on show from now on, or stands in for a seek; the picture of before the cut
        // was made may still be told of.
        const auto before = player().currentFrame();
        frames = player().observeFrames([this, serial = before ? before->serial : 0] {
            const auto frame = player().currentFrame();
            if (const auto number = frame ? fixtureFrameNumber(frame->image) : std::nullopt;
                number && (frame->serial > serial || frame->nearby))
                everyShown.push_back(*number);
        });
    }

    static const DroppedFrameCase& cut() { return droppedFrameCases()[GetParam()]; }

    std::optional<int> showing() { return kelvara::test::showing(player()); }

    void expectNoneShownFromInsideTheCut()
    {
        for (const int number : everyShown) {
            ASSERT_GE(number, 0);
            ASSERT_LT(number, int(movie.frameTimes.size()));
            const double stamped = movie.frameTimes[std::size_t(number)];
            EXPECT_FALSE(stamped >= cut().cut.first && stamped < cut().cut.second)
                << "frame " << number << ", stamped " << stamped << " s inside the cut, went on show";
        }
    }

    const FixtureMovieSpec movie = cut().movie();
    PlayerObservation frames;
    std::vector<int> everyShown;
};

TEST_P(PreviewFrameChoiceTest, pausedOnEachOutputFrameThePreviewShowsTheExportsFrame)
{
    for (int n = 0; n < cut().frames; ++n) {
        playback->seek(outputTime(n));
        ASSERT_TRUE(waitUntil([&] { return landed(player()); })) << "output frame " << n;
        drainEvents();
        EXPECT_EQ(showing(), cut().shown(n)) << "output frame " << n;
    }
    expectNoneShownFromInsideTheCut();
}

TEST_P(PreviewFrameChoiceTest, playingAcrossTheCutThePreviewShowsTheExportsFrames)
{
    playback->seek(0);
    ASSERT_TRUE(waitUntil([&] { return landed(player()); }));
    playback->togglePlayback();
    ASSERT_TRUE(state->isPlaying());
    // 10 ms of sound at a time, each followed by the tick that seeks over the cut; the picture is
    // compared away from the edges of output frames, where rounding decides.
    const double end = (cut().frames - 1.0) / kFps;
    int compared = 0;
    for (int step = 0; step < 1000 && state->currentTime() < end; ++step) {
        ASSERT_TRUE(waitUntil([&] { return !player().isSeeking(); }));
        manual.output->advance(0.01);
        drainEvents();
        playback->playbackTick(player().currentTime());
        ASSERT_TRUE(waitUntil([&] { return !player().isSeeking(); }));
        const double edited = state->currentTime();
        const double within = edited * kFps - std::floor(edited * kFps);
        if (within < 0.05 || within > 0.95)
            continue;
        // The presenter puts the frame due on show on its own thread.
        const int expected = cut().shown(int(edited * kFps));
        EXPECT_TRUE(waitUntil([&] { return showing() == expected; }))
            << "at " << edited << " s of the edit the preview shows frame " << showing().value_or(-1) << ", the export " << expected;
        ++compared;
    }
    EXPECT_GE(state->currentTime(), end);
    EXPECT_GT(compared, cut().frames / 2);
    drainEvents();
    expectNoneShownFromInsideTheCut();
}

INSTANTIATE_TEST_SUITE_P(DroppedFrames, PreviewFrameChoiceTest, ::testing::Range<std::size_t>(0, droppedFrameCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = droppedFrameCases()[info.param].name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

class PreviewCameraFrameChoiceTest : public PreviewTest {};

TEST_F(PreviewCameraFrameChoiceTest, pausedOnEachOutputFrameTheCameraShowsTheExportsFrame)
{
    using Camera = DroppedCameraFrames;
    const FixtureMovieSpec camera = Camera::movie();
    ASSERT_TRUE(load(fixtureMovie(recordingSpec(Camera::recordingSeconds))));
    state->loadWebcamVideo(0, QUrl::fromLocalFile(fixtureMovie(camera)), Camera::offset);
    Player& player = *state->cameras()[0].player;
    ASSERT_TRUE(waitUntilReady(player));
    state->addCutRegion(Camera::cut.first, Camera::cut.second);
    std::vector<int> everyShown;
    const auto observation = player.observeFrames([&] {
        if (const auto number = showing(player))
            everyShown.push_back(*number);
    });
    for (int n = 0; n < Camera::outputFrames; ++n) {
        playback->seek(outputTime(n));
        ASSERT_TRUE(waitUntil([&] { return landed(player); })) << "output frame " << n;
        drainEvents();
        EXPECT_EQ(showing(player), Camera::shown(n)) << "output frame " << n;
    }
    for (const int number : everyShown) {
        ASSERT_GE(number, 0);
        ASSERT_LT(number, int(camera.frameTimes.size()));
        EXPECT_FALSE(Camera::insideCut(camera.frameTimes[std::size_t(number)])) << "frame " << number << " went on show";
    }
}

} // namespace
} // namespace kelvara::test
