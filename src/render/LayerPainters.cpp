#include "render/Blur.h"
#include "render/Composite.h"
#include "render/DeviceFrame.h"
#include "render/Painters.h"
#include "render/PersonCutout.h"
#include "render/RegionEffects.h"
#include "render/ScreenGeometry.h"
#include "render/Warp.h"

#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cstdint>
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

// Every pixel (premultiplied) × `opacity`, as a painter's opacity lays a picture down.
void scaleAlpha(QImage& image, double opacity)
{
    const auto a = static_cast<std::uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] = multiply256(row[x], a);
        }
    }
}

// A shape's shadow, drawn under it: the shape filled, blurred on a grid reduced to keep the
// blur short, then laid down shifted.
void paintShapeShadow(QPainter& painter, const QPainterPath& shape, const QRectF& covered, const QTransform& toDevice,
                      const DropShadow& shadow, double scale)
{
    const double sigma = shadow.blurRadius * scale;
    const QRectF bound = toDevice.map(shape).boundingRect();
    if (bound.isEmpty() || shadow.colour.alpha() == 0)
        return;
    // A soft shadow needs little resolution: it is made on a grid about 2.5 sigma per cell.
    const int reduce = std::max(1, static_cast<int>(std::floor(sigma / 2.5)));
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
    const QRectF drawn(bound.left() - m + shadow.offset.x() * scale, bound.top() - m + shadow.offset.y() * scale,
                       blurred.width() * reduce, blurred.height() * reduce);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.resetTransform();
    // The shape itself hides the shadow under it: only the band around it is drawn.
    if (!covered.isEmpty()) {
        QPainterPath band;
        band.setFillRule(Qt::OddEvenFill);
        band.addRect(drawn);
        band.addPolygon(toDevice.map(QPolygonF(covered)));
        painter.setClipPath(band);
    }
    painter.drawImage(drawn, blurred);
    painter.restore();
}

} // namespace

namespace {

// Where a screen layer's picture and frame lie, and the shapes that clip the picture and cast the shadow.
struct ScreenShape {
    ScreenContentPlacement placed;
    QTransform toDevice;
    QPainterPath shape;    // clips the picture, in the box's units
    QPainterPath outline;  // casts the shadow: the picture's shape, or the device's bezel
    QRectF covered;        // well inside the outline, where the shape hides its shadow
};

std::optional<ScreenShape> screenShape(const ScreenLayer& screen, double scale)
{
    if (screen.image.isNull())
        return std::nullopt;
    auto placed = placeScreenContent(screen);
    if (!placed)
        return std::nullopt;
    ScreenShape s;
    s.toDevice = screen.displayToCanvas * QTransform::fromScale(scale, scale);
    s.shape = roundedRectPath(placed->content, placed->cornerRadius);
    s.outline = s.shape;
    if (const auto& layout = placed->device) {
        s.shape = roundedRectPath(layout->screen, layout->screenRadius);
        s.outline = deviceBezelOutline(screen.deviceFrame, *layout);
        // The bezel's screen opening lies within every device's outline.
        s.covered = layout->screen;
    } else {
        // Well inside its rounded corners the shape covers its shadow.
        const double inset = placed->cornerRadius + 2;
        s.covered = placed->content.adjusted(inset, inset, -inset, -inset);
    }
    s.placed = std::move(*placed);
    return s;
}

void number(QByteArray& key, double value)
{
    key += QByteArray::number(value, 'g', 17);
    key += ',';
}

} // namespace

