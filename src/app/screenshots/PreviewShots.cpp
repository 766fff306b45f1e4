// The editor's live preview at three moments of a sample project: zoomed in with the camera
// tilted and its gizmo shown, with its overlays (a blur selected, a movie and a callout still
// without pictures) and with the webcam full screen.

#include "app/screenshots/ShotSupport.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItemWrite.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieWriter.h"
#include "platform/player/Player.h"
#include "playback/EditorPlayback.h"
#include "playback/PreviewPlayback.h"
#include "support/PointerSamples.h"
#include "ui/editor/EditorWindow.h"
#include "ui/preview/PreviewView.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>

#include <cmath>
#include <functional>

namespace kelvara::shots {
namespace {

constexpr double kLength = 4.0;
// Few frames: the sample is written at every run of the screenshots, under a sanitizer too.
constexpr int kFps = 10;

// A desktop with a document window whose highlighted line moves down, frame by frame.
QImage desktopFrame(int index, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(40, 70, 110));
    sky.setColorAt(1, QColor(90, 50, 100));
    p.fillRect(image.rect(), sky);
    const QRectF window(size.width() * 0.12, size.height() * 0.1, size.width() * 0.7, size.height() * 0.75);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(245, 245, 248));
    p.drawRoundedRect(window, 10, 10);
    p.setBrush(QColor(220, 222, 228));
    p.drawRoundedRect(QRectF(window.left(), window.top(), window.width(), 36), 10, 10);
    p.fillRect(QRectF(window.left(), window.top() + 26, window.width(), 10), QColor(220, 222, 228));
    const QColor lights[] = {QColor(235, 95, 85), QColor(240, 190, 70), QColor(100, 200, 100)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lights[i]);
        p.drawEllipse(QPointF(window.left() + 20 + i * 20, window.top() + 18), 6, 6);
    }
    const int highlighted = (index / 4) % 10;
    for (int line = 0; line < 10; ++line) {
        const QRectF row(window.left() + 30, window.top() + 60 + line * 34, window.width() * (0.5 + 0.04 * (line % 5)), 16);
        if (line == highlighted)
            p.fillRect(row.adjusted(-8, -8, 8, 8), QColor(255, 230, 120));
        p.fillRect(row, QColor(120, 125, 140));
    }
    return image;
}

// A person-like figure on a studio backdrop.
QImage webcamFrame(int index, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(image.rect(), QColor(70, 90, 105));
    const double sway = 6 * std::sin(index / 3.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(50, 60, 80));
    p.drawEllipse(QPointF(size.width() / 2.0 + sway, size.height() * 1.05), size.width() * 0.38, size.height() * 0.4);
    p.setBrush(QColor(225, 180, 150));
    p.drawEllipse(QPointF(size.width() / 2.0 + sway, size.height() * 0.45), size.width() * 0.17, size.height() * 0.24);
    return image;
}

bool writeMovie(const QString& path, QSize size, const std::function<QImage(int, QSize)>& frame)
{
    MovieWriterSettings settings;
    settings.path = path;
    settings.width = size.width();
    settings.height = size.height();
    settings.expectedFrameRate = kFps;
    auto writer = MovieWriter::create(settings);
    if (!writer)
        return false;
    for (int i = 0; i < int(kLength * kFps); ++i)
        if (!(*writer)->appendVideoFrame(frame(i, size), double(i) / kFps))
            return false;
    return bool((*writer)->finish());
}

