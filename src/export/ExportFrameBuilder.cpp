#include "export/ExportFrameBuilder.h"

#include "editor/MediaFileReading.h"
#include "editor/RecordingTime.h"
#include "export/CanvasAssembly.h"
#include "export/ExportTimeline.h"
#include "export/PointerPass.h"
#include "export/RegionPasses.h"
#include "export/WebcamLayerStep.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

QImage readPicture(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    return readImageFile(url.toLocalFile()).value_or(QImage());
}

// The placement's source rectangle in the pixels of the frame actually delivered.
QRectF inFramePixels(const QRectF& rect, QSizeF source, QSize frame)
{
    if (source.isEmpty() || frame.isEmpty() || (frame.width() == source.width() && frame.height() == source.height()))
        return rect;
    const double sx = frame.width() / source.width();
    const double sy = frame.height() / source.height();
    return QRectF(rect.x() * sx, rect.y() * sy, rect.width() * sx, rect.height() * sy);
}

bool hasPicture(const WebcamFrame& w)
{
    return !w.image.isNull() && w.naturalSize.width() > 0 && w.naturalSize.height() > 0;
}

// Canvas pixels per pixel of the recording at zoom 1: the editor gives its shadow and blur
// lengths in recorded pixels.
double pixelsPerRecordedPixel(const ExportRenderSetup& setup)
{
    const double s = setup.source.width() > 0 ? setup.fitted.width() / setup.source.width() : 1.0;
    return std::isfinite(s) && s > 0 ? s : 1.0;
}

// Black at 0.6 × the opacity, softened by half the radius and dropped by 0.3 × the radius, as
// the editor's stage draws it.
std::optional<DropShadow> screenShadow(const ExportConfig& c, double scale)
{
    const double opacity = std::clamp(c.shadowOpacity * 0.6, 0.0, 1.0);
    const double radius = c.shadowRadius * scale;
    if (!(opacity > 0.001) || !(radius > 0) || !std::isfinite(radius))
        return std::nullopt;
    QColor colour(Qt::black);
    colour.setAlphaF(float(opacity));
    return DropShadow{colour, radius / 2, QPointF(0, 0.3 * radius)};
}

// The zoom camera maps edited to source time with the export's cuts and speed segments; times
// past the recording's end are never asked for, so any length beyond it maps alike.
constexpr double longestRecording = 1e7;

} // namespace

QSizeF screenPicturePixels(const ExportRenderSetup& setup, QSize screen)
{
    return screen.isEmpty() ? setup.source : QSizeF(screen);
}

double webcamMovieTime(double recordingTime, double startOffset)
{
    return std::max(0.0, recordingTime - std::max(0.0, startOffset));
}

ExportFrameBuilder::ExportFrameBuilder(ExportConfig config, ExportRenderSetup setup, std::vector<ZoomRegion> zoomRegions,
                                       std::vector<CursorEvent> cursorEvents,
                                       std::optional<BakedCursorMotion> cursorMotion)
    : m_config(std::move(config)),
      m_setup(std::move(setup)),
      m_zoomRegions(std::move(zoomRegions)),
      m_events(std::move(cursorEvents)),
      m_motion(std::move(cursorMotion))
{
    QImage custom;
    if (m_config.background == BackgroundStyle::customImage && m_config.backgroundImageURL)
        custom = readPicture(*m_config.backgroundImageURL);
    m_background = exportBackground(m_config, custom, pixelsPerRecordedPixel(m_setup));
}

std::optional<double> ExportFrameBuilder::recordingTime(double t) const
{
    return recordingTimeAtClipPosition(m_config.videoClips, m_setup.recordingURL, t);
}

QImage ExportFrameBuilder::picture(const QUrl& url) const
{
    auto it = m_pictures.find(url);
    if (it == m_pictures.end())
        it = m_pictures.insert(url, readPicture(url));
    return it.value();
}

PointerSample ExportFrameBuilder::pointerAt(double t) const
{
    return samplePointer(m_config.cursorSmoothing, m_motion, m_events, recordingTime(t), m_setup.screenWidth,
                         m_setup.screenHeight);
}

ZoomFrame ExportFrameBuilder::zoomAt(double te)
{
    if (!m_zoomCamera.path)
        m_zoomCamera.path = std::make_unique<ZoomCameraPath>(exportZoomCameraModel(
            m_config, m_zoomRegions,
            [map = ExportTimeline(longestRecording, m_config).timeMap()](double edited) {
                return map.sourceTimeFromEdited(edited);
            },
            [this](double t) { return pointerAt(t); }));
    return zoomFrame(m_zoomCamera.path->at(te));
}

