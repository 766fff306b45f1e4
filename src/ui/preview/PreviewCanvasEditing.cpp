#include "ui/preview/PreviewCanvasEditing.h"

#include "ui/preview/PreviewGeometry.h"

#include <cmath>

namespace kelvara {

namespace {

// The smallest side a resize leaves, as a share of the canvas.
constexpr double kMinimumSide = 0.02;

// A picture or text placed at `centre`; what else the payload holds stays as it is now.
template <typename Payload>
void setCentre(Payload& payload, QPointF centre)
{
    payload.position = OverlayPosition::custom;
    payload.customX = centre.x();
    payload.customY = centre.y();
}

template <typename Payload>
void setBox(Payload& payload, const QRectF& box)
{
    payload.x = box.x();
    payload.y = box.y();
    payload.width = box.width();
    payload.height = box.height();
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

void applyCanvasDrag(TimelineItemContents& contents, TimelineItemType type, const CanvasDragStart& start,
                     CanvasDragKind kind, QPointF delta, BoxCorner corner)
{
    const bool picture = type == TimelineItemType::imageOverlay || type == TimelineItemType::videoOverlay;
    std::optional<double> keepShape;
    if (picture && start.box.height() > 0)
        keepShape = start.box.width() / start.box.height();
    const QRectF box = kind == CanvasDragKind::move ? movedInsideCanvas(start.box, delta)
                                                    : resizedInsideCanvas(start.box, delta, kMinimumSide, keepShape, corner);
    const QPointF travelled = box.topLeft() - start.box.topLeft();

    // Only the place changes: what a file's loading settles in the payload meanwhile is kept.
    switch (type) {
    case TimelineItemType::textOverlay:
        if (start.text && contents.textOverlay)
            setCentre(*contents.textOverlay, box.center());
        break;
    case TimelineItemType::imageOverlay:
        if (start.image && contents.imageOverlay) {
            setCentre(*contents.imageOverlay, box.center());
            contents.imageOverlay->size = box.width();
        }
        break;
    case TimelineItemType::videoOverlay:
        if (start.video && contents.videoOverlay) {
            setCentre(*contents.videoOverlay, box.center());
            contents.videoOverlay->size = box.width();
        }
        break;
    case TimelineItemType::blurRegion:
        if (start.blur && contents.blurRegion) {
            BlurRegionData& blur = *contents.blurRegion;
            if (kind == CanvasDragKind::move) {
                // A moving box moves as a whole: every keyframe by the same travel.
                blur.x = start.blur->x + travelled.x();
                blur.y = start.blur->y + travelled.y();
                blur.keyframes = start.blur->keyframes;
                for (BlurKeyframe& k : blur.keyframes) {
                    k.x += travelled.x();
                    k.y += travelled.y();
                }
            } else {
                setBox(blur, box);
            }
        }
        break;
    case TimelineItemType::focusRegion:
        if (start.focus && contents.focusRegion)
            setBox(*contents.focusRegion, box);
        break;
    case TimelineItemType::annotation:
        if (start.annotation && contents.annotation && kind == CanvasDragKind::move) {
            AnnotationData& a = *contents.annotation;
            a.startX = start.annotation->startX + travelled.x();
            a.startY = start.annotation->startY + travelled.y();
            a.endX = start.annotation->endX + travelled.x();
            a.endY = start.annotation->endY + travelled.y();
        }
        break;
    default:
        break;
    }
}

} // namespace kelvara
