#include "render/Blur.h"
#include "render/DeviceFrame.h"
#include "render/Painters.h"
#include "render/RegionEffects.h"

#include <QConicalGradient>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvara {

namespace {

constexpr auto smoothHints = QPainter::Antialiasing | QPainter::SmoothPixmapTransform;

QPainterPath roundedRectPath(const QRectF& rect, double radius)
{
    QPainterPath path;
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2);
    if (r > 0.5)
        path.addRoundedRect(rect, r, r);
    else
        path.addRect(rect);
    return path;
}

// Maps `source` of a picture onto `target`. Edges that lie on the picture's border are pulled in
// by half a pixel so that enlarged sampling never wraps round to the opposite edge.
QTransform pictureMapping(const QImage& image, QRectF source, const QRectF& target)
{
    if (image.width() > 1 && source.left() <= 0)
        source.setLeft(0.5);
    if (image.height() > 1 && source.top() <= 0)
        source.setTop(0.5);
    if (image.width() > 1 && source.right() >= image.width())
        source.setRight(image.width() - 0.5);
    if (image.height() > 1 && source.bottom() >= image.height())
        source.setBottom(image.height() - 0.5);
    if (source.width() <= 0 || source.height() <= 0)
        return {};
    return QTransform::fromTranslate(-source.left(), -source.top())
           * QTransform::fromScale(target.width() / source.width(), target.height() / source.height())
           * QTransform::fromTranslate(target.left(), target.top());
}

// The part of `image` that covers `box` when scaled to cover it, aspect kept, centred.
QRectF coverSource(const QImage& image, QSizeF box)
{
    const double s = std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF shown(box.width() / s, box.height() / s);
    return QRectF(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
}

// A shape's shadow, drawn under it: the shape filled, blurred on a grid reduced to keep the
// blur short, then laid down shifted.
void paintShapeShadow(QPainter& painter, const QPainterPath& shape, const QTransform& toDevice, const DropShadow& shadow,
                      double scale)
{
    const double sigma = shadow.blurRadius * scale;
    const QRectF bound = toDevice.map(shape).boundingRect();
    if (bound.isEmpty() || shadow.colour.alpha() == 0)
        return;
    const int reduce = std::max(1, static_cast<int>(std::floor(sigma / 4)));
    const QSize size(std::max(1, static_cast<int>(std::ceil(bound.width() / reduce)) + 1),
                     std::max(1, static_cast<int>(std::ceil(bound.height() / reduce)) + 1));
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(toDevice * QTransform::fromTranslate(-bound.left(), -bound.top())
                       * QTransform::fromScale(1.0 / reduce, 1.0 / reduce));
        p.fillPath(shape, shadow.colour);
    }
    const QImage blurred = blurredWithMargin(mask, sigma / reduce);
    const double m = marginAdded(mask, blurred) * reduce;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.resetTransform();
    painter.drawImage(QRectF(bound.left() - m + shadow.offset.x() * scale, bound.top() - m + shadow.offset.y() * scale,
                             blurred.width() * reduce, blurred.height() * reduce),
                      blurred);
    painter.restore();
}

} // namespace

