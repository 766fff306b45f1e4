#include "ui/timeline/TrackLayer.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTransform>

#include <cmath>

namespace kelvara::timeline {

namespace {

// A picture larger than this (a long timeline zoomed in on a dense screen) is drawn directly
// rather than kept.
constexpr qint64 largestKeptBytes = 16 * 1024 * 1024;

bool isWhole(double v)
{
    return std::abs(v - std::round(v)) < 1e-6;
}

} // namespace

void TrackLayer::paint(QPainter& painter, const QRectF& area, std::size_t key, const std::function<void(QPainter&)>& draw)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The layer is copied pixel for pixel: its corner must fall on a device pixel, unscaled but
    // for the device's own ratio.
    const QTransform& device = painter.deviceTransform();
    const QPointF corner = device.map(area.topLeft());
    const bool aligned = device.type() <= QTransform::TxScale && std::abs(device.m11() - dpr) < 1e-9 &&
                         std::abs(device.m22() - dpr) < 1e-9 && isWhole(corner.x()) && isWhole(corner.y()) &&
                         isWhole(area.width() * dpr) && isWhole(area.height() * dpr);
    const QSize pixels(int(std::lround(area.width() * dpr)), int(std::lround(area.height() * dpr)));
    if (!m_keeping || !aligned || pixels.isEmpty() || qint64(pixels.width()) * pixels.height() * 4 > largestKeptBytes) {
        m_image = QImage();
        painter.save();
        draw(painter);
        painter.restore();
        return;
    }
    if (m_image.isNull() || key != m_key || area != m_area || m_image.size() != pixels ||
        m_image.devicePixelRatio() != dpr) {
        if (m_image.size() != pixels)
            m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        if (m_image.isNull()) { // out of memory: still shown
            painter.save();
            draw(painter);
            painter.restore();
            return;
        }
        m_image.setDevicePixelRatio(dpr);
        m_image.fill(Qt::transparent);
        QPainter p(&m_image);
        p.translate(-area.topLeft());
        draw(p);
        m_key = key;
        m_area = area;
        ++m_draws;
    }
    painter.drawImage(area.topLeft(), m_image);
}

} // namespace kelvara::timeline
