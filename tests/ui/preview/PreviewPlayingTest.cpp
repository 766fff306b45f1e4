#include "ui/preview/PreviewView.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/media/MovieAsset.h"
#include "platform/player/Player.h"
#include "playback/EditorPlayback.h"
#include "playback/PreviewPlayback.h"
#include "PlayerTestSupport.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/PointerSamples.h"
#include "support/TempHome.h"
#include "ui/editor/EditorExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kelvara {
namespace {

using test::waitUntil;

constexpr double kStep = 0.01;   // the manual mixer's block: the clock moves by this much a step
constexpr double kFrame = 1.0 / 60;

// 60 frames per second up to 0.5 s, then one frame standing still until 1 s, then 60 a second
// again up to 1.5 s; the pointer moves all the while. The clock moves only when the test steps
// it, so each step's pictures can be counted once its work is done.
class PreviewPlayingTest : public testing::Test {
protected:
    test::ScopedTempHome home;
    test::ManualMixer manual = test::makeManualMixer();
    std::shared_ptr<EditorState> state = EditorState::create();
    EditorPlayback playback;
    std::unique_ptr<PreviewView> view;
    std::vector<double> frameTimes;

    void SetUp() override
    {
        for (int i = 0; i < 30; ++i)
            frameTimes.push_back(i * kFrame);
        frameTimes.push_back(0.5);
        for (int i = 0; i < 30; ++i)
            frameTimes.push_back(1.0 + i * kFrame);
        test::FixtureMovieSpec spec;
        spec.fps = 60;
        spec.duration = 1.5;
        spec.container = QStringLiteral("mov");
        spec.frameTimes = frameTimes;
        const QString recording = test::fixtureMovie(spec);
        ASSERT_FALSE(recording.isEmpty());

        playback = attachEditorPlayback(state, manual.mixer);
        DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(recording)));
        DocumentRestore::set(state->screenWidth, 320);
        DocumentRestore::set(state->screenHeight, 240);
        DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, 20, 20), test::pointerSample(1.5, 300, 220)});
        state->applyRecordingInfo(QUrl::fromLocalFile(recording), MovieAsset::probe(recording));
        ASSERT_TRUE(waitUntil([&] { return playback.preview->isReady(); }, std::chrono::seconds(30)));
        view = std::make_unique<PreviewView>(state, [](const EditorState& s) -> std::optional<ExportInputs> {
            return makeEditorExportJob(s, AppSettings{}, std::nullopt);
        });
        view->resize(360, 300);
        view->show();
    }

    void TearDown() override
    {
        view.reset();
        state->teardown();
    }

    std::optional<PlayerFrame> frame() const { return state->player()->currentFrame(); }

    // The time of the recording's frame shown at `t`.
    double frameTimeAt(double t) const
    {
        double shown = 0;
        for (double f : frameTimes)
            if (f <= t + 1e-6)
                shown = f;
        return shown;
    }

    // Waits until the clock's step is published, the frame for the time is on show and every
    // picture asked for is on show; true when it is.
    bool settled()
    {
        const auto done = [&] {
            const double now = state->player()->currentTime();
            const auto shown = frame();
            return std::abs(state->currentSourceTime() - now) < 1e-6 && shown && std::abs(shown->time - frameTimeAt(now)) < 1e-3 &&
                   view->shownScreenFrameTime() == shown->time && view->shownSerial() == view->requestedSerial();
        };
        if (!waitUntil(done))
            return false;
        // A picture the step asked for goes out on the next turn of the event loop.
        test::drainEvents();
        return waitUntil(done);
    }

    struct Step {
        bool newFrame = false;
        std::uint64_t pictures = 0;
    };

    // One step of the clock, and the pictures asked for until its work is done.
    Step step()
    {
        const std::uint64_t before = view->requestedSerial();
        const double shownBefore = frame()->time;
        manual.output->advance(kStep);
        EXPECT_TRUE(settled()) << "at " << state->player()->currentTime();
        return {frame()->time != shownBefore, view->requestedSerial() - before};
    }
};

TEST_F(PreviewPlayingTest, eachFrameGoingOnShowIsDrawnOnceAndTheClockAloneOnlyWhereFramesStandStill)
{
    playback.preview->seek(0.1);
    ASSERT_TRUE(waitUntil([&] { return view->isUpToDate() && view->shownScreenFrameTime(); }));
    const std::uint64_t serial = frame()->serial;
    playback.preview->togglePlayback();
    ASSERT_TRUE(state->isPlaying());
    // Playing starts with a seek to the playhead, whose frame is on show already: it plays on from it.
    ASSERT_TRUE(settled());
    EXPECT_EQ(frame()->serial, serial);

    // Frames come: a picture for each new frame, none for a step of the clock between two.
    int newFrames = 0;
    while (state->player()->currentTime() < 0.4) {
        const Step s = step();
        SCOPED_TRACE(testing::Message() << "at " << state->player()->currentTime());
        EXPECT_EQ(s.pictures, s.newFrame ? 1u : 0u);
        newFrames += s.newFrame ? 1 : 0;
    }
    EXPECT_GE(newFrames, 15);

    // A frame standing still: the pointer still moves with each step of the clock, once the next
    // frame is overdue (the file's frame durations need not tell how long a frame stands).
    while (state->player()->currentTime() < 0.55)
        step();
    ASSERT_NEAR(frame()->time, 0.5, 1e-3);
    while (state->player()->currentTime() < 0.9) {
        const Step s = step();
        SCOPED_TRACE(testing::Message() << "at " << state->player()->currentTime());
        EXPECT_FALSE(s.newFrame);
        EXPECT_EQ(s.pictures, 1u);
    }

    // Paused, a step of the clock that waited for a frame is drawn.
    while (state->player()->currentTime() < 1.05)
        step();
    Step waited{true, 0};
    while (state->player()->currentTime() < 1.4 && (waited.newFrame || waited.pictures > 0))
        waited = step();
    ASSERT_FALSE(waited.newFrame || waited.pictures > 0);
    const std::uint64_t before = view->requestedSerial();
    playback.preview->togglePlayback();
    ASSERT_FALSE(state->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return view->isUpToDate(); }));
    EXPECT_GT(view->requestedSerial(), before);
}

} // namespace
} // namespace kelvara
