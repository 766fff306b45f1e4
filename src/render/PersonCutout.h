#pragma once

// The person cut out of a camera picture: the one routine that removes a webcam's background, for
// the preview and the export alike.

#include "platform/segmentation/PersonSegmentation.h"

#include <QImage>

namespace kelvara {

// `picture` with its alpha taken from `mask` (a grid laid over the whole picture). The coarse mask
// is brought to the picture's size along the picture's own edges: a guided filter on the mask's
// grid, whose coefficients are interpolated and applied to the picture's brightness at full size,
// then a soft threshold. Format_ARGB32_Premultiplied; the picture as it is, opaque, when the mask
// is empty.
QImage cutOutPerson(const QImage& picture, const PersonMask& mask);

} // namespace kelvara
