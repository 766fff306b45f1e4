#include "model/ZoomRegion.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

Result<Json> ZoomRegion::toJson() const
{
    JsonWriter w(QStringLiteral("ZoomRegion"));
    w.number("startTime", startTime)
        .number("zoomInTime", zoomInTime)
        .number("zoomOutTime", zoomOutTime)
        .number("endTime", endTime)
        .number("zoomLevel", zoomLevel)
        .number("centerX", centerX)
        .number("centerY", centerY);
    return w.finish();
}

Result<ZoomRegion> ZoomRegion::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("ZoomRegion"));
    ZoomRegion z;
    z.startTime = r.number("startTime");
    z.zoomInTime = r.number("zoomInTime");
    z.zoomOutTime = r.number("zoomOutTime");
    z.endTime = r.number("endTime");
    z.zoomLevel = r.number("zoomLevel");
    z.centerX = r.number("centerX");
    z.centerY = r.number("centerY");
    return r.finish(z);
}

namespace {

// Cubic ease in and out; both ramps of a region use it.
double ease(double p)
{
    if (p <= 0)
        return 0;
    if (p > 1)
        return 1;
    if (p < 0.5)
        return 4 * p * p * p;
    const double q = 2 - 2 * p;
    return 1 - q * q * q / 2;
}

// The pan lags behind the zoom.
double panEase(double e)
{
    return std::pow(e, 1.35);
}

} // namespace

double frameFraction(double value, double extent)
{
    if (!(extent > 0))
        return 0.5;
    return value / extent;
}

ZoomState zoomStateAtTime(std::span<const ZoomRegion> regions, double t)
{
    const ZoomRegion* active = nullptr;
    for (const ZoomRegion& r : regions) {
        if (r.startTime <= t && t <= r.endTime) {
            active = &r;
            break;
        }
    }
    if (!active)
        return {};
    const ZoomRegion& r = *active;

    ZoomState state;
    if (t < r.zoomInTime) {
        const double e = ease((t - r.startTime) / std::max(r.zoomInTime - r.startTime, 0.0001));
        state.zoom = 1 + (r.zoomLevel - 1) * e;
        double fromX = 0.5;
        double fromY = 0.5;
        // Right after another zoom the ramp in keeps its own centre instead of panning from the middle.
        for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
            if (it->endTime <= r.startTime) {
                if (r.startTime - it->endTime < 0.1) {
                    fromX = r.centerX;
                    fromY = r.centerY;
                }
                break;
            }
        }
        const double pan = panEase(e);
        state.centerX = fromX + (r.centerX - fromX) * pan;
        state.centerY = fromY + (r.centerY - fromY) * pan;
    } else if (t <= r.zoomOutTime) {
        state.zoom = r.zoomLevel;
        state.centerX = r.centerX;
        state.centerY = r.centerY;
    } else {
        const double e = ease((t - r.zoomOutTime) / std::max(r.endTime - r.zoomOutTime, 0.0001));
        state.zoom = r.zoomLevel + (1 - r.zoomLevel) * e;
        double toX = 0.5;
        double toY = 0.5;
        for (const ZoomRegion& next : regions) {
            if (next.startTime >= r.endTime) {
                toX = next.centerX;
                toY = next.centerY;
                break;
            }
        }
        const double pan = panEase(e);
        state.centerX = r.centerX + (toX - r.centerX) * pan;
        state.centerY = r.centerY + (toY - r.centerY) * pan;
    }

    // Keep the view inside the frame.
    const double h = 0.5 / std::max(state.zoom, 1.0);
    state.centerX = std::min(std::max(state.centerX, h), 1 - h);
    state.centerY = std::min(std::max(state.centerY, h), 1 - h);
    return state;
}

ZoomCenter followCursorCenter(double centerX, double centerY, double zoom, double cursorX, double cursorY,
                              double velocityX, double velocityY)
{
    if (!(zoom > 1.02)) // also a zoom that is not a number
        return {centerX, centerY};
    const double a = 1 / zoom;
    const double band = 0.25 * a;
    const double edgeWidth = std::max(band * 0.3, 0.000001);
    const double margin = std::max(0.5 * a - 0.08 * a, 0.000001);

    const auto follow = [&](double centre, double cursor, double velocity) {
        const double d = cursor - centre;
        const double s = std::clamp((std::fabs(d) - 0.85 * band) / edgeWidth, 0.0, 1.0);
        const double w = s * s * (3 - 2 * s);
        const double direction = d < 0 ? -1.0 : (d > 0 ? 1.0 : 0.0);
        double moved = centre + direction * std::max(std::fabs(d) - band, 0.0) * w;
        moved += velocity * 0.12 * w;
        moved = std::min(moved, cursor + 0.85 * margin);
        moved = std::max(moved, cursor - 0.85 * margin);
        return moved;
    };
    return {follow(centerX, cursorX, velocityX), follow(centerY, cursorY, velocityY)};
}

} // namespace kelvara
