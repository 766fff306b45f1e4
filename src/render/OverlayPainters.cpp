#include "render/Blur.h"
#include "render/Composite.h"
#include "render/CursorSprites.h"
#include "render/Painters.h"

#include "core/Text.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvara {

namespace {

QByteArray number(double v)
{
    return QByteArray::number(v, 'g', 12);
}

// Black at `alpha` wherever `image` has ink, blurred; larger by the blur's margin on every side.
QImage shadowOf(const QImage& image, double sigma, const QColor& colour)
{
    QImage shadow = blurredWithMargin(image, sigma);
    QPainter p(&shadow);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(shadow.rect(), colour);
    return shadow;
}

QFont overlayFont(double pixelSize, int weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Lines laid out from the top-left of their box, one line height apart, each placed across the
// box by `alignment`. With `typed`, only that many characters show, each where the whole text puts it.
struct TextBlock {
    QPainterPath glyphs;
    QSizeF size;
};

TextBlock layoutText(const QString& text, const QFont& font, TextAlignment alignment = TextAlignment::left,
                     std::optional<qsizetype> typed = std::nullopt)
{
    const QFontMetricsF metrics(font);
    TextBlock block;
    const QStringList lines = text.split(QLatin1Char('\n'));
    std::vector<double> widths;
    widths.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines)
        widths.push_back(metrics.horizontalAdvance(line));
    const double width = widths.empty() ? 0.0 : *std::max_element(widths.begin(), widths.end());
    const QStringList shown = typed ? leadingCharacters(text, *typed).split(QLatin1Char('\n')) : lines;
    for (qsizetype i = 0; i < shown.size() && i < lines.size(); ++i) {
        const double spare = width - widths[static_cast<std::size_t>(i)];
        const double x = alignment == TextAlignment::left ? 0.0 : alignment == TextAlignment::centre ? spare / 2 : spare;
        block.glyphs.addText(QPointF(x, i * metrics.lineSpacing() + metrics.ascent()), font, shown[i]);
    }
    block.size = QSizeF(width, (lines.size() - 1) * metrics.lineSpacing() + metrics.height());
    return block;
}

// The text with its badge and shadow, centred on the image's centre.
QImage renderTextBadge(const TextOverlay& t, double scale)
{
    const QFont font = overlayFont(t.fontPixelSize * scale, t.fontWeight);
    const TextBlock block = layoutText(t.text, font, t.alignment, t.typedCharacters);
    const QSizeF pad = t.background ? QSizeF(t.backgroundPadding.width() * scale, t.backgroundPadding.height() * scale)
                                    : QSizeF(0, 0);
    const QSizeF box(block.size.width() + 2 * pad.width(), block.size.height() + 2 * pad.height());
    const double shadowSigma = 2 * scale;
    const double shadowDrop = 2 * scale;
    const int margin = t.shadow ? shadowMargin(shadowSigma) + static_cast<int>(std::ceil(shadowDrop)) : 1;
    const QSize size(static_cast<int>(std::ceil(box.width())) + 2 * margin + 2,
                     static_cast<int>(std::ceil(box.height())) + 2 * margin + 2);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const QPointF textOrigin = centre - QPointF(block.size.width() / 2, block.size.height() / 2);

    // The glyphs alone, filled and outlined.
    QImage glyphs(size, QImage::Format_ARGB32_Premultiplied);
    glyphs.fill(Qt::transparent);
    {
        QPainter p(&glyphs);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = block.glyphs.translated(textOrigin);
        p.fillPath(path, t.colour);
        if (t.outlineColour && t.outlineWidth > 0)
            p.strokePath(path, QPen(*t.outlineColour, t.outlineWidth * scale, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (t.background) {
        const double r = std::max(0.0, std::min(t.backgroundCornerRadius * scale, std::min(box.width(), box.height()) / 2));
        p.setPen(Qt::NoPen);
        p.setBrush(*t.background);
        p.drawRoundedRect(QRectF(centre - QPointF(box.width() / 2, box.height() / 2), box), r, r);
    }
    if (t.shadow) {
        const QImage shadow = shadowOf(glyphs, shadowSigma, QColor(0, 0, 0, 153));
        const int m = marginAdded(glyphs, shadow);
        p.drawImage(QPointF(-m, -m + shadowDrop), shadow);
    }
    p.drawImage(0, 0, glyphs);
    return image;
}

QByteArray textKey(const TextOverlay& t, double scale)
{
    QByteArray key = "text:" + t.text.toUtf8() + '\x1f' + number(t.fontPixelSize) + ':' + QByteArray::number(t.fontWeight)
                     + ':' + QByteArray::number(t.colour.rgba64()) + ':' + number(scale) + ':'
                     + QByteArray::number(t.shadow) + ':' + number(t.backgroundCornerRadius) + ':'
                     + number(t.backgroundPadding.width()) + ',' + number(t.backgroundPadding.height());
    if (t.background)
        key += ":bg" + QByteArray::number(t.background->rgba64());
    if (t.outlineColour)
        key += ":ol" + QByteArray::number(t.outlineColour->rgba64()) + ',' + number(t.outlineWidth);
    key += ":al" + QByteArray::number(static_cast<int>(t.alignment));
    if (t.typedCharacters)
        key += ":typed" + QByteArray::number(*t.typedCharacters);
    return key;
}

void paintText(QPainter& painter, const TextOverlay& t, double scale, RenderCache& cache)
{
    if (t.text.isEmpty())
        return;
    const QImage badge = cache.image(textKey(t, scale), [&] { return renderTextBadge(t, scale); });
    painter.drawImage(QPointF(t.centre.x() * scale - badge.width() / 2.0, t.centre.y() * scale - badge.height() / 2.0),
                      badge);
}

QPen annotationPen(const QColor& colour, double width)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

void paintAnnotation(QPainter& painter, const AnnotationOverlay& a, double scale)
{
    painter.save();
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = a.colour;
    fill.setAlphaF(static_cast<float>(std::clamp(a.fillOpacity, 0.0, 1.0)));
    const QPen pen = annotationPen(a.colour, a.lineWidth);
    const QRectF box = QRectF(a.start, a.end).normalized();
    const double dx = a.end.x() - a.start.x();
    const double dy = a.end.y() - a.start.y();
    switch (a.kind) {
    case AnnotationKind::arrow: {
        const double theta = std::atan2(dy, dx);
        const double l = a.arrowHeadLength;
        QPainterPath path;
        path.moveTo(a.start);
        path.lineTo(a.end);
        for (double side : {-1.0, 1.0}) {
            const double angle = theta + side * std::numbers::pi / 6;
            path.moveTo(a.end);
            path.lineTo(a.end.x() - l * std::cos(angle), a.end.y() - l * std::sin(angle));
        }
        painter.strokePath(path, pen);
        break;
    }
    case AnnotationKind::rectangle: {
        const double r = std::clamp(a.cornerRadius, 0.0, std::min(box.width(), box.height()) / 2);
        QPainterPath path;
        path.addRoundedRect(box, r, r);
        painter.fillPath(path, fill);
        painter.strokePath(path, pen);
        break;
    }
    case AnnotationKind::circle: {
        const double radius = std::max(std::abs(dx), std::abs(dy)) / 2;
        QPainterPath path;
        path.addEllipse(box.center(), radius, radius);
        painter.fillPath(path, fill);
        painter.strokePath(path, pen);
        break;
    }
    case AnnotationKind::highlight: {
        QColor highlight = a.colour;
        highlight.setAlphaF(0.25f);
        painter.fillRect(box, highlight);
        break;
    }
    case AnnotationKind::line: {
        QPainterPath path;
        path.moveTo(a.start);
        path.lineTo(a.end);
        painter.strokePath(path, pen);
        break;
    }
    case AnnotationKind::callout: {
        if (a.calloutText.isEmpty())
            break;
        const double f = a.calloutFontPixelSize;
        const TextBlock block = layoutText(a.calloutText, overlayFont(f, QFont::Medium));
        const QPointF centre = box.center();
        const double q = 0.7 * f;
        QColor badge = a.colour;
        badge.setAlphaF(0.85f);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(centre.x() - block.size.width() / 2 - q, centre.y() - block.size.height() / 2 - q / 2,
                                     block.size.width() + 2 * q, block.size.height() + q),
                              8, 8);
        painter.fillPath(bubble, badge);
        painter.fillPath(block.glyphs.translated(centre - QPointF(block.size.width() / 2, block.size.height() / 2)),
                         Qt::white);
        break;
    }
    }
    painter.restore();
}

void paintFocus(QPainter& painter, const FocusOverlay& f, double scale)
{
    if (!(f.dimAmount > 0.001))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF canvas = QRectF(QPointF(0, 0), QSizeF(painter.device()->width(), painter.device()->height()));
    const auto dim = [&](const QRectF& hole, double radius, double alpha) {
        const QRectF h(hole.x() * scale, hole.y() * scale, hole.width() * scale, hole.height() * scale);
        const double r = std::clamp(radius * scale, 0.0, std::min(h.width(), h.height()) / 2);
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addRect(canvas);
        path.addRoundedRect(h, r, r);
        painter.fillPath(path, QColor::fromRgbF(0, 0, 0, static_cast<float>(std::clamp(alpha, 0.0, 1.0))));
    };
    const double feather = f.featherRadius;
    if (feather >= 1) {
        dim(f.hole.adjusted(-feather, -feather, feather, feather), std::max(f.cornerRadius + feather, 0.0), f.dimAmount * 0.35);
        dim(f.hole.adjusted(-feather / 2, -feather / 2, feather / 2, feather / 2), std::max(f.cornerRadius + feather / 2, 0.0),
            f.dimAmount * 0.35);
        dim(f.hole, std::max(f.cornerRadius, 0.0), f.dimAmount * 0.55);
    } else {
        dim(f.hole, f.cornerRadius, f.dimAmount);
    }
    painter.restore();
}

void paintPicture(QPainter& painter, const PictureOverlay& pic, double scale, RenderCache& cache)
{
    if (pic.image.isNull() || !(pic.rect.width() > 0) || !(pic.rect.height() > 0))
        return;
    const QRectF r(pic.rect.x() * scale, pic.rect.y() * scale, pic.rect.width() * scale, pic.rect.height() * scale);
    const QSize pixels(std::max(1, static_cast<int>(std::lround(r.width()))),
                       std::max(1, static_cast<int>(std::lround(r.height()))));
    // Still pictures are scaled once per size; a movie frame is a new picture every frame.
    const auto resized = [&] {
        return pic.image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const QImage scaled = pic.still ? cache.image("picture:" + QByteArray::number(pic.image.cacheKey()) + ':'
                                                      + QByteArray::number(pixels.width()) + 'x'
                                                      + QByteArray::number(pixels.height()),
                                                  resized)
                                    : resized();
    const QRectF target(r.topLeft(), QSizeF(pixels));
    const double radius = std::clamp(pic.cornerRadius * scale, 0.0, std::min(target.width(), target.height()) / 2);
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setOpacity(painter.opacity() * std::clamp(pic.pictureOpacity, 0.0, 1.0));
    QPainterPath shape;
    if (radius > 0)
        shape.addRoundedRect(target, radius, radius);
    else
        shape.addRect(target);
    if (pic.shadow && pic.shadow->colour.alpha() > 0 && (radius <= 0 || scaled.hasAlphaChannel())) {
        // The rounded clip also clips the shadow, which then shows only through clear parts.
        const double sigma = pic.shadow->blurRadius * scale;
        const QImage shadow = shadowOf(scaled, sigma, pic.shadow->colour);
        const int m = marginAdded(scaled, shadow);
        if (radius > 0)
            painter.setClipPath(shape);
        painter.drawImage(target.topLeft() - QPointF(m, m) + pic.shadow->offset * scale, shadow);
        painter.setClipping(false);
    }
    QBrush brush(scaled);
    brush.setTransform(QTransform::fromTranslate(target.left(), target.top()));
    painter.fillPath(shape, brush);
    painter.restore();
}

} // namespace

void paintPointer(QPainter& painter, const PointerDescription& pointer, double scale, RenderCache& cache)
{
    if (!(pointer.opacity > 0.001) || !(pointer.height > 0))
        return;
    const CursorSpriteShape shape = cursorSpriteShape(pointer.type);
    const int pixelHeight = std::max(1, static_cast<int>(std::lround(pointer.height * scale)));
    const QByteArray spriteKey = "cursor:" + QByteArray::number(static_cast<int>(shape.drawnType)) + ':'
                                 + QByteArray::number(pixelHeight);
    const QImage sprite = cache.image(spriteKey, [&] { return renderCursorSprite(shape.drawnType, pixelHeight); });
    const double h = pointer.height;
    const double w = h * sprite.width() / sprite.height();
    const QPointF at = pointer.position;
    const QRectF rect(at.x() - shape.hotSpotX * w, at.y() - shape.hotSpotY * h, w, h);

    QTransform about;
    about.translate(at.x(), at.y());
    about.rotate(pointer.tilt * 180 / std::numbers::pi);
    about.scale(pointer.pressScale, pointer.pressScale);
    about.translate(-at.x(), -at.y());
    const QTransform toDevice = QTransform::fromScale(scale, scale);

    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (pointer.opacity < 0.999)
        painter.setOpacity(painter.opacity() * pointer.opacity);
    // Shadow: black at 35 %, blurred by 0.12 and dropped by 0.04 of the pointer's size, straight down.
    const double sigma = 0.06 * pointer.shadowSize * scale;
    const QImage shadow = cache.image(spriteKey + ":shadow:" + number(sigma),
                                      [&] { return shadowOf(sprite, sigma, QColor(0, 0, 0, 89)); });
    const double m = marginAdded(sprite, shadow) / (pixelHeight / h);
    painter.setTransform(about * QTransform::fromTranslate(0, 0.04 * pointer.shadowSize) * toDevice);
    painter.drawImage(rect.adjusted(-m, -m, m, m), shadow);
    painter.setTransform(about * toDevice);
    painter.drawImage(rect, sprite);
    painter.restore();
}

namespace {

// `colour` laid over `target` by each pixel's share of the ring between `inner` and `outer` from
// `centre` (device pixels; no hole when `inner` is 0), the share taken from the distance of the
// pixel's centre.
void fillRing(QImage& target, QPointF centre, double inner, double outer, const QColor& colour)
{
    const std::uint32_t pixel = premultipliedPixel(colour);
    if (pixel == 0 || !(outer > 0))
        return;
    const QRect box = QRect(QPoint(static_cast<int>(std::floor(centre.x() - outer - 1)), static_cast<int>(std::floor(centre.y() - outer - 1))),
                            QPoint(static_cast<int>(std::ceil(centre.x() + outer + 1)), static_cast<int>(std::ceil(centre.y() + outer + 1))))
                          .intersected(target.rect());
    const double innerSquared = inner > 0.5 ? (inner - 0.5) * (inner - 0.5) : -1.0;
    const double outerSquared = (outer + 0.5) * (outer + 0.5);
    for (int y = box.top(); y <= box.bottom(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
        const double dy = y + 0.5 - centre.y();
        for (int x = box.left(); x <= box.right(); ++x) {
            const double dx = x + 0.5 - centre.x();
            const double squared = dx * dx + dy * dy;
            // Wholly inside the hole or outside the ring: nothing to lay.
            if (squared >= outerSquared || squared <= innerSquared)
                continue;
            const double d = std::sqrt(squared);
            const double hole = inner > 0 ? std::clamp(inner + 0.5 - d, 0.0, 1.0) : 0.0;
            const double share = std::clamp(outer + 0.5 - d, 0.0, 1.0) - hole;
            const auto coverage = static_cast<std::uint32_t>(std::lround(share * 255));
            if (coverage != 0)
                row[x] = sourceOver(coverage == 255 ? pixel : byteMultiply(pixel, coverage), row[x]);
        }
    }
}

} // namespace

// Drawn here rather than by the painter: the painter hands a ring this size to its threads.
void paintRipple(QImage& target, const RippleDescription& ripple, double scale)
{
    const double p = ripple.progress;
    const double a = ripple.colour.alphaF();
    const double ringAlpha = (1 - p * p * p) * 0.35 * a;
    if (!(ringAlpha > 0.005) || !(ripple.baseSize > 0))
        return;
    const double b = ripple.baseSize;
    const double e = 1 - (1 - p) * (1 - p);
    const double radius = (0.45 * b + e * 0.55 * b) * scale;
    const double lineWidth = (0.12 * b - e * 0.09 * b) * scale;
    const QPointF centre = ripple.centre * scale;
    QColor ring = ripple.colour;
    ring.setAlphaF(static_cast<float>(ringAlpha));
    fillRing(target, centre, radius - lineWidth / 2, radius + lineWidth / 2, ring);
    if (p < 0.15) {
        QColor flash = ripple.colour;
        flash.setAlphaF(static_cast<float>(0.15 * (1 - p / 0.15) * a));
        fillRing(target, centre, 0, (1.5 * p + 0.8) * 0.45 * b * scale, flash);
    }
}

namespace {

// The point an overlay grows about: the middle of what it draws.
QPointF overlayCentre(const OverlayLayer& overlay)
{
    return std::visit(
        [](const auto& content) -> QPointF {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, TextOverlay>)
                return content.centre;
            else if constexpr (std::is_same_v<T, AnnotationOverlay>)
                return QRectF(content.start, content.end).normalized().center();
            else if constexpr (std::is_same_v<T, FocusOverlay>)
                return content.hole.center();
            else
                return content.rect.center();
        },
        overlay.content);
}

} // namespace

void paintOverlay(QPainter& painter, const OverlayLayer& overlay, double scale, RenderCache& cache)
{
    if (!(overlay.opacity > 0.01) || !(overlay.scale > 0.001))
        return;
    painter.save();
    painter.setOpacity(std::min(overlay.opacity, 1.0));
    if (overlay.scale != 1 || !overlay.offset.isNull()) {
        // In device pixels: about the centre, then along the offset.
        const QPointF centre = overlayCentre(overlay) * scale;
        QTransform motion;
        motion.translate(centre.x() + overlay.offset.x() * scale, centre.y() + overlay.offset.y() * scale);
        motion.scale(overlay.scale, overlay.scale);
        motion.translate(-centre.x(), -centre.y());
        painter.setTransform(motion, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    std::visit(
        [&](const auto& content) {
            using T = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<T, TextOverlay>)
                paintText(painter, content, scale, cache);
            else if constexpr (std::is_same_v<T, AnnotationOverlay>)
                paintAnnotation(painter, content, scale);
            else if constexpr (std::is_same_v<T, FocusOverlay>)
                paintFocus(painter, content, scale);
            else
                paintPicture(painter, content, scale, cache);
        },
        overlay.content);
    painter.restore();
}

} // namespace kelvara
