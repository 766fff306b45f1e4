#include "export/PointerPass.h"

#include "core/Text.h"
#include "editor/PreviewCursorEffects.h"
#include "export/RegionPasses.h"
#include "render/CursorSprites.h"

#include <QFont>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvara {

namespace {

int fontWeight(const QString& name)
{
    if (name == QLatin1String("regular"))
        return QFont::Normal;
    if (name == QLatin1String("medium"))
        return QFont::Medium;
    if (name == QLatin1String("semibold"))
        return QFont::DemiBold;
    if (name == QLatin1String("heavy"))
        return QFont::ExtraBold;
    return QFont::Bold;
}

std::optional<AnnotationKind> annotationKind(const QString& shape)
{
    if (shape == QLatin1String("Arrow"))
        return AnnotationKind::arrow;
    if (shape == QLatin1String("Rectangle"))
        return AnnotationKind::rectangle;
    if (shape == QLatin1String("Circle"))
        return AnnotationKind::circle;
    if (shape == QLatin1String("Highlight"))
        return AnnotationKind::highlight;
    if (shape == QLatin1String("Line"))
        return AnnotationKind::line;
    if (shape == QLatin1String("Callout"))
        return AnnotationKind::callout;
    return std::nullopt;
}

std::optional<TextOverlay> textOverlay(const ExportOverlayItem& item, QSize canvas)
{
    if (!item.text || item.text->isEmpty())
        return std::nullopt;
    const double w = canvas.width();
    const double h = canvas.height();
    TextOverlay t;
    t.text = *item.text;
    t.fontPixelSize = std::max(item.fontSize.value_or(48) * w / 1920, 10.0);
    t.fontWeight = fontWeight(item.fontWeight.value_or(QStringLiteral("bold")));
    t.colour = exportColour(item.textColorR.value_or(1), item.textColorG.value_or(1), item.textColorB.value_or(1),
                    item.textColorA.value_or(1));
    if (item.textBgColorR && item.textBgColorG && item.textBgColorB)
        t.background = exportColour(*item.textBgColorR, *item.textBgColorG, *item.textBgColorB, item.textBgOpacity.value_or(0.6));
    t.backgroundCornerRadius = item.textBgCornerRadius.value_or(8);
    t.centre = QPointF(w * item.textPositionX.value_or(0.5), h * item.textPositionY.value_or(0.5));
    t.shadow = item.textShadow.value_or(false);
    if (item.textOutline.value_or(false)) {
        t.outlineColour = exportColour(item.textOutlineColorR.value_or(0), item.textOutlineColorG.value_or(0),
                               item.textOutlineColorB.value_or(0));
        // The width is a percentage of the font size.
        t.outlineWidth = std::abs(item.textOutlineWidth.value_or(2)) / 100.0 * t.fontPixelSize;
    }
    const int alignment = item.textAlignment.value_or(1);
    t.alignment = alignment == 0 ? TextAlignment::left : alignment == 2 ? TextAlignment::right : TextAlignment::centre;
    return t;
}

std::optional<AnnotationOverlay> annotationOverlay(const ExportOverlayItem& item, QSize canvas)
{
    const auto kind = annotationKind(item.annotationShape.value_or(QStringLiteral("Arrow")));
    if (!kind)
        return std::nullopt;
    const double w = canvas.width();
    const double h = canvas.height();
    AnnotationOverlay a;
    a.kind = *kind;
    a.colour = exportColour(item.annotationColorR.value_or(1), item.annotationColorG.value_or(0), item.annotationColorB.value_or(0));
    a.lineWidth = item.annotationLineWidth.value_or(3);
    a.fillOpacity = item.annotationFillOpacity.value_or(0.2);
    a.start = QPointF(w * item.annotationStartX.value_or(0.3), h * item.annotationStartY.value_or(0.3));
    a.end = QPointF(w * item.annotationEndX.value_or(0.7), h * item.annotationEndY.value_or(0.7));
    a.cornerRadius = item.annotationCornerRadius.value_or(0);
    a.arrowHeadLength = 20;
    a.calloutText = item.annotationCalloutText.value_or(QString());
    a.calloutFontPixelSize = std::max(12 * w / 600, 10.0);
    if (a.kind == AnnotationKind::callout && a.calloutText.isEmpty())
        return std::nullopt;
    return a;
}

FocusOverlay focusOverlay(const ExportOverlayItem& item, QSize canvas)
{
    const double w = canvas.width();
    const double h = canvas.height();
    FocusOverlay f;
    // The clear rectangle is what it covers of the canvas; its corners round there, not off it.
    const QRectF hole(w * item.focusX.value_or(0.25), h * item.focusY.value_or(0.25), w * item.focusWidth.value_or(0.5),
                      h * item.focusHeight.value_or(0.5));
    f.hole = hole.isValid() ? hole.intersected(QRectF(0, 0, w, h)) : QRectF();
    f.cornerRadius = item.focusCornerRadius.value_or(16);
    f.dimAmount = item.focusDimAmount.value_or(0.55);
    f.featherRadius = item.focusFeatherRadius.value_or(20);
    return f;
}

// A picture `size` × canvas width wide, its height from its own shape, centred on the position.
std::optional<PictureOverlay> pictureOverlay(const QImage& image, QSize canvas, double size, double x, double y,
                                             double cornerRadius, double opacity, bool shadow)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return std::nullopt;
    const double dw = size * canvas.width();
    const double dh = dw * image.height() / image.width();
    if (!(dw > 0) || !(dh > 0) || !std::isfinite(dw) || !std::isfinite(dh))
        return std::nullopt;
    PictureOverlay p;
    p.image = image;
    p.rect = QRectF(canvas.width() * x - dw / 2, canvas.height() * y - dh / 2, dw, dh);
    p.cornerRadius = cornerRadius;
    p.pictureOpacity = std::clamp(opacity, 0.0, 1.0);
    if (shadow) {
        // Lifted 2 pixels towards the top edge, as the export has always drawn it.
        p.shadow = DropShadow{QColor(0, 0, 0, 102), 3, QPointF(0, -2)};
    }
    return p;
}

} // namespace

