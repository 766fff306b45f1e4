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

// The tilted screen is warped straight into `target`, the painter's device; its shadow is drawn
// first unless `withShadow` is false (it is then already there).
void paintScreen(QPainter& painter, QImage& target, const ScreenLayer& screen, double scale, RenderCache& cache,
                 bool withShadow = true);
// The screen's shadow alone, and a key naming everything it is drawn from (empty: no shadow).
void paintScreenShadow(QPainter& painter, const ScreenLayer& screen, double scale);
QByteArray screenShadowKey(const ScreenLayer& screen, double scale);
void paintBubble(QPainter& painter, const BubbleLayer& bubble, double scale, RenderCache& cache);
void paintPointer(QPainter& painter, const PointerDescription& pointer, double scale, RenderCache& cache);
void paintRipple(QImage& target, const RippleDescription& ripple, double scale);
void paintOverlay(QPainter& painter, const OverlayLayer& overlay, double scale, RenderCache& cache);

} // namespace kelvara
