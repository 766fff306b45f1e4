#include "model/ZoomCalculator.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

struct ClickCluster {
    double firstTime = 0;
    double lastTime = 0;
    double meanX = 0;
    double meanY = 0;
    int count = 0;
};

double distance(double ax, double ay, double bx, double by)
{
    return std::hypot(ax - bx, ay - by);
}

double fraction(double value, double extent)
{
    return std::clamp(frameFraction(value, extent), 0.0, 1.0);
}

// A click near the end (the one that stops the recording, say) would hold and ramp out past the
// movie, where nothing plays.
void fitToLength(std::vector<ZoomRegion>& regions, double length, double rampOut)
{
    std::erase_if(regions, [length](const ZoomRegion& r) { return !(r.startTime < length); });
    for (ZoomRegion& r : regions) {
        if (r.endTime <= length)
            continue;
        r.endTime = length;
        r.zoomInTime = std::min(r.zoomInTime, length);
        r.zoomOutTime = std::min(r.zoomOutTime, std::max(r.zoomInTime, length - rampOut));
    }
}

} // namespace

std::vector<ZoomRegion> ZoomCalculator::calculateZoomRegions(std::span<const CursorEvent> events, double screenWidth,
                                                             double screenHeight,
                                                             std::optional<double> recordingLength) const
{
    // A press followed by movement is the start of a drag, not a click to zoom on.
    const auto isDragStart = [&](std::size_t i) {
        const CursorEvent& click = events[i];
        const double windowEnd = click.timestamp + dragDetectionWindow;
        for (std::size_t j = i + 1; j < events.size(); ++j) {
            const CursorEvent& e = events[j];
            if (e.timestamp > windowEnd)
                return false;
            if (e.isClick)
                continue;
            if (distance(e.x, e.y, click.x, click.y) > dragDetectionDistance)
                return true;
        }
        return false;
    };

    const auto isOutside = [&](const CursorEvent& e) {
        return (screenWidth > 0 && (e.x < 0 || e.x > screenWidth)) || (screenHeight > 0 && (e.y < 0 || e.y > screenHeight));
    };

    std::vector<ClickCluster> clusters;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const CursorEvent& e = events[i];
        if (!e.isClick || isOutside(e) || isDragStart(i))
            continue;
        if (!clusters.empty()) {
            ClickCluster& c = clusters.back();
            if (e.timestamp - c.lastTime < clickClusterThreshold
                && distance(e.x, e.y, c.meanX, c.meanY) < clickDistanceThreshold) {
                const double n = c.count;
                c.lastTime = e.timestamp;
                c.meanX = (e.x + c.meanX * n) / (n + 1);
                c.meanY = (e.y + c.meanY * n) / (n + 1);
                c.count += 1;
                continue;
            }
        }
        clusters.push_back({e.timestamp, e.timestamp, e.x, e.y, 1});
    }

    const double rampOut = transitionDuration * zoomOutDurationFactor;
    std::vector<ZoomRegion> regions;
    for (const ClickCluster& c : clusters) {
        const double zoomOut = c.firstTime + std::max(holdDuration, (c.lastTime - c.firstTime) + 0.3);
        const double start = std::max(c.firstTime - transitionDuration, 0.0);
        const double cx = fraction(c.meanX, screenWidth);
        const double cy = 1 - fraction(c.meanY, screenHeight);
        if (!regions.empty() && start < regions.back().endTime) {
            ZoomRegion& last = regions.back();
            last.zoomOutTime = std::max(last.zoomOutTime, zoomOut);
            last.endTime = last.zoomOutTime + rampOut;
            last.zoomLevel = zoomLevel;
            last.centerX = (last.centerX + cx) / 2;
            last.centerY = (last.centerY + cy) / 2;
            continue;
        }
        ZoomRegion region;
        region.startTime = start;
        region.zoomInTime = c.firstTime;
        region.zoomOutTime = zoomOut;
        region.endTime = zoomOut + rampOut;
        region.zoomLevel = zoomLevel;
        region.centerX = cx;
        region.centerY = cy;
        regions.push_back(region);
    }
    if (recordingLength && std::isfinite(*recordingLength))
        fitToLength(regions, *recordingLength, rampOut);
    return regions;
}

} // namespace kelvara