std::optional<PointerDescription> makePointer(const ExportConfig& config, QSize canvas, const PointerSample& sample,
                                              QPointF position, std::span<const CursorEvent> events,
                                              std::optional<double> recordingTime)
{
    if (!config.cursorEnabled || !sample.present || sample.offScreen || !recordingTime)
        return std::nullopt;
    double opacity = 1;
    if (config.autoHideCursor && !events.empty())
        opacity = autoHideCursorOpacityAt(events, *recordingTime);
    if (!(opacity > 0.001))
        return std::nullopt;
    const double m = 0.15 * canvas.width();
    if (!(position.x() >= -m && position.x() <= canvas.width() + m && position.y() >= -m
          && position.y() <= canvas.height() + m))
        return std::nullopt;
    double press = 1;
    if (config.cursorPressEffect) {
        if (const CursorEvent* click = lastClickWithin(events, *recordingTime, pressDownDuration + pressUpDuration))
            press = pressEffectScale(*recordingTime - click->timestamp);
    }
    const CursorSpriteShape shape = cursorSpriteShape(sample.type);
    const double nominal = 0.045 * canvas.height() * config.cursorScale * shape.sizeFactor;
    PointerDescription p;
    p.type = sample.type;
    p.position = position;
    p.height = quantisedCursorHeight(nominal);
    if (!(p.height > 0) || !std::isfinite(p.height))
        return std::nullopt;
    p.shadowSize = nominal;
    const double limit = std::numbers::pi / 12;
    p.tilt = shape.tilts ? std::clamp(0.5 * 0.15 * sample.vx, -limit, limit) : 0.0;
    if (!std::isfinite(p.tilt))
        p.tilt = 0;
    p.pressScale = press;
    p.opacity = opacity;
    return p;
}