bool waitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(60'000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool previewPage(const ShotContext& context)
{
    const QString folder = QDir(context.home).filePath(QStringLiteral("preview-sample"));
    QDir().mkpath(folder);
    const QString screen = QDir(folder).filePath(QStringLiteral("screen.mp4"));
    const QString camera = QDir(folder).filePath(QStringLiteral("camera.mp4"));
    if (!writeMovie(screen, QSize(1280, 720), desktopFrame) || !writeMovie(camera, QSize(320, 240), webcamFrame))
        return false;

    auto state = EditorState::create();
    EditorPlayback playback = attachEditorPlayback(state);
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(screen)));
    DocumentRestore::set(state->screenWidth, 1280);
    DocumentRestore::set(state->screenHeight, 720);
    DocumentRestore::set(state->cursorEvents,
                         std::vector<CursorEvent>{test::pointerSample(0, 400, 300), test::pointerSample(0.9, 560, 330, true),
                                                  test::pointerSample(2.0, 700, 420), test::pointerSample(4.0, 760, 460)});
    ZoomRegion zoom;
    zoom.startTime = 0.1;
    zoom.zoomInTime = 0.5;
    zoom.zoomOutTime = 1.6;
    zoom.endTime = 2.0;
    zoom.zoomLevel = 1.8;
    zoom.centerX = 0.45;
    zoom.centerY = 0.45;
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom});
    CameraTransform tilt;
    tilt.rotationY = 0.22;
    tilt.rotationX = 0.08;
    DocumentRestore::set(state->cameraTransform, tilt);
    DocumentRestore::set(state->cursorHighlight, true);
    state->applyRecordingInfo(QUrl::fromLocalFile(screen), MovieAsset::probe(screen));
    state->loadWebcamVideo(0, QUrl::fromLocalFile(camera), 0);
    state->setCameraLook(0, &CameraTrack::borderWidth, 3);
    state->setCameraLook(0, &CameraTrack::borderOpacity, 0.8);
    WebcamFullscreenRegion full;
    full.startTime = 3.0;
    full.expandTime = 3.3;
    full.collapseTime = 3.9;
    full.endTime = 4.0;
    DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = {full}; });

    // The overlays of the second moment.
    PlaybackRuntime::set(state->currentSourceTime, 2.2);
    PlaybackRuntime::set(state->currentTime, 2.2);
    state->addTextOverlay();
    TimelineItemWrite::modify(state->timelineItems().back()->textOverlay, [](std::optional<TextOverlayData>& t) { t->text = "Quarterly review"; });
    state->addAnnotation(AnnotationShape::arrow);
    TimelineItemWrite::modify(state->timelineItems().back()->annotation, [](std::optional<AnnotationData>& a) {
        a->startX = 0.75;
        a->startY = 0.2;
        a->endX = 0.55;
        a->endY = 0.4;
        a->lineWidth = 6;
    });
    state->addBlurRegion();
    TimelineItemWrite::modify(state->timelineItems().back()->blurRegion, [](std::optional<BlurRegionData>& b) {
        b->x = 0.2;
        b->y = 0.55;
        b->width = 0.35;
        b->height = 0.15;
    });
    const QUuid blur = state->timelineItems().back()->id();
    // A movie that cannot be read and a callout not yet written show their placeholders.
    state->addVideoOverlay(QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("missing.mov"))), 2.2, 1);
    TimelineItemWrite::modify(state->timelineItems().back()->videoOverlay, [](std::optional<VideoOverlayData>& v) {
        v->position = OverlayPosition::custom;
        v->customX = 0.8;
        v->customY = 0.72;
        v->size = 0.22;
    });
    state->addAnnotation(AnnotationShape::callout);
    TimelineItemWrite::modify(state->timelineItems().back()->annotation, [](std::optional<AnnotationData>& a) {
        a->calloutText.clear();
        a->startX = a->endX = 0.3;
        a->startY = a->endY = 0.25;
    });
    for (const auto& item : state->timelineItems())
        TimelineItemWrite::set(item->duration, 0.8);

    if (!waitFor([&] { return playback.preview->isReady(); }))
        return false;
    EditorWindow editor(playback);
    editor.resize(1280, 800);
    editor.show();
    auto* preview = qobject_cast<PreviewView*>(editor.previewArea());
    if (!preview)
        return false;

    const struct {
        double time;
        bool selectBlur;
        bool gizmo;
        const char* file;
    } moments[] = {
        {1.0, false, true, "preview-zoomed-tilted.png"},
        {2.5, true, false, "preview-overlays-selected.png"},
        {3.5, false, false, "preview-webcam-full-screen.png"},
    };
    bool ok = true;
    for (const auto& m : moments) {
        playback.preview->seek(m.time);
        if (m.selectBlur)
            state->selectItem(blur);
        else
            state->clearSelection();
        DocumentRestore::set(state->showCameraGizmo, m.gizmo);
        const bool shown = waitFor([&] {
            const auto frame = state->player() ? state->player()->currentFrame() : std::nullopt;
            return frame && std::abs(frame->time - state->currentSourceTime()) < 0.05 &&
                   std::abs(state->previewSpring().camZoomV) < 1e-4 && std::abs(state->previewSpring().camVX) < 1e-4 &&
                   std::abs(state->previewSpring().camVY) < 1e-4 && preview->isUpToDate();
        });
        settle(&editor);
        ok &= shown && save(context, editor.grab(), QString::fromLatin1(m.file));
    }
    editor.closeNow();
    state->teardown();
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("preview", previewPage);

} // namespace kelvara::shots
