#include "EditingFixture.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "support/PointerSamples.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace kelvara::test {
namespace {

ZoomRegion hold(double start, double end, double level, double cx, double cy)
{
    ZoomRegion r;
    r.startTime = start;
    r.zoomInTime = start + 0.3;
    r.zoomOutTime = end - 0.3;
    r.endTime = end;
    r.zoomLevel = level;
    r.centerX = cx;
    r.centerY = cy;
    return r;
}

class LivePreviewTest : public EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        loadRecording(30);
        DocumentRestore::set(state->screenWidth, 1000);
        DocumentRestore::set(state->screenHeight, 1000);
        DocumentRestore::set(state->cursorSmoothing, false); // raw samples: exact positions
    }
};

TEST_F(LivePreviewTest, AutoZoomOffShowsTheWholeFrameAndKeepsTheCamera)
{
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{hold(1, 5, 2, 0.3, 0.3)});
    state->updatePreviewZoom(3);
    EXPECT_NEAR(state->previewZoom(), 2, 1e-4);
    DocumentRestore::set(state->autoZoom, false);
    state->updatePreviewZoom(3.5);
    EXPECT_EQ(state->previewZoom(), 1);
    EXPECT_EQ(state->previewCenterX(), 0.5);
    EXPECT_NEAR(state->previewSpring().camZoom, 2, 1e-4);
}

// Automatic zoom turned off, or the last zoom deleted, while the camera moves: the view stands
// still, and nothing is left moving that would keep the frame clock running while paused.
TEST_F(LivePreviewTest, TheCameraComesToRestWhenTheZoomGoesWhileItMoves)
{
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "zoom deleted" : "automatic zoom off");
        DocumentRestore::set(state->autoZoom, true);
        DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{hold(1, 5, 2, 0.3, 0.3)});
        state->resetPreviewZoomMotion();
        state->updatePreviewZoom(1.1);
        state->updatePreviewZoom(1.15);
        ASSERT_GT(std::abs(state->previewSpring().camZoomV), 0.001) << "zooming in";
        if (deleted)
            DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
        else
            DocumentRestore::set(state->autoZoom, false);
        state->updatePreviewZoom(1.15);
        EXPECT_EQ(state->previewZoom(), 1);
        EXPECT_EQ(state->previewSpring().camZoomV, 0);
        EXPECT_EQ(state->previewSpring().camVX, 0);
        EXPECT_EQ(state->previewSpring().camVY, 0);
    }
}

TEST_F(LivePreviewTest, DirectModeFollowsThePointerInsideTheHold)
{
    DocumentRestore::set(state->zoomAnimated, false);
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{hold(1, 5, 2, 0.5, 0.5)});
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, 950, 500)});
    state->updatePreviewZoom(3);
    EXPECT_DOUBLE_EQ(state->previewCenterX(), 0.74);
    EXPECT_EQ(state->previewZoom(), 2);
}

TEST_F(LivePreviewTest, SeekThenPlaySettlesOnTheRegion)
{
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{hold(1, 8, 2, 0.4, 0.4)});
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, 400, 600)}); // pointer at (0.4, 0.4)
    state->resetPreviewZoomMotion();
    state->updatePreviewZoom(0.5); // before the region: zoom 1, lands at once
    EXPECT_EQ(state->previewZoom(), 1);
    for (int frame = 1; frame <= 300; ++frame)
        state->updatePreviewZoom(0.5 + frame / 60.0);
    EXPECT_NEAR(state->previewZoom(), 2, 1e-4);
    // The pointer lies inside the follow's dead band, so the camera stays where it arrived, with
    // the pointer in view.
    EXPECT_LE(std::abs(state->previewCenterX() - 0.4), 0.42 / 2);
    EXPECT_LE(std::abs(state->previewCenterY() - 0.4), 0.42 / 2);
    EXPECT_LE(std::abs(state->previewSpring().camZoomV), 0.001);
    EXPECT_LE(std::abs(state->previewSpring().camVX), 0.001);
}

