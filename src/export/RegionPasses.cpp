#include "export/RegionPasses.h"

#include "export/ExportRenderSetup.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

bool isOverlayActive(const ExportOverlayItem& item, double te)
{
    return item.isVisible && item.startTime <= te && te < item.startTime + item.duration;
}

double overlayFade(const ExportOverlayItem& item, double te)
{
    const double d = item.animationDuration.value_or(0.3);
    if (!(d > 0))
        return 1.0;
    const double in = std::min((te - item.startTime) / d, 1.0);
    const double out = std::min((item.startTime + item.duration - te) / d, 1.0);
    return std::min(in, out);
}

OverlayMotion overlayMotion(const ExportOverlayItem& item, double te, QSizeF canvas)
{
    constexpr double slideTravel = 0.1;
    const double d = item.animationDuration.value_or(0.3);
    if (!(d > 0))
        return {};
    const double in = std::clamp((te - item.startTime) / d, 0.0, 1.0);
    const double out = std::clamp((item.startTime + item.duration - te) / d, 0.0, 1.0);
    const double q = std::min(in, out);
    // The end of a ramp, give or take the rounding of frame times, is the item at rest.
    if (!(q < 1 - 1e-9))
        return {};
    const bool entering = in <= out;
    const auto kind = fromRaw<OverlayAnimation>((entering ? item.animationInType : item.animationOutType).value_or(QString()))
                          .value_or(OverlayAnimation::fadeIn);
    OverlayMotion m;
    m.opacity = q;
    // A slide moves along its direction: from behind its place into it, or from it onwards.
    const auto slide = [&](double dx, double dy) {
        const double travel = (1 - q) * slideTravel * (entering ? -1 : 1);
        m.offset = QPointF(dx * travel * canvas.width(), dy * travel * canvas.height());
    };
    switch (kind) {
    case OverlayAnimation::none:
        m.opacity = 1;
        break;
    case OverlayAnimation::fadeIn:
        break;
    case OverlayAnimation::slideUp:
        slide(0, -1);
        break;
    case OverlayAnimation::slideDown:
        slide(0, 1);
        break;
    case OverlayAnimation::slideLeft:
        slide(-1, 0);
        break;
    case OverlayAnimation::slideRight:
        slide(1, 0);
        break;
    case OverlayAnimation::scaleUp:
        m.scale = entering ? 0.5 + 0.5 * q : 1.5 - 0.5 * q;
        break;
    case OverlayAnimation::typewriter:
        m.opacity = 1;
        m.typed = q;
        break;
    }
    return m;
}

std::vector<RegionEffect> blurRegionEffects(const std::vector<ExportOverlayItem>& items, double te, QSizeF pictureSize,
                                            bool contentSpace)
{
    std::vector<RegionEffect> effects;
    const double w = pictureSize.width();
    const double h = pictureSize.height();
    for (const ExportOverlayItem& item : items) {
        if (item.type != QLatin1String("Blur") || !isOverlayActive(item, te)
            || item.blurIsContentSpace.value_or(false) != contentSpace)
            continue;
        const double fade = overlayFade(item, te);
        if (!(fade > 0.01))
            continue;
        QRectF fraction(item.blurX.value_or(0.3), item.blurY.value_or(0.3), item.blurWidth.value_or(0.4),
                        item.blurHeight.value_or(0.2));
        if (contentSpace) {
            BlurRegionData region;
            region.x = fraction.x();
            region.y = fraction.y();
            region.width = fraction.width();
            region.height = fraction.height();
            region.keyframes = item.blurKeyframes.value_or(std::vector<BlurKeyframe>{});
            region.extraPadding = item.blurExtraPadding.value_or(0);
            fraction = region.rectAtTime(te - item.startTime);
        }
        // A region reaching past the picture (the panel lets X plus W exceed 1, a project may hold
        // anything) is what it covers of the picture: nothing is made or rounded off it.
        const double left = std::clamp(std::floor(fraction.x() * w), 0.0, w);
        const double top = std::clamp(std::floor(fraction.y() * h), 0.0, h);
        const double right = std::clamp(std::ceil((fraction.x() + fraction.width()) * w), 0.0, w);
        const double bottom = std::clamp(std::ceil((fraction.y() + fraction.height()) * h), 0.0, h);
        const QRectF rect(left, top, right - left, bottom - top);
        if (!(rect.width() > 1) || !(rect.height() > 1))
            continue;
        const QString style = item.blurStyle.value_or(QStringLiteral("Gaussian"));
        const double radius = item.blurRadius.value_or(20);
        RegionEffect e;
        e.rect = rect;
        if (style == QLatin1String("Solid Color")) {
            e.style = RegionStyle::solid;
        } else if (style == QLatin1String("Pixelate")) {
            e.style = RegionStyle::pixelate;
            e.strength = regionStrengthForWidth(std::max(radius * 0.6, 2.0), w);
        } else {
            e.style = RegionStyle::gaussian;
            e.strength = regionStrengthForWidth(std::max(radius, 0.0), w);
        }
        e.cornerRadius = std::min(std::min(rect.width(), rect.height()) / 2, item.blurCornerRadius.value_or(8));
        e.opacity = std::min(fade, 1.0);
        effects.push_back(e);
    }
    return effects;
}

} // namespace kelvara
