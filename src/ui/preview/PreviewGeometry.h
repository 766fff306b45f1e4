#pragma once

// The preview's geometry as pure functions: where the canvas sits in the preview's area, where
// each overlay item lies on the canvas, and how a drag moves or resizes it inside the canvas; and
// when a step of the clock is drawn while the recording plays.

#include "model/ExportOverlayItem.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QTransform>

#include <array>
#include <optional>

namespace kelvara {

inline constexpr double kPreviewMargin = 8;
inline constexpr double kPreviewCanvasCornerRadius = 10;

// The canvas of width ÷ height `aspect` in an area of `area` points: inside an 8-point margin, the
// largest such rectangle within (W − 24) × (H − 12), centred. Empty when the area or the aspect
// is not a usable size.
QRectF previewCanvasRect(QSizeF area, double aspect);

// The four corners of `rect` outside quarter circles of `radius`: what a rounded clip of the
// rectangle leaves out. Small shapes, for painting over a picture copied without a clip.
QPainterPath canvasCorners(const QRectF& rect, double radius);

// Where a visible item lies on a canvas of `canvas` pixels; `pictureAspect` is an image's or a
// movie's width ÷ height, `textSize` the drawn size of a text's badge. None for items without a
// place on the canvas and for sizes that are not finite.
// A blur on the recording's own pixels moves with the zoom and has no fixed place on the canvas.
std::optional<QRectF> overlayItemBox(const ExportOverlayItem& item, double te, QSizeF canvas, double pictureAspect = 1,
                                     QSizeF textSize = {});

// A region on the recording's content as the picture shows it: `rect` (pixels of the recording's
// picture) with corners of `radius`, cut to `shown` (the part of the picture on the canvas), through
// `pictureToView` (zoom, framing and tilt included). Empty when none of it shows or a number is not
// finite.
QPainterPath contentRegionOutline(const QRectF& rect, double radius, const QRectF& shown,
                                  const QTransform& pictureToView);

// `box` (fractions of the canvas) moved by `delta`, kept inside the canvas as far as it fits.
QRectF movedInsideCanvas(const QRectF& box, QPointF delta);

// A corner of a box: the direction in which dragging it away from the box enlarges the box.
struct BoxCorner {
    int signX = 1; // −1: a left corner
    int signY = 1; // −1: a top corner
};

// `box` with one corner (the bottom-right one by default) moved by `delta` and the opposite corner
// kept, at least `minimum` on each side and inside the canvas. With `aspect` (width ÷ height of
// the canvas fractions) the shape is kept and the width decides.
QRectF resizedInsideCanvas(const QRectF& box, QPointF delta, double minimum, std::optional<double> aspect = {},
                           BoxCorner corner = {});

// The four corner handles of a box, `size` points square, centred on the corners: top-left,
// top-right, bottom-left, bottom-right.
struct CornerHandle {
    QRectF rect;
    BoxCorner corner;
};
std::array<CornerHandle, 4> cornerHandles(const QRectF& box, double size = 12);

// Where an annotation is taken by the pointer and its selection border drawn: the box its two
// points span (`points`, in points on screen) centred in a frame at least 24 points on each side,
// and wider than the box by twice the line width plus 12 when the line is thicker than 6 points,
// so a thin or level line can be grabbed near it. Empty for sizes that are not finite.
QRectF annotationHitFrame(const QRectF& points, double lineWidth);

// Whether a step of the playing clock at `now` waits for the recording's next frame, which will be
// drawn with the clock of its time, rather than be drawn with the frame on show (from `frameTime`
// for `frameDuration`; seconds of the player's composition of `duration`): it does while the next
// frame is due within two steps of a 60 Hz clock or late by no more than that. A still stretch
// (a long frame), the last frame, frames that stopped coming and unusable numbers draw the step.
bool clockWaitsForNextFrame(double frameTime, double frameDuration, double now, double duration);

// The pixel size the player converts the recording's frames to for a preview that shows its
// `source`-sized picture at `shownPixels`: twice that, so a zoomed picture stays sharp, even
// sides; but the source's own size whenever that would be more than half the source on either
// side (a conversion at the source's size costs several times less than a scaled one, and the
// preview halves a large picture itself). Empty when a size is not usable.
QSize previewPlayerOutputSize(QSizeF shownPixels, QSize source);

// The side of the film pictogram on a movie overlay that has no still picture: a quarter of the
// box's shorter side, at least 14 points.
double moviePlaceholderSymbolSide(QSizeF box);

} // namespace kelvara
