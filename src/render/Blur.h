#pragma once

// Our own separable blur and pixelation on sub-rectangles of premultiplied ARGB32 pictures. Large
// radii are blurred on a reduced grid (three box passes approximate the Gaussian), so the cost
// follows the area, not the radius.

#include <QImage>
#include <QPointF>
#include <QRect>

namespace kelvara {

// `area` of `source` (it may reach past the picture) blurred with a Gaussian of `sigma` pixels, the
// picture's edge pixels repeated outward. The result is `area`-sized, Format_ARGB32_Premultiplied.
QImage blurredArea(const QImage& source, QRect area, double sigma);

// `area` of `source` in square cells of `cellSize` pixels laid out so that one cell is centred on
// `gridCentre`; each cell shows the mean of the picture's pixels under it.
QImage pixelatedArea(const QImage& source, QRect area, double cellSize, QPointF gridCentre);

// `image` blurred with transparency around it: the result is larger by `marginAdded` on every
// side (about three sigmas; very wide blurs are limited to the picture's own size).
QImage blurredWithMargin(const QImage& image, double sigma);
int shadowMargin(double sigma);
inline int marginAdded(const QImage& image, const QImage& blurred)
{
    return (blurred.width() - image.width()) / 2;
}

} // namespace kelvara
