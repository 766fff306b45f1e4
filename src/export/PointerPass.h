#pragma once

// What lies over the finished canvas: the pointer (sized from the canvas height, leaning with its
// motion, pressed on clicks, fading when idle), the click ripple, and the overlay items visible at
// the edited time (text, annotations, spotlights, pictures and movie frames).

#include "export/ScreenLayerStep.h"
#include "render/FrameDescription.h"

#include <QImage>
#include <QSize>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kelvara {

// The pointer at `position` (canvas, y from the top), or nothing when the cursor is off, the
// sample holds no pointer data or is off the recorded screen, it is fully faded or lies more than
// 0.15 × canvas width off the canvas. `recordingTime` none: the footage is another file and its pointer is not ours to show.
std::optional<PointerDescription> makePointer(const ExportConfig& config, QSize canvas, const PointerSample& sample,
                                              QPointF position, std::span<const CursorEvent> events,
                                              std::optional<double> recordingTime);

// The ripple of the latest click of the last 0.4 s, placed by `mapClick` (fractions of the
// recording, y from the top, unlimited, to canvas pixels); none when that click lies off the
// recorded screen.
std::optional<RippleDescription> makeRipple(const ExportConfig& config, QSize canvas, std::span<const CursorEvent> events,
                                            std::optional<double> recordingTime, double screenWidth, double screenHeight,
                                            const std::function<QPointF(QPointF)>& mapClick);

// The items of `overlayItems` visible at te, in list order. `picture` gives an "Image" item's
// picture (null when it cannot be read); `movieFrames[i]` is the current frame of item i when it
// is a "Video" item (null when none).
std::vector<OverlayLayer> makeOverlayLayers(const std::vector<ExportOverlayItem>& items, double te, QSize canvas,
                                            const std::function<QImage(const QUrl&)>& picture,
                                            std::span<const QImage> movieFrames);

} // namespace kelvara