std::optional<RippleDescription> makeRipple(const ExportConfig& config, QSize canvas, std::span<const CursorEvent> events,
                                            std::optional<double> recordingTime, double screenWidth, double screenHeight,
                                            const std::function<QPointF(QPointF)>& mapClick)
{
    if (!(config.clickHighlightEnabled || config.clickAnimation) || !recordingTime || !(screenWidth > 0) || !(screenHeight > 0))
        return std::nullopt;
    const CursorEvent* click = lastClickWithin(events, *recordingTime, clickRippleDuration);
    // A click outside the recorded area or window is not in the picture.
    if (!click || !isOnRecordedScreen(*click, screenWidth, screenHeight))
        return std::nullopt;
    const double q = (*recordingTime - click->timestamp) / clickRippleDuration;
    if (!(q >= 0 && q < 1))
        return std::nullopt;
    RippleDescription r;
    r.centre = mapClick(QPointF(click->x / screenWidth, 1 - click->y / screenHeight));
    r.progress = q;
    r.colour = exportColour(config.clickHighlightR, config.clickHighlightG, config.clickHighlightB, config.clickHighlightA);
    r.baseSize = 0.045 * canvas.height() * config.cursorScale;
    return r;
}

// GCC's optimiser takes the checked `typed` share below for an unset one (a known false alarm
// about std::optional), which would fail every optimised build.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::vector<OverlayLayer> makeOverlayLayers(const std::vector<ExportOverlayItem>& items, double te, QSize canvas,
                                            const std::function<QImage(const QUrl&)>& picture,
                                            std::span<const QImage> movieFrames)
{
    std::vector<OverlayLayer> layers;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ExportOverlayItem& item = items[i];
        if (!isOverlayActive(item, te))
            continue;
        OverlayMotion motion = overlayMotion(item, te, QSizeF(canvas));
        const bool text = item.type == QLatin1String("Text");
        // Only a text can be typed; anything else fades instead.
        if (motion.typed && !text) {
            motion.opacity = *motion.typed;
            motion.typed.reset();
        }
        if (!(motion.opacity > 0.01))
            continue;
        OverlayLayer layer;
        layer.opacity = std::min(motion.opacity, 1.0);
        layer.scale = motion.scale;
        layer.offset = motion.offset;
        if (text) {
            auto t = textOverlay(item, canvas);
            if (!t)
                continue;
            if (motion.typed) {
                // Evenly over the ramp: the k-th of n characters appears once k / n of it has passed.
                const qsizetype n = characterCount(t->text);
                t->typedCharacters = std::clamp<qsizetype>(static_cast<qsizetype>(std::floor(*motion.typed * n + 1e-9)), 0, n);
            }
            layer.content = std::move(*t);
        } else if (item.type == QLatin1String("Annotation")) {
            auto a = annotationOverlay(item, canvas);
            if (!a)
                continue;
            layer.content = std::move(*a);
        } else if (item.type == QLatin1String("Focus")) {
            const FocusOverlay f = focusOverlay(item, canvas);
            if (!(f.dimAmount > 0.001))
                continue;
            layer.content = f;
        } else if (item.type == QLatin1String("Image")) {
            if (!item.imageURL)
                continue;
            auto p = pictureOverlay(picture(*item.imageURL), canvas, item.imageSize.value_or(0.25),
                                    item.imagePositionX.value_or(0.5), item.imagePositionY.value_or(0.5),
                                    item.imageCornerRadius.value_or(8), item.imageOpacity.value_or(1),
                                    item.imageShadow.value_or(false));
            if (!p)
                continue;
            layer.content = std::move(*p);
        } else if (item.type == QLatin1String("Video")) {
            if (i >= movieFrames.size())
                continue;
            auto p = pictureOverlay(movieFrames[i], canvas, item.videoSize.value_or(0.25),
                                    item.videoPositionX.value_or(0.5), item.videoPositionY.value_or(0.5),
                                    item.videoCornerRadius.value_or(12), item.videoOpacity.value_or(1),
                                    item.videoShadow.value_or(false));
            if (!p)
                continue;
            p->still = false;
            layer.content = std::move(*p);
        } else {
            continue;
        }
        layers.push_back(std::move(layer));
    }
    return layers;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace kelvara
