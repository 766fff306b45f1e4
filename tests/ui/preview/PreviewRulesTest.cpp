// The preview's rules apart from its widget: when a picture waits for a frame, what a paint puts
// in the canvas, when a press becomes a drag; and the opening's first paint, which never waits
// for the worker.

#include "ui/preview/PreviewInput.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "ui/preview/PreviewPainting.h"
#include "ui/preview/PreviewPictureWait.h"
#include "ui/preview/PreviewView.h"

#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/media/MovieAsset.h"
#include "platform/player/AudioMixer.h"
#include "playback/EditorPlayback.h"
#include "playback/PreviewPlayback.h"
#include "PreviewPictures.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "ui/common/Palette.h"
#include "ui/editor/EditorExport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara {
namespace {

using test::waitUntil;

TEST(PreviewRules, aPictureWaitsForTheScreensFrameOnlyWhileOneIsOnItsWay)
{
    using S = PlayerStatus;
    struct Case {
        const char* what;
        std::optional<PreviewPlayerState> player;
        std::optional<double> heldAt;
        bool holds;
    };
    const Case cases[] = {
        {"no player", std::nullopt, std::nullopt, false},
        {"loading, no frame yet", PreviewPlayerState{S::unknown, false, false, false}, std::nullopt, true},
        {"loading with a frame", PreviewPlayerState{S::unknown, true, false, false}, std::nullopt, false},
        {"seeking from the frame before", PreviewPlayerState{S::readyToPlay, true, false, true}, std::nullopt, true},
        {"seeking, held at this playhead", PreviewPlayerState{S::readyToPlay, true, false, true}, 1.0, true},
        {"seeking, the playhead moved on", PreviewPlayerState{S::readyToPlay, true, false, true}, 0.5, false},
        {"seeking over a nearby frame", PreviewPlayerState{S::readyToPlay, true, true, true}, std::nullopt, false},
        {"seeking without frames", PreviewPlayerState{S::readyToPlay, false, false, true}, std::nullopt, false},
        {"at rest", PreviewPlayerState{S::readyToPlay, true, false, false}, std::nullopt, false},
        {"failed", PreviewPlayerState{S::failed, false, false, true}, std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(previewHoldsForFrame(c.player, c.heldAt, 1.0), c.holds) << c.what;

    EXPECT_FALSE(previewPollWanted(true, false, false, false)) << "paused with nothing waiting";
    EXPECT_FALSE(previewPollWanted(false, true, true, true)) << "hidden";
    EXPECT_TRUE(previewPollWanted(true, true, false, false));
    EXPECT_TRUE(previewPollWanted(true, false, true, false));
    EXPECT_TRUE(previewPollWanted(true, false, false, true));
}

// The opening's wait takes the first request with the recording's frame, holds the canvas until
// that picture or a later one is delivered, and lets go at the limit.
TEST(PreviewRules, theFirstFrameWaitEndsWithItsPictureOrALaterOneOrTheLimit)
{
    FirstFrameWait wait;
    EXPECT_FALSE(wait.holdsCanvas());
    EXPECT_FALSE(wait.requested(1, true)) << "not armed";
    wait.arm();
    EXPECT_TRUE(wait.holdsCanvas()) << "armed: the canvas is held before the request";
    EXPECT_FALSE(wait.requested(2, false)) << "a picture without the recording's frame is not awaited";
    EXPECT_TRUE(wait.requested(3, true));
    EXPECT_FALSE(wait.requested(4, true)) << "only the first is awaited";
    EXPECT_EQ(wait.awaitedSerial(), 3u);
    EXPECT_FALSE(wait.delivered(2)) << "an older picture";
    EXPECT_TRUE(wait.holdsCanvas());
    EXPECT_TRUE(wait.delivered(4)) << "a later picture replaces the awaited one";
    EXPECT_FALSE(wait.holdsCanvas());

    wait.arm();
    EXPECT_TRUE(wait.requested(5, true));
    wait.stop();
    EXPECT_FALSE(wait.holdsCanvas()) << "the limit paints what there is";
    EXPECT_FALSE(wait.delivered(5));
}

TEST(PreviewRules, aPaintShowsAPictureOfTheCanvasSizeAndNeverBlackWhileTheFirstIsOnItsWay)
{
    const QRectF canvas(10, 10, 200, 100);
    const QSize pixels(400, 200);
    QImage fits(pixels, QImage::Format_ARGB32_Premultiplied);
    QImage other(QSize(300, 150), QImage::Format_ARGB32_Premultiplied);
    using F = PreviewCanvasFill;
    struct Case {
        const char* what;
        QRectF canvas;
        QImage picture;
        bool awaiting;
        F fill;
    };
    const Case cases[] = {
        {"no canvas", QRectF(), fits, false, F::nothing},
        {"fitting picture", canvas, fits, false, F::picture},
        {"fitting picture while awaiting", canvas, fits, true, F::picture},
        {"resize on its way", canvas, other, false, F::scaledPicture},
        {"nothing yet", canvas, QImage(), false, F::black},
        {"first picture on its way", canvas, QImage(), true, F::nothing},
        {"first picture on its way over an old one", canvas, other, true, F::nothing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(previewCanvasFill(c.canvas, pixels, c.picture, c.awaiting), c.fill) << c.what;
}

TEST(PreviewRules, aPressBecomesADragPastTheThresholdAndTheGizmosKeysPickItsGesture)
{
    EXPECT_FALSE(previewDragBegins({0, 0}));
    EXPECT_FALSE(previewDragBegins({2, 2})) << "a wobbling click";
    EXPECT_TRUE(previewDragBegins({3, 0}));
    EXPECT_TRUE(previewDragBegins({-2.5, -2.5}));
    EXPECT_EQ(previewGizmoModifier(Qt::NoModifier), GizmoModifier::none);
    EXPECT_EQ(previewGizmoModifier(Qt::ShiftModifier), GizmoModifier::shift);
    EXPECT_EQ(previewGizmoModifier(Qt::AltModifier), GizmoModifier::alt);
    EXPECT_EQ(previewGizmoModifier(Qt::ShiftModifier | Qt::AltModifier), GizmoModifier::shift);
    EXPECT_EQ(previewGizmoModifier(Qt::ControlModifier), GizmoModifier::none);
}

// An opening waits for its first picture of the recording's frame without the main thread
// waiting: a paint as soon as that picture is asked for returns at once with the canvas in the
// background's colour (not black), and the picture's delivery paints it.
TEST(PreviewRules, theOpeningsFirstPaintNeverWaitsForTheWorker)
{
    test::ScopedTempHome home;
    auto state = EditorState::create();
    auto playback = attachEditorPlayback(state, AudioMixer::create(std::make_unique<NullAudioOutput>()));
    test::FixtureMovieSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.duration = 2;
    const QString movie = test::fixtureMovie(spec);
    ASSERT_FALSE(movie.isEmpty());
    PlaybackRuntime::set(state->autoPlayOnReady, false);
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(movie)));
    DocumentRestore::set(state->screenWidth, spec.width);
    DocumentRestore::set(state->screenHeight, spec.height);
    state->applyRecordingInfo(QUrl::fromLocalFile(movie), MovieAsset::probe(movie));
    // As an editor opens: its preview's player is made before the window.
    ASSERT_TRUE(waitUntil([&] { return playback.preview->isReady(); }, std::chrono::seconds(60)));

    PreviewView view(state, [](const EditorState& s) -> std::optional<ExportInputs> {
        return makeEditorExportJob(s, AppSettings{}, std::nullopt);
    });
    view.resize(400, 260);
    view.waitForFirstScreenFrame();
    std::optional<QImage> paintedAtRequest;
    bool shownAtRequest = true;
    QObject::connect(&view, &PreviewView::screenFrameRequested, [&] {
        paintedAtRequest = view.grab().toImage();
        shownAtRequest = !view.picture().isNull();
    });
    view.show();
    ASSERT_TRUE(waitUntil([&] { return paintedAtRequest.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(shownAtRequest) << "the paint waited for the worker's picture";
    const QRectF canvas = view.canvasRect();
    ASSERT_FALSE(canvas.isEmpty());
    const auto centreOf = [&](const QImage& image) {
        return image.pixelColor((canvas.center() * image.devicePixelRatio()).toPoint());
    };
    EXPECT_EQ(centreOf(*paintedAtRequest).rgb(), palette::editorBackground().rgb())
        << "the canvas was painted " << qPrintable(centreOf(*paintedAtRequest).name()) << " before its picture";

    ASSERT_TRUE(waitUntil([&] { return view.showsScreenFrame(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(view.holdsCanvasForFirstFrame());
    const QImage painted = view.grab().toImage();
    const QImage& picture = view.picture();
    const double dpr = painted.devicePixelRatio();
    const QPoint at(int(std::lround(canvas.left() * dpr)), int(std::lround(canvas.top() * dpr)));
    const test::Difference d = test::compare(painted.copy(QRect(at, picture.size())), picture);
    EXPECT_LT(d.farShare, 0.02) << "the delivered picture is not painted";
    view.hide();
    state->teardown();
}

} // namespace
} // namespace kelvara
