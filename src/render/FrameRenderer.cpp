#include "render/FrameRenderer.h"

#include "render/Painters.h"
#include "render/RegionEffects.h"

#include <QPainter>

#include <cstring>

namespace kelvara {

FrameRenderer::FrameRenderer(std::shared_ptr<RenderCache> cache) : m_cache(std::move(cache)) {}

QImage FrameRenderer::render(const FrameDescription& frame, QSize size) const
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    draw(frame, image);
    return image;
}

void FrameRenderer::draw(const FrameDescription& frame, QImage& target) const
{
    if (target.isNull())
        return;
    if (target.format() != QImage::Format_ARGB32_Premultiplied)
        target = target.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double scale = frame.size.width() > 0 ? target.width() / frame.size.width() : 1.0;

    // The base: a copy of the cached background, row by row into the target's own memory.
    if (frame.background.kind == BackgroundDescription::Kind::clear) {
        target.fill(Qt::transparent);
    } else {
        const QImage base = m_cache->image(backgroundCacheKey(frame.background, target.size(), scale),
                                           [&] { return renderBackground(frame.background, target.size(), scale); });
        const auto rowBytes = static_cast<std::size_t>(target.width()) * 4;
        for (int y = 0; y < target.height(); ++y)
            std::memcpy(target.scanLine(y), base.constScanLine(y), rowBytes);
    }

    {
        QPainter painter(&target);
        for (const CanvasLayer& layer : frame.layers) {
            if (const auto* screen = std::get_if<ScreenLayer>(&layer))
                paintScreen(painter, target, *screen, scale);
            else
                paintBubble(painter, std::get<BubbleLayer>(layer), scale, *m_cache);
        }
    }
    if (!frame.canvasEffects.empty()) {
        // Every patch is taken from the canvas as it is before the first one is laid down.
        const auto patches = makeRegionPatches(target, frame.canvasEffects, scale);
        QPainter painter(&target);
        drawRegionPatches(painter, patches);
    }
    QPainter painter(&target);
    if (frame.pointer)
        paintPointer(painter, *frame.pointer, scale, *m_cache);
    if (frame.ripple)
        paintRipple(painter, *frame.ripple, scale);
    for (const OverlayLayer& overlay : frame.overlays)
        paintOverlay(painter, overlay, scale, *m_cache);
}

} // namespace kelvara
