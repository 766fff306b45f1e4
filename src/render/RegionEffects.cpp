#include "render/RegionEffects.h"

#include "render/Blur.h"
#include "render/Composite.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// The smallest whole-pixel rectangle that holds `r`.
QRect outward(const QRectF& r)
{
    const int left = static_cast<int>(std::floor(r.left()));
    const int top = static_cast<int>(std::floor(r.top()));
    const int right = static_cast<int>(std::ceil(r.right()));
    const int bottom = static_cast<int>(std::ceil(r.bottom()));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// The patch cut to a rounded rectangle over its whole size: the painter's mask, kept in `cache`
// for the patch's size and radius, taken out of the patch as the painter's destination-in would.
void maskToRoundedRect(QImage& patch, double radius, RenderCache& cache)
{
    const QByteArray key = "regionMask:" + QByteArray::number(patch.width()) + 'x' + QByteArray::number(patch.height()) + ':'
                           + QByteArray::number(radius, 'g', 17);
    const QImage mask = cache.image(key, [&] {
        QImage image(patch.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(0, 0, patch.width(), patch.height()), radius, radius);
        return image;
    });
    keepWhereMasked(patch, mask);
}

} // namespace

std::vector<RegionPatch> makeRegionPatches(const QImage& picture, const std::vector<RegionEffect>& effects, RenderCache& cache,
                                           double scale)
{
    std::vector<RegionPatch> patches;
    if (picture.isNull())
        return patches;
    const QRect bounds = picture.rect();
    for (const RegionEffect& e : effects) {
        const QRectF scaled(e.rect.x() * scale, e.rect.y() * scale, e.rect.width() * scale, e.rect.height() * scale);
        const QRect whole = outward(scaled);
        // What lies off the picture is never seen; only the part on it is made.
        const QRect area = whole.intersected(bounds);
        if (area.width() < 1 || area.height() < 1 || !(e.opacity > 0))
            continue;
        QImage patch;
        switch (e.style) {
        case RegionStyle::solid:
            patch = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
            patch.fill(Qt::black);
            break;
        case RegionStyle::pixelate:
            patch = pixelatedArea(picture, area, e.strength * scale, QRectF(whole).center());
            break;
        case RegionStyle::gaussian:
            patch = blurredArea(picture, area, e.strength * scale);
            break;
        }
        const double radius = std::min(e.cornerRadius * scale, std::min(whole.width(), whole.height()) / 2.0);
        if (radius > 0.5 && whole == area) {
            maskToRoundedRect(patch, radius, cache);
        } else if (radius > 0.5) {
            // The mask belongs to the whole rectangle, also where the picture cuts it.
            QImage full(whole.size(), QImage::Format_ARGB32_Premultiplied);
            full.fill(Qt::transparent);
            {
                QPainter p(&full);
                p.setCompositionMode(QPainter::CompositionMode_Source);
                p.drawImage(area.topLeft() - whole.topLeft(), patch);
            }
            maskToRoundedRect(full, radius, cache);
            patch = full.copy(QRect(area.topLeft() - whole.topLeft(), area.size()));
        }
        patches.push_back(RegionPatch{area.topLeft(), std::move(patch), std::min(e.opacity, 1.0)});
    }
    return patches;
}

void drawRegionPatches(QPainter& painter, const std::vector<RegionPatch>& patches)
{
    const double base = painter.opacity();
    for (const RegionPatch& patch : patches) {
        painter.setOpacity(base * patch.opacity);
        painter.drawImage(patch.origin, patch.image);
    }
    painter.setOpacity(base);
}

} // namespace kelvara