FrameDescription ExportFrameBuilder::build(const ExportFrameClock& clock, const ExportFrameMedia& media)
{
    return build(clock, media, zoomAt(clock.te));
}

FrameDescription ExportFrameBuilder::build(const ExportFrameClock& clock, const ExportFrameMedia& media,
                                           const ZoomFrame& zoom) const
{
    const ExportConfig& c = m_config;
    const QSize canvas = m_setup.canvas;
    const std::optional<double> rt = recordingTime(clock.t);
    const PointerSample pointer = pointerAt(clock.t);
    const BubblePlacement bubble = placeFirstBubble(c, m_setup, clock.t, zoom.zoom, media.webcam1.naturalSize,
                                                    c.webcamEnabled && media.webcam1.inUse);
    const CameraTransform camera = exportCameraTransform(!c.cameraRegions.empty(), c, clock.t);
    const ScreenPlacement placement = placeScreen(c, m_setup, zoom, bubble, camera);

    FrameDescription frame;
    frame.size = QSizeF(canvas);
    frame.background = frameBase(bubble.backgroundNeeded, m_setup.fitNeeded, m_background);

    const QSize screenSize = media.screen.isNull() ? media.laterScreenSize : media.screen.size();
    const QSizeF framePixels = screenPicturePixels(m_setup, screenSize);
    ScreenLayer screen = makeScreenLayer(placement, media.screen,
                                         blurRegionEffects(c.overlayItems, clock.te, framePixels, true));
    screen.sourceRect = inFramePixels(screen.sourceRect, m_setup.source, screenSize);
    const double scale = pixelsPerRecordedPixel(m_setup);
    screen.shadow = screenShadow(c, scale);
    screen.deviceFrame = c.deviceFrame;
    screen.deviceReflection = c.showReflection;
    if (c.deviceFrame == DeviceFrame::none && c.insetPadding > 0 && std::isfinite(c.insetPadding))
        screen.inset = c.insetPadding * m_setup.fitted.width();

    const WebcamLook firstLook = firstWebcamLook(c);
    std::optional<BubbleLayer> first;
    if (c.webcamEnabled && hasPicture(media.webcam1)) {
        first = makeBubbleLayer(firstLook, media.webcam1.image, bubble.size, bubble.centre, bubble.radius,
                                bubble.progress, bubble.visibleScreen, canvas, clock.outputTime);
        attachPersonMask(*first, firstLook.backgroundRemoval, m_personMasks[0], clock.t, media.webcam1.upcoming);
    }
    frame.layers = stackFirstLayers(std::move(screen), std::move(first), bubble.progress);

    if (c.camera2 && hasPicture(media.webcam2)) {
        const WebcamLook look = secondWebcamLook(*c.camera2);
        const QSizeF size = bubbleSize(look, canvas, media.webcam2.naturalSize);
        const QPointF centre = secondBubbleCentre(look, size, firstLook, bubble.size,
                                                  media.webcam1.inUse && c.webcamEnabled, canvas);
        const double progress = webcamFullscreenProgress(c.camera2->fullscreenRegions, clock.t);
        BubbleLayer layer = makeBubbleLayer(look, media.webcam2.image, size, centre, bubbleRadius(look.roundness, size),
                                            progress, bubble.visibleScreen, canvas, clock.outputTime);
        attachPersonMask(layer, look.backgroundRemoval, m_personMasks[1], clock.t, media.webcam2.upcoming);
        frame.layers.emplace_back(std::move(layer));
    }

    frame.canvasEffects = blurRegionEffects(c.overlayItems, clock.te, QSizeF(canvas), false);

    const auto map = [&](QPointF p) { return mapRecordingPoint(placement, m_setup, p); };
    frame.pointer = makePointer(c, canvas, pointer, map(QPointF(pointer.x, pointer.y)), m_events, rt);
    frame.ripple = makeRipple(c, canvas, m_events, rt, m_setup.screenWidth, m_setup.screenHeight, map);
    frame.overlays = makeOverlayLayers(
        c.overlayItems, clock.te, canvas, [this](const QUrl& url) { return picture(url); }, media.overlayFrames);
    return frame;
}

} // namespace kelvara