QByteArray screenShadowKey(const ScreenLayer& screen, double scale)
{
    const auto s = screen.shadow ? screenShape(screen, scale) : std::nullopt;
    if (!s)
        return {};
    // Everything the shadow is drawn from: the outline and where it lies, and the shadow's look.
    QByteArray key = "screenShadow:";
    for (int i = 0; i < s->outline.elementCount(); ++i) {
        const QPainterPath::Element e = s->outline.elementAt(i);
        key += QByteArray::number(static_cast<int>(e.type));
        number(key, e.x);
        number(key, e.y);
    }
    key += '|';
    for (const double v : {s->covered.x(), s->covered.y(), s->covered.width(), s->covered.height(), s->toDevice.m11(),
                           s->toDevice.m12(), s->toDevice.m13(), s->toDevice.m21(), s->toDevice.m22(), s->toDevice.m23(),
                           s->toDevice.m31(), s->toDevice.m32(), s->toDevice.m33(), screen.shadow->blurRadius,
                           screen.shadow->offset.x(), screen.shadow->offset.y(), scale})
        number(key, v);
    key += QByteArray::number(screen.shadow->colour.rgba64());
    return key;
}

void paintScreenShadow(QPainter& painter, const ScreenLayer& screen, double scale)
{
    const auto s = screen.shadow ? screenShape(screen, scale) : std::nullopt;
    if (!s)
        return;
    painter.save();
    painter.setRenderHints(smoothHints);
    paintShapeShadow(painter, s->outline, s->covered, s->toDevice, *screen.shadow, scale);
    painter.restore();
}

void paintScreen(QPainter& painter, QImage& target, const ScreenLayer& screen, double scale, RenderCache& cache,
                 bool withShadow)
{
    const auto s = screenShape(screen, scale);
    if (!s)
        return;
    const QTransform& toDevice = s->toDevice;
    const QRectF content = s->placed.content;
    const double cornerRadius = s->placed.cornerRadius;
    const std::optional<DeviceFrameLayout>& layout = s->placed.device;

    if (withShadow)
        paintScreenShadow(painter, screen, scale);
    painter.save();
    painter.setRenderHints(smoothHints);
    painter.setTransform(toDevice);
    painter.setPen(Qt::NoPen);
    if (layout) {
        drawDeviceBezel(painter, screen.deviceFrame, *layout, screen.deviceReflection);
        painter.fillPath(s->shape, Qt::black);
    }
    const QTransform exact = screenPictureToBox(screen, content);
    const QPainterPath filled = layout ? s->shape.intersected(roundedRectPath(content, 0)) : s->shape;
    if (!layout) {
        // Our own warp: quicker than the painter's image fill, flat or tilted.
        const double radius = cornerRadius * screen.sourceRect.width() / content.width();
        warpPicture(target, screen.image, screen.sourceRect, cornerRadius > 0.5 ? radius : 0.0, exact * toDevice,
                    target.rect());
    } else {
        QBrush picture(screen.image);
        picture.setTransform(pictureMapping(screen.image, screen.sourceRect, content));
        painter.fillPath(filled, picture);
    }

    if (!screen.contentEffects.empty()) {
        const auto patches = makeRegionPatches(screen.image, screen.contentEffects, cache);
        painter.setClipPath(filled);
        painter.setTransform(exact * toDevice);
        painter.setClipRect(screen.sourceRect, Qt::IntersectClip);
        drawRegionPatches(painter, patches);
    }
    painter.restore();
}

