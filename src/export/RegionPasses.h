#pragma once

// Which blur items cover which rectangles at an edited time: the content pass (on the recording's
// own pixels, so the patch follows zoom and tilt) and the canvas pass (on the finished canvas).

#include "model/ExportConfig.h"
#include "render/FrameDescription.h"

#include <QSizeF>

#include <vector>

namespace kelvara {

// Visible and startTime ≤ te < startTime + duration.
bool isOverlayActive(const ExportOverlayItem& item, double te);

// min(fade-in, fade-out) over `animationDuration` (0.3 s when absent; no fade when not positive).
double overlayFade(const ExportOverlayItem& item, double te);

// The patches of the active "Blur" items of one pass for a picture of `pictureSize` pixels, in
// list order. Strengths are given for a 1920-pixel-wide picture and scale with its width.
std::vector<RegionEffect> blurRegionEffects(const std::vector<ExportOverlayItem>& items, double te, QSizeF pictureSize,
                                            bool contentSpace);

} // namespace kelvara
