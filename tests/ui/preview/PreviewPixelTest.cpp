#include "ui/preview/PreviewView.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "export/ExportFrameBuilder.h"
#include "export/ExportRender.h"
#include "export/ExportRenderSetup.h"
#include "export/ExportTimeline.h"
#include "model/AppSettings.h"
#include "model/TimelineItemWrite.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/player/AudioMixer.h"
#include "platform/player/Player.h"
#include "playback/EditorPlayback.h"
#include "render/FrameRenderer.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/PointerSamples.h"
#include "support/TempHome.h"
#include "ui/editor/EditorExport.h"

#include "PreviewPictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace kelvara {
namespace {

using test::waitUntil;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

std::optional<ExportInputs> editorInputs(const EditorState& state)
{
    AppSettings settings;
    return makeEditorExportJob(state, settings, std::nullopt);
}

using test::compare;
using test::Difference;
using test::frameAt;

// A 640 × 360 recording with a zoom, a tilt, a pointer that clicks, a webcam bubble, a text, an
// annotation, a soft blur and a pixelated one, playing through the editor's players into a
// preview whose canvas is half the export's width.
class PreviewPixelTest : public testing::Test {
protected:
    test::ScopedTempHome home;
    std::shared_ptr<EditorState> state = EditorState::create();
    EditorPlayback playback;
    std::unique_ptr<PreviewView> view;
    QString recording;

    void SetUp() override
    {
        test::FixtureMovieSpec screen;
        screen.width = kWidth;
        screen.height = kHeight;
        screen.duration = 3;
        recording = test::fixtureMovie(screen);
        test::FixtureMovieSpec camera;
        camera.width = 160;
        camera.height = 120;
        camera.duration = 3;
        const QString webcam = test::fixtureMovie(camera);
        ASSERT_FALSE(recording.isEmpty() || webcam.isEmpty());

        playback = attachEditorPlayback(state, AudioMixer::create(std::make_unique<NullAudioOutput>()));
        DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(recording)));
        DocumentRestore::set(state->screenWidth, kWidth);
        DocumentRestore::set(state->screenHeight, kHeight);
        DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{test::pointerSample(0, 100, 100), test::pointerSample(1.0, 300, 200),
                                                       test::pointerSample(1.1, 320, 200, true), test::pointerSample(3.0, 420, 260)});
        ZoomRegion zoom;
        zoom.startTime = 0;
        zoom.zoomInTime = 0.4;
        zoom.zoomOutTime = 2.6;
        zoom.endTime = 2.9;
        zoom.zoomLevel = 1.6;
        zoom.centerX = 0.5;
        zoom.centerY = 0.5;
        DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom});
        DocumentRestore::set(state->autoZoom, true);
        CameraTransform tilt;
        tilt.rotationY = 0.25;
        tilt.rotationX = 0.1;
        DocumentRestore::set(state->cameraTransform, tilt);
        DocumentRestore::set(state->cursorHighlight, true);
        state->applyRecordingInfo(QUrl::fromLocalFile(recording), MovieAsset::probe(recording));
        state->loadWebcamVideo(0, QUrl::fromLocalFile(webcam), 0);

        state->addTextOverlay();
        state->addAnnotation(AnnotationShape::rectangle);
        state->addBlurRegion();
        state->addBlurRegion();
        const auto& items = state->timelineItems();
        TimelineItemWrite::modify(items[3]->blurRegion, [](std::optional<BlurRegionData>& b) {
            b->style = BlurRegionData::BlurStyle::pixelate;
            b->x = 0.05;
            b->y = 0.6;
            b->width = 0.3;
            b->height = 0.3;
        });

        ASSERT_TRUE(waitUntil([&] { return playback.preview->isReady(); }, std::chrono::seconds(30)));
        view = std::make_unique<PreviewView>(state, editorInputs);
        // The canvas inside is 320 × 180: half the export's.
        view->resize(360, 220);
        view->show();
    }

    void TearDown() override
    {
        view.reset();
        state->teardown();
    }

    // The editor's zoom camera has stopped moving (a click ring may still be drawn).
    bool springAtRest() const
    {
        const PreviewCameraState& s = state->previewSpring();
        return std::abs(s.camVX) < 1e-4 && std::abs(s.camVY) < 1e-4 && std::abs(s.camZoomV) < 1e-4;
    }

    // Seeks and waits until the players, the model's animation and the preview have settled.
    void showAt(double t)
    {
        playback.preview->seek(t);
        ASSERT_TRUE(waitUntil(
            [&] {
                return frameAt(state->player(), state->currentSourceTime()) &&
                       frameAt(state->cameras()[0].player, state->currentSourceTime()) &&
                       springAtRest() && view->isUpToDate();
            },
            std::chrono::seconds(30)))
            << "screen " << frameAt(state->player(), state->currentSourceTime()) << " webcam "
            << frameAt(state->cameras()[0].player, state->currentSourceTime()) << " settled "
            << springAtRest() << " preview " << view->isUpToDate();
    }

    // The export's picture of the same moment: its own reading of the recording at full size, the
    // webcam's frame, drawn at the export's canvas.
    QImage exported(bool ownCamera = false)
    {
        const auto inputs = editorInputs(*state);
        EXPECT_TRUE(inputs.has_value());
        if (!inputs)
            return {};
        const ExportConfig& config = inputs->config;
        const ExportRenderSetup setup = makeExportRenderSetup(config, QSizeF(kWidth, kHeight), kWidth, kHeight,
                                                              QUrl::fromLocalFile(recording));
        EXPECT_EQ(setup.canvas, QSize(kWidth, kHeight));
        ExportFrameBuilder builder(config, setup, inputs->regions, inputs->cursorEvents,
                                   exportCursorMotion(inputs->bakedCursorMotion, config, inputs->cursorEvents, 3, kWidth,
                                                      kHeight));
        ExportFrameClock clock;
        clock.t = state->currentSourceTime();
        clock.te = state->currentTime();
        clock.outputTime = clock.te / ExportTimeline::exportSpeed(state->speed());
        ExportFrameMedia media;
        auto reader = VideoFrameReader::open(recording);
        EXPECT_TRUE(reader.hasValue());
        if (!reader)
            return {};
        EXPECT_TRUE((*reader)->seek(clock.t).hasValue());
        if (auto frame = (*reader)->nextFrame())
            media.screen = frame->image;
        const auto camera = state->cameras()[0].player->currentFrame();
        media.webcam1 = WebcamFrame{camera->image, QSizeF(camera->image.size()), true, {}};
        if (ownCamera)
            return FrameRenderer().render(builder.build(clock, media), setup.canvas);
        const ZoomFrame zoom{state->previewZoom(), state->previewCenterX(), state->previewCenterY()};
        return FrameRenderer().render(builder.build(clock, media, zoom), setup.canvas);
    }
};

