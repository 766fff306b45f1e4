#include "render/Composite.h"

#include <QRgba64>

#include <cstring>

namespace kelvara {

void layOver(QImage& target, const QImage& layer, QPoint at, QRect clip)
{
    if (target.isNull() || layer.isNull())
        return;
    clip = clip.isEmpty() ? target.rect() : clip.intersected(target.rect());
    const QRect area = QRect(at, layer.size()).intersected(clip);
    if (area.isEmpty())
        return;
    const int width = area.width();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(layer.constScanLine(y - at.y())) + (area.left() - at.x());
        auto* dst = reinterpret_cast<std::uint32_t*>(target.scanLine(y)) + area.left();
        for (int x = 0; x < width; ++x) {
            const std::uint32_t s = src[x];
            if (s >= 0xff000000u)
                dst[x] = s;
            else if (s != 0)
                dst[x] = sourceOver(s, dst[x]);
        }
    }
}

void keepWhereMasked(QImage& target, const QImage& mask)
{
    if (target.size() != mask.size())
        return;
    for (int y = 0; y < target.height(); ++y) {
        const auto* m = reinterpret_cast<const std::uint32_t*>(mask.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
        for (int x = 0; x < target.width(); ++x) {
            const std::uint32_t a = m[x] >> 24;
            if (a != 255)
                dst[x] = a == 0 ? 0 : byteMultiply(dst[x], a);
        }
    }
}

std::uint32_t premultipliedPixel(const QColor& colour)
{
    return colour.rgba64().premultiplied().toArgb32();
}

} // namespace kelvara