namespace {

// The border beam: a faint rim all round and a comet of light sweeping along the border, both
// softened and given a glow. The softened shapes depend only on the bubble's size, so they are
// made once and kept; each frame only colours the comet's mask by its angle.
struct BeamImage {
    QImage image;
    double pad = 0;   // the image starts this far above and left of the bubble's corner
};

// Ramps of the comet as alpha by turn fraction: the halo under the core, composed once.
double cometAlpha(double t)
{
    const auto ramp = [t](const std::initializer_list<std::pair<double, double>>& stops) {
        auto previous = *stops.begin();
        for (const auto& stop : stops) {
            if (t <= stop.first) {
                const double span = stop.first - previous.first;
                return span > 0 ? previous.second + (stop.second - previous.second) * (t - previous.first) / span
                                : stop.second;
            }
            previous = stop;
        }
        return previous.second;
    };
    const double core = ramp({{0, 0}, {0.58, 0}, {0.78, 0.1}, {0.88, 0.45}, {0.95, 0.95}, {1.0, 0.55}});
    const double halo = ramp({{0, 0}, {0.62, 0}, {0.8, 0.06}, {0.9, 0.25}, {0.97, 0.55}, {1.0, 0.2}});
    return core + halo * (1 - core);
}

// A stroke along the border, softened and glowing, white; `pad` as in BeamImage.
QImage softenedBorderStroke(QSizeF bubble, double radius, double lineWidth, double strokeWidth, double scale,
                            double& pad)
{
    const double lw = lineWidth;
    pad = std::max(2.2 * lw, 2.0 * scale);
    const QSize size(std::max(1, static_cast<int>(std::lround(bubble.width() + 2 * pad))),
                     std::max(1, static_cast<int>(std::lround(bubble.height() + 2 * pad))));
    QImage bitmap(size, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    {
        QPainter p(&bitmap);
        p.setRenderHint(QPainter::Antialiasing);
        const QSizeF inner(std::max(bubble.width() - lw, 1.0), std::max(bubble.height() - lw, 1.0));
        const double r = std::max(std::min(std::min(inner.width(), inner.height()) / 2, radius - lw / 2), 0.0);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(pad + lw / 2, pad + lw / 2), inner), r, r);
        p.strokePath(path, QPen(Qt::white, strokeWidth));
    }
    // Glow (alpha × 0.9) over a lightly softened copy; the glow reaches past the bitmap.
    const double glowSigma = std::max(0.85 * lw, 1.0 * scale);
    const QImage glow = blurredWithMargin(bitmap, glowSigma);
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
    pad += m;
    return result;
}

BeamImage renderBeam(QSizeF bubble, double radius, const BorderBeam& beam, double scale, RenderCache& cache)
{
    const double lw = beam.lineWidth * scale;
    const QByteArray shapeKey = QByteArray::number(bubble.width(), 'g', 10) + 'x' + QByteArray::number(bubble.height(), 'g', 10)
                                + ':' + QByteArray::number(radius, 'g', 10) + ':' + QByteArray::number(lw, 'g', 10) + ':'
                                + QByteArray::number(scale, 'g', 10);
    // Per pixel of the beam's image: the comet's and the rim's softened masks and the turn about
    // the centre (16 bits, counter-clockwise as seen), made once per bubble shape.
    const QImage geometry = cache.image("beamGeometry:" + shapeKey, [&] {
        double pad = 0;
        const QImage rim = softenedBorderStroke(bubble, radius, lw, 1.05 * lw, scale, pad);
        const QImage comet = softenedBorderStroke(bubble, radius, lw, 1.1 * lw, scale, pad);
        QImage g(comet.size(), QImage::Format_ARGB32);
        const double cx = comet.width() / 2.0;
        const double cy = comet.height() / 2.0;
        for (int y = 0; y < comet.height(); ++y) {
            const auto* cometRow = reinterpret_cast<const QRgb*>(comet.constScanLine(y));
            const auto* rimRow = reinterpret_cast<const QRgb*>(rim.constScanLine(y));
            auto* dst = reinterpret_cast<std::uint32_t*>(g.scanLine(y));
            for (int x = 0; x < comet.width(); ++x) {
                const std::uint32_t mc = qAlpha(cometRow[x]);
                const std::uint32_t mr = qAlpha(rimRow[x]);
                double turn = std::atan2(cy - (y + 0.5), (x + 0.5) - cx) / (2 * std::numbers::pi);
                turn -= std::floor(turn);
                const auto turn16 = static_cast<std::uint32_t>(turn * 65536) & 0xffff;
                dst[x] = (mc | mr) ? (turn16 << 16) | (mr << 8) | mc : 0;
            }
        }
        return g;
    });
    const double outerPad = (geometry.width() - bubble.width()) / 2.0;

    // Colour: the rim at 0.2 of the beam's alpha, the comet by its turn from the beam's start.
    const double a = std::clamp(beam.alpha, 0.0, 1.0);
    constexpr int steps = 512;
    std::array<std::uint32_t, steps> lut{};
    for (int i = 0; i < steps; ++i)
        lut[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(std::lround(cometAlpha(i / double(steps)) * a * 255));
    double start = beam.angle / (2 * std::numbers::pi);
    start -= std::floor(start);
    const auto start16 = static_cast<std::uint32_t>(start * 65536);
    const QColor c = beam.colour;
    const std::uint32_t red = c.red(), green = c.green(), blue = c.blue();
    const auto rimAlpha = static_cast<std::uint32_t>(std::lround(0.2 * a * 255));
    QImage out(geometry.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < geometry.height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(geometry.constScanLine(y));
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < geometry.width(); ++x) {
            const std::uint32_t g = src[x];
            if (g == 0) {
                dst[x] = 0;
                continue;
            }
            const std::uint32_t mc = g & 0xff;
            const std::uint32_t mr = (g >> 8) & 0xff;
            std::uint32_t alpha = (mr * rimAlpha + 127) / 255;
            if (mc != 0) {
                const std::uint32_t turn = ((g >> 16) - start16) & 0xffff;
                const std::uint32_t ca = (mc * lut[turn >> 7] + 127) / 255;
                alpha = ca + (alpha * (255 - ca) + 127) / 255;
            }
            dst[x] = (alpha << 24) | (((red * alpha + 127) / 255) << 16) | (((green * alpha + 127) / 255) << 8)
                     | ((blue * alpha + 127) / 255);
        }
    }
    return {out, outerPad};
}

} // namespace

