#include "ui/preview/PreviewGeometry.h"

#include "model/TimelineItemPayloads.h"
#include "model/TimelineItemType.h"
#include "core/EnumTable.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

bool usable(double v)
{
    return std::isfinite(v) && v > 0;
}

bool finiteRect(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height()) &&
           r.width() >= 0 && r.height() >= 0;
}

std::optional<QRectF> checked(const QRectF& r)
{
    if (!finiteRect(r))
        return std::nullopt;
    return r;
}

QRectF centred(QPointF centre, QSizeF size)
{
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

// Lower bound first: a box wider than the canvas keeps its left edge at 0.
double keepInside(double start, double length)
{
    return std::max(0.0, std::min(start, 1.0 - length));
}

} // namespace

QPainterPath canvasCorners(const QRectF& rect, double radius)
{
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (!(r > 0))
        return {};
    QPainterPath whole;
    whole.addRect(rect);
    QPainterPath rounded;
    rounded.addRoundedRect(rect, r, r);
    return whole.subtracted(rounded);
}

QRectF previewCanvasRect(QSizeF area, double aspect)
{
    const double w = area.width() - 2 * kPreviewMargin;
    const double h = area.height() - 2 * kPreviewMargin;
    if (!usable(aspect) || !std::isfinite(w) || !std::isfinite(h))
        return {};
    const double aw = w - 24;
    const double ah = h - 12;
    if (!(aw > 0) || !(ah > 0))
        return {};
    QSizeF canvas(aw, aw / aspect);
    if (canvas.height() > ah)
        canvas = QSizeF(ah * aspect, ah);
    if (!usable(canvas.width()) || !usable(canvas.height()))
        return {};
    return centred(QPointF(area.width() / 2, area.height() / 2), canvas);
}

std::optional<QRectF> overlayItemBox(const ExportOverlayItem& item, double te, QSizeF canvas, double pictureAspect,
                                     QSizeF textSize)
{
    const double cw = canvas.width();
    const double ch = canvas.height();
    if (!usable(cw) || !usable(ch))
        return std::nullopt;
    const auto type = fromRaw<TimelineItemType>(item.type);
    if (!type)
        return std::nullopt;
    switch (*type) {
    case TimelineItemType::textOverlay:
        return checked(centred(QPointF(cw * item.textPositionX.value_or(0.5), ch * item.textPositionY.value_or(0.88)),
                               textSize));
    case TimelineItemType::imageOverlay:
    case TimelineItemType::videoOverlay: {
        const bool image = *type == TimelineItemType::imageOverlay;
        const double size = (image ? item.imageSize : item.videoSize).value_or(0.25);
        const double x = (image ? item.imagePositionX : item.videoPositionX).value_or(image ? 0.5 : 0.75);
        const double y = (image ? item.imagePositionY : item.videoPositionY).value_or(image ? 0.5 : 0.75);
        if (!usable(pictureAspect))
            return std::nullopt;
        const double w = size * cw;
        return checked(centred(QPointF(cw * x, ch * y), QSizeF(w, w / pictureAspect)));
    }
    case TimelineItemType::annotation: {
        const QPointF a(cw * item.annotationStartX.value_or(0.3), ch * item.annotationStartY.value_or(0.3));
        const QPointF b(cw * item.annotationEndX.value_or(0.7), ch * item.annotationEndY.value_or(0.7));
        return checked(QRectF(a, b).normalized());
    }
    case TimelineItemType::blurRegion: {
        if (item.blurIsContentSpace.value_or(false))
            return std::nullopt;
        BlurRegionData region;
        region.x = item.blurX.value_or(0.3);
        region.y = item.blurY.value_or(0.3);
        region.width = item.blurWidth.value_or(0.4);
        region.height = item.blurHeight.value_or(0.2);
        region.keyframes = item.blurKeyframes.value_or(std::vector<BlurKeyframe>{});
        region.extraPadding = item.blurExtraPadding.value_or(0);
        const QRectF f = region.rectAtTime(te - item.startTime);
        return checked(QRectF(f.x() * cw, f.y() * ch, f.width() * cw, f.height() * ch));
    }
    case TimelineItemType::focusRegion:
        return checked(QRectF(cw * item.focusX.value_or(0.25), ch * item.focusY.value_or(0.25),
                              cw * item.focusWidth.value_or(0.5), ch * item.focusHeight.value_or(0.5)));
    default:
        return std::nullopt;
    }
}

