#pragma once

// The canvas of an output frame: what lies under the screen (the export's background, black, or
// nothing), the order of the screen and the first webcam, and the second webcam on top.

#include "model/ExportConfig.h"
#include "render/FrameDescription.h"

#include <QImage>

#include <optional>

namespace kelvara {

// The export's background for a style: a two-colour gradient from the bottom-left corner to the
// top-right one, or the custom picture covering the canvas. `none`, and a custom style without a
// usable picture, give the dark gradient.
BackgroundDescription exportBackground(BackgroundStyle style, const QImage& customImage = {});

// The background of an export: the style's, or the editor's own solid colour or gradient stops
// when the configuration carries them (never under the `none` style, which stands for no
// background), blurred by `backgroundBlur` recorded pixels at `pixelsPerRecordedPixel`.
BackgroundDescription exportBackground(const ExportConfig& config, const QImage& customImage,
                                       double pixelsPerRecordedPixel);

// The background when it is needed this frame, else black when the canvas shows more than the
// bare recording, else nothing.
BackgroundDescription frameBase(bool backgroundNeeded, bool fitNeeded, const BackgroundDescription& background);

// Bottom to top: the screen under the first webcam (shadow, then picture) until the webcam is
// half way to full screen, above it from then on.
std::vector<CanvasLayer> stackFirstLayers(ScreenLayer screen, std::optional<BubbleLayer> firstWebcam,
                                          double firstProgress);

} // namespace kelvara