void paintBubble(QPainter& painter, const BubbleLayer& bubble, double scale, RenderCache& cache)
{
    const QRectF r(bubble.rect.x() * scale, bubble.rect.y() * scale, bubble.rect.width() * scale,
                   bubble.rect.height() * scale);
    if (!(r.width() > 0) || !(r.height() > 0) || bubble.image.isNull())
        return;
    const double radius = std::min(bubble.cornerRadius * scale, std::min(r.width(), r.height()) / 2);
    const bool rounded = bubble.cornerRadius > 0.5;

    BeamImage beam;
    if (bubble.beam && rounded)
        beam = renderBeam(r.size(), radius, *bubble.beam, scale, cache);
    const int pad = static_cast<int>(std::ceil(beam.pad)) + 1;
    const QPoint origin(static_cast<int>(std::floor(r.left())) - pad, static_cast<int>(std::floor(r.top())) - pad);
    const QSize size(static_cast<int>(std::ceil(r.right())) - origin.x() + pad,
                     static_cast<int>(std::ceil(r.bottom())) - origin.y() + pad);
    // The camera picture scaled once into the bubble's shape: the part that covers the box,
    // mirrored when asked, its corners cut with soft edges.
    const QImage& picture = bubble.image;
    const QRectF shown = coverSource(picture, r.size());
    const double perPixel = shown.width() / r.width();
    QTransform mapping = QTransform::fromTranslate(-shown.left(), -shown.top()) * QTransform::fromScale(1 / perPixel, 1 / perPixel)
                         * QTransform::fromTranslate(r.left(), r.top());
    if (bubble.mirror)
        mapping = mapping * QTransform::fromTranslate(-r.center().x(), 0) * QTransform::fromScale(-1, 1)
                  * QTransform::fromTranslate(r.center().x(), 0);
    const QTransform pictureToLocal = mapping * QTransform::fromTranslate(-origin.x(), -origin.y());
    QImage local(size, QImage::Format_ARGB32_Premultiplied);
    local.fill(Qt::transparent);
    const double shapeRadius = bubble.softCircle ? std::min(r.width(), r.height()) / 2 : rounded ? radius : 0.0;
    warpPicture(local, picture, shown, shapeRadius * perPixel, pictureToLocal, local.rect());
    // The bubble's own shape, whole, for the shadow of a bubble whose picture is cut out.
    QImage shape;
    if (bubble.personMask && !bubble.personMask->isNull()) {
        if (bubble.shadow && bubble.shadow->colour.alpha() > 0)
            shape = local;
        // The person is cut out of the picture as drawn, at the bubble's own pixels.
        PersonMatte made;
        const PersonMatte& matte = bubble.personMatte ? *bubble.personMatte : (made = personMatte(picture, *bubble.personMask));
        applyPersonMatte(local, matte, QSizeF(picture.size()), pictureToLocal.inverted());
    }
    if (const double opacity = std::clamp(bubble.opacity, 0.0, 1.0); opacity < 1) {
        scaleAlpha(local, opacity);
        if (!shape.isNull())
            scaleAlpha(shape, opacity);
    }
    const auto softenCircle = [&](QImage& image) {
        QPainter p(&image);
        p.setRenderHints(smoothHints);
        p.translate(-origin);
        p.setPen(Qt::NoPen);
        const double rr = std::min(r.width(), r.height()) / 2;
        QRadialGradient edge(r.center(), rr);
        edge.setColorAt(0, Qt::black);
        edge.setColorAt(std::max(0.0, (rr - 1.5 * scale) / rr), Qt::black);
        edge.setColorAt(1, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // Only the band of the soft edge changes.
        QPainterPath band;
        band.setFillRule(Qt::OddEvenFill);
        band.addEllipse(r.center(), rr + 1, rr + 1);
        const double inner = std::max(0.0, rr - 1.5 * scale - 1);
        band.addEllipse(r.center(), inner, inner);
        p.fillPath(band, edge);
    };
    if (bubble.softCircle) {
        softenCircle(local);
        if (!shape.isNull())
            softenCircle(shape);
    }
    if (rounded && bubble.borderWidth > 0 && bubble.borderColour.alpha() > 0) {
        // The border depends only on the bubble's shape and place within a pixel: stroked once
        // and kept, then laid down as the painter would have laid it.
        const double lw = bubble.borderWidth * scale;
        const QRectF ring = r.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2).translated(-origin);
        const double ringRadius = std::max(radius - lw / 2, 0.0);
        const QByteArray key = "bubbleBorder:" + QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height())
                               + ':' + QByteArray::number(ring.x(), 'g', 17) + ',' + QByteArray::number(ring.y(), 'g', 17)
                               + ',' + QByteArray::number(ring.width(), 'g', 17) + ','
                               + QByteArray::number(ring.height(), 'g', 17) + ':' + QByteArray::number(ringRadius, 'g', 17)
                               + ':' + QByteArray::number(lw, 'g', 17) + ':'
                               + QByteArray::number(bubble.borderColour.rgba64());
        const QImage border = cache.image(key, [&] {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHints(smoothHints);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(bubble.borderColour, lw));
            if (ringRadius > 0)
                p.drawRoundedRect(ring, ringRadius, ringRadius);
            else
                p.drawRect(ring);
            return image;
        });
        layOver(local, border, QPoint(0, 0));
        if (!shape.isNull())
            layOver(shape, border, QPoint(0, 0));
    }
    if (!beam.image.isNull()) {
        for (QImage* image : {&local, &shape}) {
            if (image->isNull())
                continue;
            QPainter p(image);
            p.translate(-origin);
            p.drawImage(QPointF(r.left() - beam.pad, r.top() - beam.pad), beam.image);
        }
    }

    painter.save();
    painter.resetTransform();
    if (bubble.shadow && bubble.shadow->colour.alpha() > 0) {
        const double sigma = std::max(bubble.shadow->blurRadius * scale, 0.5);
        QImage blurred = blurredWithMargin(shape.isNull() ? local : shape, sigma);
        const int m = marginAdded(local, blurred);
        if (!shape.isNull()) {
            // A solid bubble hides the shadow under it; a cut-out one must not show it through.
            QPainter p(&blurred);
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            p.drawImage(QPointF(m - bubble.shadow->offset.x() * scale, m - bubble.shadow->offset.y() * scale), shape);
        }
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
