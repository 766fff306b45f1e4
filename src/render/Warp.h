#pragma once

// Our own projective picture warp for the tilted screen and the camera bubble: one pass over the
// covered rows that samples the picture bilinearly (edges repeated), cuts it to a rounded
// rectangle with anti-aliased edges and lays it over the target. A picture shown reduced two times
// or more is first halved (its shown part, as often as that holds), so every pixel of it counts.
// QPainter's general projective path is several times slower.

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QTransform>

namespace kelvara {

// Draws the part `shape` of `picture` (a rectangle in the picture's pixels, its corners rounded by
// `radius` picture pixels) mapped by `pictureToTarget` into `target`, source-over, within `clip`.
// Both images are Format_ARGB32_Premultiplied. Nothing is drawn when the map cannot be inverted.
void warpPicture(QImage& target, const QImage& picture, const QRectF& shape, double radius,
                 const QTransform& pictureToTarget, QRect clip);

} // namespace kelvara