QPainterPath contentRegionOutline(const QRectF& rect, double radius, const QRectF& shown,
                                  const QTransform& pictureToView)
{
    if (!finiteRect(rect) || !finiteRect(shown) || !std::isfinite(radius))
        return {};
    const QRectF visible = rect.intersected(shown);
    if (visible.isEmpty())
        return {};
    QPainterPath region;
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r > 0.5)
        region.addRoundedRect(rect, r, r);
    else
        region.addRect(rect);
    if (visible != rect) {
        QPainterPath cut;
        cut.addRect(shown);
        region = region.intersected(cut);
    }
    const QPainterPath mapped = pictureToView.map(region);
    const QRectF bounds = mapped.boundingRect();
    if (mapped.isEmpty() || !finiteRect(bounds) || bounds.isEmpty())
        return {};
    return mapped;
}

QRectF movedInsideCanvas(const QRectF& box, QPointF delta)
{
    if (!finiteRect(box) || !std::isfinite(delta.x()) || !std::isfinite(delta.y()))
        return box;
    return QRectF(keepInside(box.x() + delta.x(), box.width()), keepInside(box.y() + delta.y(), box.height()),
                  box.width(), box.height());
}

QRectF resizedInsideCanvas(const QRectF& box, QPointF delta, double minimum, std::optional<double> aspect,
                           BoxCorner corner)
{
    if (!finiteRect(box) || !std::isfinite(delta.x()) || !std::isfinite(delta.y()))
        return box;
    const int sx = corner.signX < 0 ? -1 : 1;
    const int sy = corner.signY < 0 ? -1 : 1;
    // The corner that stays, and the room from it to the canvas's edge on the dragged side.
    const double fixedX = std::clamp(sx > 0 ? box.left() : box.right(), 0.0, 1.0);
    const double fixedY = std::clamp(sy > 0 ? box.top() : box.bottom(), 0.0, 1.0);
    const double maxW = sx > 0 ? 1.0 - fixedX : fixedX;
    const double maxH = sy > 0 ? 1.0 - fixedY : fixedY;
    double w = std::clamp(box.width() + sx * delta.x(), std::min(minimum, maxW), maxW);
    double h = std::clamp(box.height() + sy * delta.y(), std::min(minimum, maxH), maxH);
    if (aspect && usable(*aspect)) {
        if (w / *aspect > maxH)
            w = maxH * *aspect;
        h = w / *aspect;
    }
    return QRectF(sx > 0 ? fixedX : fixedX - w, sy > 0 ? fixedY : fixedY - h, w, h);
}

std::array<CornerHandle, 4> cornerHandles(const QRectF& box, double size)
{
    const QSizeF side(size, size);
    return {{{centred(box.topLeft(), side), {-1, -1}},
             {centred(box.topRight(), side), {1, -1}},
             {centred(box.bottomLeft(), side), {-1, 1}},
             {centred(box.bottomRight(), side), {1, 1}}}};
}

QRectF annotationHitFrame(const QRectF& points, double lineWidth)
{
    if (!finiteRect(points.normalized()))
        return {};
    const QRectF box = points.normalized();
    const double pad = std::isfinite(lineWidth) && lineWidth > 6 ? 2 * (lineWidth + 6) : 24;
    const QSizeF frame(std::max(box.width() + pad, 24.0), std::max(box.height() + pad, 24.0));
    return centred(box.center(), frame);
}

double moviePlaceholderSymbolSide(QSizeF box)
{
    const double shorter = std::min(box.width(), box.height());
    return std::max(std::isfinite(shorter) ? 0.25 * shorter : 0.0, 14.0);
}

bool clockWaitsForNextFrame(double frameTime, double frameDuration, double now, double duration)
{
    // Two steps of the preview's 60 Hz clock.
    constexpr double kNear = 2.0 / 60.0;
    constexpr double kSame = 1e-6;
    if (!std::isfinite(frameTime) || !std::isfinite(frameDuration) || !std::isfinite(now) || !std::isfinite(duration))
        return false;
    const double next = frameTime + std::max(0.0, frameDuration);
    if (next >= duration - kSame)
        return false;
    return now >= next - kNear && now <= next + kNear;
}

QSize previewPlayerOutputSize(QSizeF shownPixels, QSize source)
{
    if (source.width() < 1 || source.height() < 1 || !std::isfinite(shownPixels.width()) || !std::isfinite(shownPixels.height())
        || shownPixels.width() <= 0 || shownPixels.height() <= 0)
        return {};
    const QSizeF wanted = shownPixels * 2;
    if (wanted.width() > source.width() / 2.0 || wanted.height() > source.height() / 2.0)
        return source;
    return QSize(std::max(2, int(std::lround(wanted.width() / 2)) * 2), std::max(2, int(std::lround(wanted.height() / 2)) * 2));
}

} // namespace kelvara