TEST_F(LivePreviewTest, APausedPreviewShowsTheViewPlayingShowsAtTheSameTime)
{
    // An off-centre zoom with the pointer resting mid-screen, and a cut inside the zoom.
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{hold(1, 6, 2, 0.406, 0.576)});
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, 500, 500)});
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{2.5, 3.0}});
    for (const bool glide : {false, true}) {
        SCOPED_TRACE(glide ? "glide" : "no glide");
        DocumentRestore::set(state->glideEnabled, glide);
        state->resetPreviewZoomMotion();
        std::vector<std::pair<double, std::array<double, 3>>> played;
        for (int frame = 0; frame <= 5 * 60; ++frame) {
            const double source = state->sourceTimeOutsideCuts(state->sourceTimeFromEdited(frame / 60.0));
            state->updatePreviewZoom(source);
            if (frame % 20 == 0)
                played.push_back({source, {state->previewZoom(), state->previewCenterX(), state->previewCenterY()}});
        }
        for (const auto& [source, view] : played) {
            SCOPED_TRACE(source);
            state->resetPreviewZoomMotion();
            state->updatePreviewZoom(source);
            EXPECT_DOUBLE_EQ(state->previewZoom(), view[0]);
            EXPECT_DOUBLE_EQ(state->previewCenterX(), view[1]);
            EXPECT_DOUBLE_EQ(state->previewCenterY(), view[2]);
        }
        // Well into the hold the view is on the region's centre.
        state->updatePreviewZoom(2.2);
        EXPECT_NEAR(state->previewCenterX(), 0.406, 0.002);
        EXPECT_NEAR(state->previewCenterY(), 0.576, 0.002);
    }
}

TEST_F(LivePreviewTest, ClickRippleAndPressEffect)
{
    DocumentRestore::set(state->cursorHighlight, true);
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(9, 100, 100), test::pointerSample(10.0, 200, 800, true),
                                                   test::pointerSample(10.2, 600, 200, true), test::pointerSample(11, 700, 300)});
    state->updatePreviewCursor(10.1);
    EXPECT_NEAR(state->previewClickProgress(), 0.25, 1e-12);
    EXPECT_DOUBLE_EQ(state->previewClickX(), 0.2);
    EXPECT_DOUBLE_EQ(state->previewClickY(), 0.2);
    EXPECT_EQ(state->lastClickTimestamp(), 10.0);

    state->updatePreviewCursor(10.25); // the second click restarts the ripple at its own place
    EXPECT_EQ(state->lastClickTimestamp(), 10.2);
    EXPECT_DOUBLE_EQ(state->previewClickX(), 0.6);
    EXPECT_NEAR(state->previewClickProgress(), 0.125, 1e-9);

    state->updatePreviewCursor(10.7); // older than 0.4 s
    EXPECT_EQ(state->previewClickProgress(), 0);

    // Press effect over the first click alone.
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(10.0, 200, 800, true), test::pointerSample(12, 0, 0)});
    struct Case {
        double t, scale;
    };
    for (const Case c : {Case{9.99, 1}, Case{10.06, 0.925}, Case{10.12, 0.85}, Case{10.23, 0.925}, Case{10.34, 1}}) {
        state->updatePreviewCursor(c.t);
        EXPECT_NEAR(state->previewCursorClickScale(), c.scale, 1e-9) << c.t;
    }
}

// A player without a position reports a time that is not a number; no click is in range then.
TEST_F(LivePreviewTest, ATimeThatIsNotANumberShowsNoRippleOrPress)
{
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{}); // the track is the recording itself
    DocumentRestore::set(state->cursorHighlight, true);
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(1, 100, 100, true), test::pointerSample(2, 200, 200)});
    state->updatePreviewCursor(1.1);
    EXPECT_NEAR(state->previewClickProgress(), 0.25, 1e-9);
    EXPECT_LT(state->previewCursorClickScale(), 1);

    state->updatePreviewCursor(std::nan(""));
    EXPECT_EQ(state->previewClickProgress(), 0);
    EXPECT_EQ(state->previewCursorClickScale(), 1);
}

TEST_F(LivePreviewTest, PointerOffLeavesEverythingAsItWas)
{
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, 100, 100), test::pointerSample(1, 900, 900, true)});
    state->updatePreviewCursor(0);
    const double x = state->previewCursorX();
    DocumentRestore::set(state->cursorEnabled, false);
    DocumentRestore::set(state->cursorHighlight, true);
    state->updatePreviewCursor(1);
    EXPECT_EQ(state->previewCursorX(), x);
    EXPECT_EQ(state->previewClickProgress(), 0);
    EXPECT_EQ(state->previewCursorClickScale(), 1);
}