void paintScreen(QPainter& painter, const ScreenLayer& screen, double scale)
{
    if (screen.image.isNull() || screen.displaySize.isEmpty() || screen.sourceRect.isEmpty())
        return;
    const QTransform toDevice = screen.displayToCanvas * QTransform::fromScale(scale, scale);
    const QRectF box(QPointF(0, 0), screen.displaySize);

    // Where the picture goes in the box, and the shape that clips it.
    QRectF content = box;
    QPainterPath shape = roundedRectPath(box, screen.cornerRadius);
    QPainterPath outline = shape;
    const auto device = deviceFrameGeometry(screen.deviceFrame);
    std::optional<DeviceFrameLayout> layout;
    if (device) {
        layout = layoutDeviceFrame(*device, box);
        const double s = std::min(layout->screen.width() / screen.sourceRect.width(),
                                  layout->screen.height() / screen.sourceRect.height());
        const QSizeF fitted(screen.sourceRect.width() * s, screen.sourceRect.height() * s);
        content = QRectF(layout->screen.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        shape = roundedRectPath(layout->screen, layout->screenRadius);
        outline = roundedRectPath(layout->bezel, std::min(layout->bezel.width(), layout->bezel.height()) * 0.06);
    }

    painter.save();
    painter.setRenderHints(smoothHints);
    if (screen.shadow)
        paintShapeShadow(painter, outline, toDevice, *screen.shadow, scale);
    painter.setTransform(toDevice);
    painter.setPen(Qt::NoPen);
    if (layout) {
        drawDeviceBezel(painter, screen.deviceFrame, *layout);
        painter.fillPath(shape, Qt::black);
    }
    const QTransform sourceToBox = pictureMapping(screen.image, screen.sourceRect, content);
    QBrush picture(screen.image);
    picture.setTransform(sourceToBox);
    const QPainterPath filled = layout ? shape.intersected(roundedRectPath(content, 0)) : shape;
    painter.fillPath(filled, picture);

    if (!screen.contentEffects.empty()) {
        const auto patches = makeRegionPatches(screen.image, screen.contentEffects);
        painter.setClipPath(filled);
        const QTransform exact = QTransform::fromTranslate(-screen.sourceRect.left(), -screen.sourceRect.top())
                                 * QTransform::fromScale(content.width() / screen.sourceRect.width(),
                                                         content.height() / screen.sourceRect.height())
                                 * QTransform::fromTranslate(content.left(), content.top());
        painter.setTransform(exact * toDevice);
        painter.setClipRect(screen.sourceRect, Qt::IntersectClip);
        drawRegionPatches(painter, patches);
    }
    painter.restore();
}

namespace {

// The moving comet of light along the bubble's border, with its glow, in an image that starts
// `pad` pixels above and left of the bubble's corner.
struct BeamImage {
    QImage image;
    double pad = 0;
};

BeamImage renderBeam(QSizeF bubble, double radius, const BorderBeam& beam, double scale)
{
    const double lw = beam.lineWidth * scale;
    const double pad = std::max(2.2 * lw, 2.0 * scale);
    const QSize size(std::max(1, static_cast<int>(std::lround(bubble.width() + 2 * pad))),
                     std::max(1, static_cast<int>(std::lround(bubble.height() + 2 * pad))));
    QImage bitmap(size, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    const double a = std::clamp(beam.alpha, 0.0, 1.0);
    const auto tint = [&](double alpha) {
        QColor c = beam.colour;
        c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
        return c;
    };
    {
        QPainter p(&bitmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QSizeF inner(std::max(bubble.width() - lw, 1.0), std::max(bubble.height() - lw, 1.0));
        const double r = std::max(std::min(std::min(inner.width(), inner.height()) / 2, radius - lw / 2), 0.0);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(pad + lw / 2, pad + lw / 2), inner), r, r);
        p.strokePath(path, QPen(tint(0.2 * a), 1.05 * lw));
        const QPointF centre(size.width() / 2.0, size.height() / 2.0);
        const double startDegrees = beam.angle * 180 / std::numbers::pi;
        const auto sweep = [&](double width, const std::initializer_list<std::pair<double, double>>& stops) {
            QPainterPathStroker stroker;
            stroker.setWidth(width);
            QConicalGradient g(centre, startDegrees);
            for (const auto& [at, alpha] : stops)
                g.setColorAt(at, tint(alpha * a));
            p.fillPath(stroker.createStroke(path), g);
        };
        sweep(1.1 * lw, {{0, 0}, {0.62, 0}, {0.8, 0.06}, {0.9, 0.25}, {0.97, 0.55}, {1.0, 0.2}});
        sweep(lw, {{0, 0}, {0.58, 0}, {0.78, 0.1}, {0.88, 0.45}, {0.95, 0.95}, {1.0, 0.55}});
    }
    // Glow (alpha × 0.9) over a lightly softened copy; the glow reaches past the bitmap.
    const double glowSigma = std::max(0.85 * lw, 1.0 * scale);
    QImage glow = blurredWithMargin(bitmap, glowSigma);
    const int m = marginAdded(bitmap, glow);
    const QImage crisp = blurredWithMargin(bitmap, 0.35 * scale);
    const int mc = marginAdded(bitmap, crisp);
    QImage result(glow.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    {
        QPainter p(&result);
        p.drawImage(m - mc, m - mc, crisp);
        p.setOpacity(0.9);
        p.drawImage(0, 0, glow);
    }
    return {result, pad + m};
}

} // namespace

void paintBubble(QPainter& painter, const BubbleLayer& bubble, double scale)
{
    const QRectF r(bubble.rect.x() * scale, bubble.rect.y() * scale, bubble.rect.width() * scale,
                   bubble.rect.height() * scale);
    if (!(r.width() > 0) || !(r.height() > 0) || bubble.image.isNull())
        return;
    const double radius = std::min(bubble.cornerRadius * scale, std::min(r.width(), r.height()) / 2);
    const bool rounded = bubble.cornerRadius > 0.5;

    BeamImage beam;
    if (bubble.beam && rounded)
        beam = renderBeam(r.size(), radius, *bubble.beam, scale);
    const int pad = static_cast<int>(std::ceil(beam.pad)) + 1;
    const QPoint origin(static_cast<int>(std::floor(r.left())) - pad, static_cast<int>(std::floor(r.top())) - pad);
    const QSize size(static_cast<int>(std::ceil(r.right())) - origin.x() + pad,
                     static_cast<int>(std::ceil(r.bottom())) - origin.y() + pad);
    QImage local(size, QImage::Format_ARGB32_Premultiplied);
    local.fill(Qt::transparent);
    {
        QPainter p(&local);
        p.setRenderHints(smoothHints);
        p.translate(-origin);
        QTransform mapping = pictureMapping(bubble.image, coverSource(bubble.image, r.size()), r);
        if (bubble.mirror)
            mapping = mapping * QTransform::fromTranslate(-r.center().x(), 0) * QTransform::fromScale(-1, 1)
                      * QTransform::fromTranslate(r.center().x(), 0);
        QBrush picture(bubble.image);
        picture.setTransform(mapping);
        p.setPen(Qt::NoPen);
        p.setOpacity(std::clamp(bubble.opacity, 0.0, 1.0));
        if (bubble.softCircle) {
            const double rr = std::min(r.width(), r.height()) / 2;
            QRadialGradient edge(r.center(), rr);
            edge.setColorAt(0, Qt::black);
            edge.setColorAt(std::max(0.0, (rr - 1.5 * scale) / rr), Qt::black);
            edge.setColorAt(1, Qt::transparent);
            QPainterPath circle;
            circle.addEllipse(r.center(), rr, rr);
            p.fillPath(circle, picture);
            p.setOpacity(1);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.fillRect(QRectF(origin, size), edge);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            p.fillPath(rounded ? roundedRectPath(r, radius) : roundedRectPath(r, 0), picture);
        }
        p.setOpacity(1);
        if (rounded && bubble.borderWidth > 0 && bubble.borderColour.alpha() > 0) {
            const double lw = bubble.borderWidth * scale;
            const QRectF ring = r.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2);
            const double ringRadius = std::max(radius - lw / 2, 0.0);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(bubble.borderColour, lw));
            if (ringRadius > 0)
                p.drawRoundedRect(ring, ringRadius, ringRadius);
            else
                p.drawRect(ring);
        }
        if (!beam.image.isNull())
            p.drawImage(QPointF(r.left() - beam.pad, r.top() - beam.pad), beam.image);
    }

    painter.save();
    painter.resetTransform();
    if (bubble.shadow && bubble.shadow->colour.alpha() > 0) {
        const double sigma = std::max(bubble.shadow->blurRadius * scale, 0.5);
        const QImage blurred = blurredWithMargin(local, sigma);
        const int m = marginAdded(local, blurred);
        // The shadow is cut a little past its blur around the bubble's own place.
        const double reach = std::trunc(2 * bubble.shadow->blurRadius + std::abs(bubble.shadow->offset.y()) + 4) * scale;
        painter.setClipRect(r.adjusted(-reach, -reach, reach, reach));
        painter.setOpacity(bubble.shadow->colour.alphaF());
        painter.drawImage(QPointF(origin.x() - m + bubble.shadow->offset.x() * scale,
                                  origin.y() - m + bubble.shadow->offset.y() * scale),
                          blurred);
        painter.setClipping(false);
        painter.setOpacity(1);
    }
    painter.drawImage(origin, local);
    painter.restore();
}

} // namespace kelvara
