#pragma once

// Blur, pixelate and black patches. Each patch is made from the picture as it stood before the
// pass (so overlapping patches each show their own effect of the original pixels), masked by its
// rounded rectangle, and then laid over the picture in order with its opacity.

#include "render/FrameDescription.h"
#include "render/RenderCache.h"

#include <QImage>
#include <QPainter>
#include <QPoint>

#include <vector>

namespace kelvara {

struct RegionPatch {
    QPoint origin;   // in the picture's pixels
    QImage image;    // masked, premultiplied
    double opacity = 1;
};

// The patches of `effects` for `picture`, each effect's rectangle, strength and corner radius
// multiplied by `scale` first (the canvas pass draws a description at another size). The masks of
// rounded corners are kept in `cache`.
std::vector<RegionPatch> makeRegionPatches(const QImage& picture, const std::vector<RegionEffect>& effects, RenderCache& cache,
                                           double scale = 1);

// Draws the patches with the painter's current transform, clip and opacity.
void drawRegionPatches(QPainter& painter, const std::vector<RegionPatch>& patches);

} // namespace kelvara
