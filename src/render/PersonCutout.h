#pragma once

// The person cut out of a camera picture: how a webcam's background is removed, one way for the
// preview and the export.

#include "platform/segmentation/PersonSegmentation.h"

#include <QImage>
#include <QSizeF>
#include <QTransform>

#include <vector>

namespace kelvara {

// How the coarse person mask follows the picture's own edges: a guided filter's linear model on
// the mask's grid, alpha ≈ a · brightness + b, fitted once per camera frame and applied at whatever
// size the picture is drawn.
struct PersonMatte {
    int width = 0;
    int height = 0;
    std::vector<float> a;
    std::vector<float> b;
    bool isNull() const { return width < 1 || height < 1; }
};

// The matte of `picture` for its mask (a grid laid over the whole picture); empty when the mask is.
PersonMatte personMatte(const QImage& picture, const PersonMask& mask);

// Cuts the person out of `drawn` (Format_ARGB32_Premultiplied), a picture of `pictureSize` pixels
// already drawn: pixel (x, y) of it shows the picture at toPicture.map(x + 0.5, y + 0.5). The
// matte's model, interpolated there, is applied to the pixel's own brightness, then a soft
// threshold; the pixel is scaled by the result. Nothing changes when the matte is empty.
void applyPersonMatte(QImage& drawn, const PersonMatte& matte, QSizeF pictureSize, const QTransform& toPicture);

} // namespace kelvara
