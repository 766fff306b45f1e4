#include "ui/preview/PreviewCanvasEditing.h"

#include "ui/preview/PreviewGeometry.h"

#include <cmath>

namespace kelvara {

namespace {

// The smallest side a resize leaves, as a share of the canvas.
constexpr double kMinimumSide = 0.02;

template <typename Payload>
void setCentre(Payload& payload, QPointF centre)
{
    payload.position = OverlayPosition::custom;
    payload.customX = centre.x();
    payload.customY = centre.y();
}

} // namespace

CanvasDragStart canvasDragStart(const TimelineItem& item, QRectF box)
{
    CanvasDragStart start;
    start.box = box;
    start.text = item.textOverlay();
    start.image = item.imageOverlay();
    start.video = item.videoOverlay();
    start.blur = item.blurRegion();
    start.focus = item.focusRegion();
    start.annotation = item.annotation();
    return start;
}

bool canvasResizable(const TimelineItem& item)
{
    switch (item.type()) {
    case TimelineItemType::blurRegion:
    case TimelineItemType::focusRegion:
    case TimelineItemType::imageOverlay:
    case TimelineItemType::videoOverlay:
        return true;
    default:
        return false;
    }
}

void applyCanvasDrag(TimelineItem& item, const CanvasDragStart& start, CanvasDragKind kind, QPointF delta,
                     BoxCorner corner)
{
    const bool picture = item.type() == TimelineItemType::imageOverlay || item.type() == TimelineItemType::videoOverlay;
    std::optional<double> keepShape;
    if (picture && start.box.height() > 0)
        keepShape = start.box.width() / start.box.height();
    const QRectF box = kind == CanvasDragKind::move ? movedInsideCanvas(start.box, delta)
                                                    : resizedInsideCanvas(start.box, delta, kMinimumSide, keepShape, corner);
    const QPointF travelled = box.topLeft() - start.box.topLeft();

    switch (item.type()) {
    case TimelineItemType::textOverlay:
        if (start.text)
            item.textOverlay.modify([&](std::optional<TextOverlayData>& v) {
                v = start.text;
                setCentre(*v, box.center());
            });
        break;
    case TimelineItemType::imageOverlay:
        if (start.image)
            item.imageOverlay.modify([&](std::optional<ImageOverlayData>& v) {
                v = start.image;
                setCentre(*v, box.center());
                v->size = box.width();
            });
        break;
    case TimelineItemType::videoOverlay:
        if (start.video)
            item.videoOverlay.modify([&](std::optional<VideoOverlayData>& v) {
                v = start.video;
                setCentre(*v, box.center());
                v->size = box.width();
            });
        break;
    case TimelineItemType::blurRegion:
        if (start.blur)
            item.blurRegion.modify([&](std::optional<BlurRegionData>& v) {
                v = start.blur;
                if (kind == CanvasDragKind::move) {
                    // A moving box moves as a whole: every keyframe by the same travel.
                    v->x += travelled.x();
                    v->y += travelled.y();
                    for (BlurKeyframe& k : v->keyframes) {
                        k.x += travelled.x();
                        k.y += travelled.y();
                    }
                } else {
                    v->x = box.x();
                    v->y = box.y();
                    v->width = box.width();
                    v->height = box.height();
                }
            });
        break;
    case TimelineItemType::focusRegion:
        if (start.focus)
            item.focusRegion.modify([&](std::optional<FocusRegionData>& v) {
                v = start.focus;
                v->x = box.x();
                v->y = box.y();
                v->width = box.width();
                v->height = box.height();
            });
        break;
    case TimelineItemType::annotation:
        if (start.annotation && kind == CanvasDragKind::move)
            item.annotation.modify([&](std::optional<AnnotationData>& v) {
                v = start.annotation;
                v->startX += travelled.x();
                v->startY += travelled.y();
                v->endX += travelled.x();
                v->endY += travelled.y();
            });
        break;
    default:
        break;
    }
}

} // namespace kelvara
