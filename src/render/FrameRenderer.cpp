#include "render/FrameRenderer.h"

#include "render/Painters.h"
#include "render/RegionEffects.h"

#include <QPainter>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace kelvara {

// Images handed out by render, kept to draw into again once nobody else holds them; and the
// screen shadow of the frame drawn last.
struct FrameRenderer::Spares {
    static constexpr std::size_t kept = 3;
    std::mutex mutex;
    std::vector<QImage> images;
    QByteArray lastShadow;

    // Whether the frame drawn before had this shadow too.
    bool sameShadowAsBefore(const QByteArray& shadow)
    {
        std::lock_guard lock(mutex);
        const bool same = shadow == lastShadow;
        lastShadow = shadow;
        return same;
    }
};

FrameRenderer::FrameRenderer(std::shared_ptr<RenderCache> cache)
    : m_cache(std::move(cache)), m_spares(std::make_shared<Spares>())
{
}

QImage FrameRenderer::render(const FrameDescription& frame, QSize size) const
{
    QImage image;
    {
        std::lock_guard lock(m_spares->mutex);
        auto& images = m_spares->images;
        for (auto it = images.begin(); it != images.end(); ++it) {
            if (it->size() == size && it->isDetached()) {
                // The last holder's reads of it come before our drawing.
                std::atomic_thread_fence(std::memory_order_acquire);
                image = std::move(*it);
                images.erase(it);
                break;
            }
        }
    }
    if (image.isNull())
        image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    draw(frame, image);
    std::lock_guard lock(m_spares->mutex);
    auto& images = m_spares->images;
    std::erase_if(images, [&](const QImage& spare) { return spare.size() != size; });
    if (!image.isNull() && images.size() < Spares::kept)
        images.push_back(image);
    return image;
}

void FrameRenderer::draw(const FrameDescription& frame, QImage& target) const
{
    if (target.isNull())
        return;
    if (target.format() != QImage::Format_ARGB32_Premultiplied)
        target = target.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double scale = frame.size.width() > 0 ? target.width() / frame.size.width() : 1.0;

    // The first screen's shadow lies straight on the background. While it stays the same from
    // frame to frame (not zooming or tilting), the two are kept as one picture; a shadow seen for
    // the first time is drawn in place, so moving ones fill no memory.
    const auto* first = frame.layers.empty() ? nullptr : std::get_if<ScreenLayer>(&frame.layers.front());
    const QByteArray shadowKey = first ? screenShadowKey(*first, scale) : QByteArray();
    const bool shadowKept = !shadowKey.isEmpty() && m_spares->sameShadowAsBefore(shadowKey);
    const bool clear = frame.background.kind == BackgroundDescription::Kind::clear;
    const QByteArray backgroundKey = clear ? "clear:" + QByteArray::number(target.width()) + 'x' + QByteArray::number(target.height())
                                           : backgroundCacheKey(frame.background, target.size(), scale);
    const auto background = [&] {
        if (clear) {
            QImage image(target.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            return image;
        }
        return m_cache->image(backgroundKey, [&] { return renderBackground(frame.background, target.size(), scale); });
    };
    const auto backgroundWithShadow = [&] {
        return m_cache->image(backgroundKey + '|' + shadowKey, [&] {
            QImage image = background().copy();
            QPainter painter(&image);
            paintScreenShadow(painter, *first, scale);
            return image;
        });
    };

    // The base: a copy of the cached background, row by row into the target's own memory.
    if (clear && !shadowKept) {
        target.fill(Qt::transparent);
    } else {
        const QImage base = shadowKept ? backgroundWithShadow() : background();
        const auto rowBytes = static_cast<std::size_t>(target.width()) * 4;
        for (int y = 0; y < target.height(); ++y)
            std::memcpy(target.scanLine(y), base.constScanLine(y), rowBytes);
    }

    {
        QPainter painter(&target);
        for (const CanvasLayer& layer : frame.layers) {
            if (const auto* screen = std::get_if<ScreenLayer>(&layer))
                paintScreen(painter, target, *screen, scale, *m_cache, !(shadowKept && screen == first));
            else
                paintBubble(painter, std::get<BubbleLayer>(layer), scale, *m_cache);
        }
    }
    if (!frame.canvasEffects.empty()) {
        // Every patch is taken from the canvas as it is before the first one is laid down.
        const auto patches = makeRegionPatches(target, frame.canvasEffects, *m_cache, scale);
        QPainter painter(&target);
        drawRegionPatches(painter, patches);
    }
    QPainter painter(&target);
    if (frame.pointer)
        paintPointer(painter, *frame.pointer, scale, *m_cache);
    if (frame.ripple)
        paintRipple(target, *frame.ripple, scale);
    for (const OverlayLayer& overlay : frame.overlays)
        paintOverlay(painter, overlay, scale, *m_cache);
}

} // namespace kelvara
