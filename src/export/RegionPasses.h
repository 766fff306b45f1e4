#pragma once

// Which blur items cover which rectangles at an edited time: the content pass (on the recording's
// own pixels, so the patch follows zoom and tilt) and the canvas pass (on the finished canvas).

#include "model/ExportConfig.h"
#include "render/FrameDescription.h"

#include <QSizeF>

#include <optional>
#include <vector>

namespace kelvara {

// Visible and startTime ≤ te < startTime + duration.
bool isOverlayActive(const ExportOverlayItem& item, double te);

// min(fade-in, fade-out) over `animationDuration` (0.3 s when absent; no fade when not positive).
double overlayFade(const ExportOverlayItem& item, double te);

// An overlay's entrance or exit at te: the named animation of the ramp it is in (the entrance while
// fewer of its `animationDuration` seconds have passed since its start than are left to its end).
// Fades, slides and scales fade with the ramp; a slide travels a tenth of the canvas along its
// direction (into place on the way in, on out of place on the way out); a scale grows from half
// size on the way in and on to one and a half on the way out; a typewriter types its text in and
// out at an even rate without fading; "None" shows the item whole throughout.
struct OverlayMotion {
    double opacity = 1;
    double scale = 1;
    QPointF offset;              // canvas pixels
    std::optional<double> typed; // typewriter: the share of the text's characters shown
};
OverlayMotion overlayMotion(const ExportOverlayItem& item, double te, QSizeF canvas);

// The patches of the active "Blur" items of one pass for a picture of `pictureSize` pixels, in
// list order. Strengths are given for a 1920-pixel-wide picture and scale with its width.
std::vector<RegionEffect> blurRegionEffects(const std::vector<ExportOverlayItem>& items, double te, QSizeF pictureSize,
                                            bool contentSpace);

} // namespace kelvara
