#pragma once

// What a drag on the canvas does to an item: the item's place at the start of the drag, and the
// item moved or resized from there by the pointer's travel, kept inside the canvas. The view
// writes it through the model's `updateItem` and opens one undo gesture per drag around the calls.

#include "model/TimelineItem.h"
#include "ui/preview/PreviewGeometry.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace kelvara {

enum class CanvasDragKind { move, resize };

struct CanvasDragStart {
    QRectF box;   // fractions of the canvas
    std::optional<TextOverlayData> text;
    std::optional<ImageOverlayData> image;
    std::optional<VideoOverlayData> video;
    std::optional<BlurRegionData> blur;
    std::optional<FocusRegionData> focus;
    std::optional<AnnotationData> annotation;
};

CanvasDragStart canvasDragStart(const TimelineItem& item, QRectF box);

// Whether the item's size can be dragged on the canvas (blur, spotlight, image and movie).
bool canvasResizable(const TimelineItem& item);

// Sets the place of an item of kind `type` in its `contents` from `start` and the travel `delta`
// (fractions of the canvas); a resize moves `corner` and keeps the opposite one; pictures keep
// their shape.
void applyCanvasDrag(TimelineItemContents& contents, TimelineItemType type, const CanvasDragStart& start,
                     CanvasDragKind kind, QPointF delta, BoxCorner corner = {});

} // namespace kelvara
