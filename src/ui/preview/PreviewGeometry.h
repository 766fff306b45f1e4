#pragma once

// The preview's geometry as pure functions: where the canvas sits in the preview's area, where
// each overlay item lies on the canvas, and how a drag moves or resizes it inside the canvas.

#include "model/ExportOverlayItem.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace kelvara {

inline constexpr double kPreviewMargin = 8;
inline constexpr double kPreviewCanvasCornerRadius = 10;

// The canvas of width ÷ height `aspect` in an area of `area` points: inside an 8-point margin, the
// largest such rectangle within (W − 24) × (H − 12), centred. Empty when the area or the aspect
// is not a usable size.
QRectF previewCanvasRect(QSizeF area, double aspect);

// Where a visible item lies on a canvas of `canvas` pixels; `pictureAspect` is an image's or a
// movie's width ÷ height, `textSize` the drawn size of a text's badge. None for items without a
// place on the canvas and for sizes that are not finite.
// A blur on the recording's own pixels moves with the zoom and has no fixed place on the canvas.
std::optional<QRectF> overlayItemBox(const ExportOverlayItem& item, double te, QSizeF canvas, double pictureAspect = 1,
                                     QSizeF textSize = {});

// `box` (fractions of the canvas) moved by `delta`, kept inside the canvas as far as it fits.
QRectF movedInsideCanvas(const QRectF& box, QPointF delta);

// `box` with its bottom-right corner moved by `delta`, at least `minimum` on each side and
// inside the canvas. With `aspect` (width ÷ height of the canvas fractions) the shape is kept and
// the width decides.
QRectF resizedInsideCanvas(const QRectF& box, QPointF delta, double minimum, std::optional<double> aspect = {});

// The handle of the bottom-right corner of a box, `size` points square, centred on the corner.
QRectF resizeHandleRect(const QRectF& box, double size = 10);

} // namespace kelvara
