#include "render/Blur.h"
#include "render/Painters.h"

#include <QLinearGradient>

#include <algorithm>

namespace kelvara {

QByteArray backgroundCacheKey(const BackgroundDescription& b, QSize deviceSize, double scale)
{
    QByteArray key = "background:";
    key += QByteArray::number(static_cast<int>(b.kind)) + ':' + QByteArray::number(deviceSize.width()) + 'x'
           + QByteArray::number(deviceSize.height()) + ':' + QByteArray::number(b.blurRadius * scale, 'g', 10) + ':';
    switch (b.kind) {
    case BackgroundDescription::Kind::clear:
        break;
    case BackgroundDescription::Kind::solid:
        key += QByteArray::number(b.colour.rgba64());
        break;
    case BackgroundDescription::Kind::gradient:
        key += QByteArray::number(b.gradientStart.rgba64()) + ',' + QByteArray::number(b.gradientEnd.rgba64()) + ','
               + QByteArray::number(b.gradientFrom.x(), 'g', 10) + ',' + QByteArray::number(b.gradientFrom.y(), 'g', 10)
               + ',' + QByteArray::number(b.gradientTo.x(), 'g', 10) + ','
               + QByteArray::number(b.gradientTo.y(), 'g', 10);
        break;
    case BackgroundDescription::Kind::image:
        key += QByteArray::number(b.image.cacheKey());
        break;
    }
    return key;
}

QImage renderBackground(const BackgroundDescription& b, QSize deviceSize, double scale)
{
    QImage out(deviceSize, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (deviceSize.isEmpty())
        return out;
    {
        QPainter p(&out);
        const double w = deviceSize.width();
        const double h = deviceSize.height();
        switch (b.kind) {
        case BackgroundDescription::Kind::clear:
            break;
        case BackgroundDescription::Kind::solid:
            p.fillRect(out.rect(), b.colour);
            break;
        case BackgroundDescription::Kind::gradient: {
            QLinearGradient g(QPointF(b.gradientFrom.x() * w, b.gradientFrom.y() * h),
                              QPointF(b.gradientTo.x() * w, b.gradientTo.y() * h));
            g.setColorAt(0, b.gradientStart);
            g.setColorAt(1, b.gradientEnd);
            p.fillRect(out.rect(), g);
            break;
        }
        case BackgroundDescription::Kind::image: {
            if (b.image.isNull() || b.image.width() < 1 || b.image.height() < 1)
                break;
            // Cover the canvas, aspect kept, centred; small pictures are enlarged.
            const double s = std::max(w / b.image.width(), h / b.image.height());
            const QSizeF drawn(b.image.width() * s, b.image.height() * s);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRectF(QPointF((w - drawn.width()) / 2, (h - drawn.height()) / 2), drawn), b.image);
            break;
        }
        }
    }
    // The edge is extended outward before blurring: transparency from past the canvas would
    // darken its rim over whatever lies beneath.
    if (b.blurRadius * scale > 0.05)
        out = blurredArea(out, out.rect(), b.blurRadius * scale);
    return out;
}

} // namespace kelvara
