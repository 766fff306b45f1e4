#pragma once

// The drawing routine of each kind of layer. Each takes a painter on the frame's image whose
// transform is the identity, and `scale`, the device pixels per reference pixel.

#include "render/FrameDescription.h"
#include "render/RenderCache.h"

#include <QImage>
#include <QPainter>

namespace kelvara {

// The background at `deviceSize`, blurred when asked (the blur sees transparency past the edges).
QImage renderBackground(const BackgroundDescription& background, QSize deviceSize, double scale);
QByteArray backgroundCacheKey(const BackgroundDescription& background, QSize deviceSize, double scale);

// The tilted screen is warped straight into `target`, the painter's device.
void paintScreen(QPainter& painter, QImage& target, const ScreenLayer& screen, double scale, RenderCache& cache);
void paintBubble(QPainter& painter, const BubbleLayer& bubble, double scale, RenderCache& cache);
void paintPointer(QPainter& painter, const PointerDescription& pointer, double scale, RenderCache& cache);
void paintRipple(QImage& target, const RippleDescription& ripple, double scale);
void paintOverlay(QPainter& painter, const OverlayLayer& overlay, double scale, RenderCache& cache);

} // namespace kelvara
