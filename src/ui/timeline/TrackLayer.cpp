#include "ui/timeline/TrackLayer.h"

#include <QHash>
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

// Whether the painter maps points to device pixels by a translation and the device's own ratio.
bool unscaled(const QPainter& painter, qreal dpr)
{
    const QTransform& device = painter.deviceTransform();
    return device.type() <= QTransform::TxScale && std::abs(device.m11() - dpr) < 1e-9 && std::abs(device.m22() - dpr) < 1e-9;
}

struct StampKey {
    std::size_t look = 0;
    int widthEighths = 0; // the bounds in eighths of a device pixel
    int heightEighths = 0;
    int phaseX = 0; // where the bounds start inside their first device pixel, in eighths
    int phaseY = 0;
    int dprPercent = 100;
    bool antialiased = true;
    bool operator==(const StampKey&) const = default;
};

size_t qHash(const StampKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.look, k.widthEighths, k.heightEighths, k.phaseX, k.phaseY, k.dprPercent, k.antialiased);
}

// A handful of looks at eight placements each; cleared when a zoomed or resized timeline has
// left many behind.
constexpr qsizetype largestStampCount = 512;

int stampDraws = 0;

} // namespace

void paintStamp(QPainter& painter, const QRectF& bounds, std::size_t look, const std::function<void(QPainter&)>& draw)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSizeF pixels = bounds.size() * dpr;
    if (!unscaled(painter, dpr) || painter.compositionMode() != QPainter::CompositionMode_SourceOver || !(pixels.width() > 0) ||
        !(pixels.height() > 0) || pixels.width() * pixels.height() > 256 * 256) {
        painter.save();
        draw(painter);
        painter.restore();
        return;
    }
    // The corner's place in eighths of a device pixel: whole pixels and the phase within one.
    const QPointF corner = painter.deviceTransform().map(bounds.topLeft());
    const double eighthsX = std::round(corner.x() * 8);
    const double eighthsY = std::round(corner.y() * 8);
    StampKey key;
    key.look = look;
    key.widthEighths = int(std::lround(pixels.width() * 8));
    key.heightEighths = int(std::lround(pixels.height() * 8));
    key.phaseX = int(eighthsX - 8 * std::floor(eighthsX / 8));
    key.phaseY = int(eighthsY - 8 * std::floor(eighthsY / 8));
    // One device pixel of room each way for antialiased edges.
    const QPointF origin(std::floor(eighthsX / 8) - 1, std::floor(eighthsY / 8) - 1);
    key.dprPercent = int(std::lround(dpr * 100));
    key.antialiased = painter.testRenderHint(QPainter::Antialiasing);
    static QHash<StampKey, QImage> stamps;
    auto found = stamps.constFind(key);
    if (found == stamps.constEnd()) {
        QImage image(QSize(int(std::ceil(pixels.width())) + 3, int(std::ceil(pixels.height())) + 3), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing, key.antialiased);
            // The bounds' corner at its quantised place inside the stamp's second pixel.
            p.translate(1 + key.phaseX / 8.0, 1 + key.phaseY / 8.0);
            p.scale(dpr, dpr);
            p.translate(-bounds.topLeft());
            draw(p);
        }
        image.setDevicePixelRatio(dpr);
        if (stamps.size() >= largestStampCount)
            stamps.clear();
        found = stamps.insert(key, std::move(image));
        ++stampDraws;
    }
    // The stamp's first pixel lands on `origin`.
    const QPointF at = painter.deviceTransform().inverted().map(origin);
    painter.drawImage(at, *found);
}

int stampDrawCount()
{
    return stampDraws;
}

bool linesUpWithDevice(const QPainter& painter, QPointF point)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPointF at = painter.deviceTransform().map(point);
    return unscaled(painter, dpr) && isWhole(at.x()) && isWhole(at.y());
}

void TrackLayer::paint(QPainter& painter, const QRectF& area, std::size_t key, const std::function<void(QPainter&)>& draw)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The layer is copied pixel for pixel: its corner must fall on a device pixel, unscaled but
    // for the device's own ratio.
    const bool aligned = linesUpWithDevice(painter, area.topLeft()) && isWhole(area.width() * dpr) && isWhole(area.height() * dpr);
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