TEST_F(PreviewPixelTest, thePreviewShowsWhatTheExportWritesScaledToItsSize)
{
    for (const double t : {0.2, 1.2, 2.0}) {
        SCOPED_TRACE(testing::Message() << "at " << t << " s");
        showAt(t);
        const QImage preview = view->picture();
        ASSERT_EQ(preview.size(), QSize(320, 180));
        const QImage reference = exported().scaled(preview.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const Difference d = compare(preview, reference);
        EXPECT_LT(d.mean, 1.0);
        EXPECT_LT(d.farShare, 0.02);
    }
}

TEST_F(PreviewPixelTest, aPausedPreviewFollowsAZoomDeletedAndBroughtBackByUndo)
{
    // Long after the click, so nothing else keeps the model's animation running.
    showAt(2.0);
    ASSERT_TRUE(waitUntil([&] { return playback.preview->previewMotionSettled(); }));
    const QImage zoomed = view->picture();
    ASSERT_GT(state->previewZoom(), 1.5);

    state->selectZoomRegion(0);
    state->deleteSelectedZoomRegion();
    ASSERT_TRUE(waitUntil([&] { return std::abs(state->previewZoom() - 1) < 1e-3 && springAtRest() && view->isUpToDate(); }));
    const Difference deleted = compare(view->picture(), zoomed);
    EXPECT_GT(deleted.farShare, 0.05) << "the deleted zoom is gone from the picture";

    state->undo();
    ASSERT_TRUE(waitUntil([&] { return state->previewZoom() > 1.55 && springAtRest() && view->isUpToDate(); }))
        << "the zoom brought back shows while paused; zoom " << state->previewZoom();
    const Difference back = compare(view->picture(), zoomed);
    EXPECT_LT(back.mean, 1.0);
    EXPECT_LT(back.farShare, 0.02);
}

TEST_F(PreviewPixelTest, aPausedPreviewShowsEveryEditAtOnce)
{
    const auto itemOf = [this](TimelineItemType type) {
        for (const auto& item : state->timelineItems())
            if (item->type() == type)
                return item;
        return std::shared_ptr<TimelineItem>();
    };
    const struct {
        const char* name;
        std::function<void()> edit;
    } edits[] = {
        {"text typed", [&] { TimelineItemWrite::modify(itemOf(TimelineItemType::textOverlay)->textOverlay, [](auto& t) { t->text = "Changed"; }); }},
        {"annotation recoloured",
         [&] { TimelineItemWrite::modify(itemOf(TimelineItemType::annotation)->annotation, [](auto& a) { a->color = Qt::green; }); }},
        {"blur hidden", [&] { TimelineItemWrite::set(itemOf(TimelineItemType::blurRegion)->isVisible, false); }},
        {"zoom level", [&] { state->setZoomRegionLevel(0, 2.5); }},
        {"padding", [&] { DocumentRestore::set(state->padding, 0.2); }},
        {"webcam moved", [&] { state->setCameraLook(0, &CameraTrack::position, WebcamPosition::topRight); }},
        {"tilt", [&] {
             CameraTransform t = state->cameraTransform();
             t.rotationY = -0.3;
             DocumentRestore::set(state->cameraTransform, t);
         }},
        {"speed", [&] { DocumentRestore::set(state->speed, 2); }},
        // Patches running past the picture's edges are cut to it before a pixel is read.
        {"blurs past the edges", [&] {
             const auto& items = state->timelineItems();
             TimelineItemWrite::set(items[2]->isVisible, true);
             TimelineItemWrite::modify(items[2]->blurRegion, [](std::optional<BlurRegionData>& b) {
                 b->x = -0.2;
                 b->y = 0.8;
                 b->width = 0.5;
                 b->height = 0.6;
                 b->isContentSpace = true;
             });
             TimelineItemWrite::modify(items[3]->blurRegion, [](std::optional<BlurRegionData>& b) {
                 b->x = 0.85;
                 b->y = -0.3;
                 b->width = 0.4;
                 b->height = 0.5;
             });
         }},
    };
    showAt(2.0);
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        const QImage before = view->picture();
        e.edit();
        ASSERT_TRUE(waitUntil([&] { return springAtRest() && view->isUpToDate() && frameAt(state->player(), state->currentSourceTime()); }));
        const QImage reference = exported().scaled(QSize(320, 180), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const Difference d = compare(view->picture(), reference);
        EXPECT_LT(d.mean, 1.0);
        EXPECT_LT(d.farShare, 0.02);
    }
}

TEST_F(PreviewPixelTest, thePausedPreviewAndTheExportsOwnCameraShowTheSameLook)
{
    // The export works its zoom out itself; the paused preview takes the editor's. Both must
    // show the same picture, off-centre zoom, blurred background and device frame included.
    const struct {
        const char* name;
        std::function<void()> look;
    } looks[] = {
        {"as set up", [] {}},
        {"off-centre zoom", [&] {
             auto regions = state->zoomRegions();
             regions[0].centerX = 0.3;
             regions[0].centerY = 0.68;
             DocumentRestore::set(state->zoomRegions, regions);
         }},
        {"blurred background", [&] { DocumentRestore::set(state->backgroundBlur, 25); }},
        {"laptop frame", [&] { DocumentRestore::set(state->deviceFrame, DeviceFrame::macbookPro16); }},
        {"reflection", [&] { DocumentRestore::set(state->showReflection, true); }},
        {"phone frame, glide", [&] {
             DocumentRestore::set(state->deviceFrame, DeviceFrame::iphone16);
             DocumentRestore::set(state->glideEnabled, true);
         }},
    };
    for (const auto& l : looks) {
        SCOPED_TRACE(l.name);
        l.look();
        for (const double t : {0.3, 1.2, 2.0}) {
            SCOPED_TRACE(testing::Message() << "at " << t << " s");
            showAt(t);
            const QImage reference = exported(true).scaled(QSize(320, 180), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const Difference d = compare(view->picture(), reference);
            std::printf("preview vs export, %s at %.1f s: mean %.2f levels, %.2f %% of pixels off\n", l.name, t, d.mean,
                        100 * d.farShare);
            EXPECT_LT(d.mean, 1.0);
            EXPECT_LT(d.farShare, 0.02);
        }
    }
}

} // namespace
} // namespace kelvara