TEST_F(LivePreviewTest, AutoHideOpacity)
{
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, 1, 1)});
    PlaybackRuntime::set(state->currentSourceTime, 5);
    EXPECT_EQ(state->autoHideCursorOpacity(), 1); // switched off
    DocumentRestore::set(state->autoHideCursor, true);
    struct Case {
        double t, opacity;
    };
    for (const Case c : {Case{1.5, 1}, Case{1.6, 0.6}, Case{1.75, 0}, Case{5, 0}}) {
        PlaybackRuntime::set(state->currentSourceTime, c.t);
        EXPECT_NEAR(state->autoHideCursorOpacity(), c.opacity, 1e-9) << c.t;
    }
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{});
    EXPECT_EQ(state->autoHideCursorOpacity(), 1);
}

// The tracker samples a resting pointer many times a second: the pointer still hides, counted from
// when it came to rest or last clicked.
TEST_F(LivePreviewTest, AutoHideCountsFromTheLastMovementOrClick)
{
    DocumentRestore::set(state->cursorEvents, test::restingPointerSamples());
    DocumentRestore::set(state->autoHideCursor, true);
    for (const auto& c : test::restingPointerOpacities) {
        PlaybackRuntime::set(state->currentSourceTime, c.t);
        EXPECT_NEAR(state->autoHideCursorOpacity(), c.opacity, 1e-9) << c.t;
    }
}

// After a split and a move, the clip track plays recording 10–14 s first; the pointer, the clicks
// and the automatic zoom's centre must come from that footage, not from recording 0–4 s.
TEST_F(LivePreviewTest, PointerFollowsTheFootageAfterSplitAndMove)
{
    DocumentRestore::set(state->cursorHighlight, true);
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, 100, 900), test::pointerSample(1, 100, 900, true),
                                                   test::pointerSample(10, 800, 200), test::pointerSample(11, 800, 200, true),
                                                   test::pointerSample(14, 800, 200)});
    const QUrl recording = state->recordingURL().value();
    VideoClip later;
    later.sourceURL = recording;
    later.sourceStartTime = 10;
    later.sourceDuration = 4;
    VideoClip earlier;
    earlier.sourceURL = recording;
    earlier.sourceStartTime = 0;
    earlier.sourceDuration = 10;
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{later, earlier});

    state->updatePreviewCursor(1.1); // recording 11.1 s
    EXPECT_DOUBLE_EQ(state->previewCursorX(), 0.8);
    EXPECT_DOUBLE_EQ(state->previewCursorY(), 0.8);
    EXPECT_EQ(state->lastClickTimestamp(), 11);
    EXPECT_NEAR(state->previewClickProgress(), 0.25, 1e-9);

    state->updatePreviewCursor(5.0); // second clip: recording 1 s
    EXPECT_DOUBLE_EQ(state->previewCursorX(), 0.1);
    EXPECT_EQ(state->lastClickTimestamp(), 1);

    PlaybackRuntime::set(state->currentTime, 1.5);
    state->addZoomRegionAtPlayhead();
    ASSERT_EQ(state->zoomRegions().size(), 1u);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].centerX, 0.8);

    // A clip from another file: its pointer is hidden and no click shows.
    VideoClip other;
    other.sourceURL = QUrl::fromLocalFile(QStringLiteral("/elsewhere/b-roll.mov"));
    other.sourceDuration = 5;
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{other, earlier});
    PlaybackRuntime::set(state->currentSourceTime, 1.1);
    EXPECT_EQ(state->recordingTimeAt(1.1), std::nullopt);
    EXPECT_EQ(state->autoHideCursorOpacity(), 0);
    state->updatePreviewCursor(1.1);
    EXPECT_EQ(state->previewClickProgress(), 0);
    EXPECT_EQ(state->cursorFractionAtTime(1.1), std::nullopt);
    PlaybackRuntime::set(state->currentSourceTime, 6.1);
    EXPECT_EQ(state->autoHideCursorOpacity(), 1);
    EXPECT_DOUBLE_EQ(state->recordingTimeAt(6.1).value(), 1.1);
}

} // namespace
} // namespace kelvara::test
