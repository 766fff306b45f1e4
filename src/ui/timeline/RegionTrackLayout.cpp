#include "ui/timeline/RegionTrackLayout.h"

#include "core/Numbers.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineLayout.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace kelvara::timeline {

RegionBar regionBarGeometry(double s, double e, double D, double W)
{
    RegionBar bar;
    bar.x = timeToX(s, D, W);
    bar.w = timeToX(e, D, W) - bar.x;
    if (!std::isfinite(bar.w))
        bar.w = 0;
    bar.bw = std::max(regionBarMinimumWidth, bar.w);
    bar.centreX = bar.x + bar.w / 2;
    return bar;
}

bool regionBarShowsDelete(const RegionBar& bar)
{
    return bar.w > 20;
}

QPointF regionDeleteButtonCentre(const RegionBar& bar, double trackHeight)
{
    return {bar.centreX + bar.bw / 2 - 9, trackHeight / 2 - 8};
}

double regionLabelPointSize(const RegionBar& bar, double roomyWidth)
{
    return bar.w > roomyWidth ? 8 : 6;
}

RegionBarPart regionBarPartAt(const RegionBar& bar, QPointF p, double trackHeight, bool showsDelete)
{
    const double top = (trackHeight - regionBarHeight) / 2;
    if (p.y() < top || p.y() >= top + regionBarHeight || p.x() < bar.left() || p.x() >= bar.right())
        return RegionBarPart::none;
    // The right handle lies in front of the left one, both in front of the delete button.
    if (p.x() >= bar.right() - regionHandleWidth)
        return RegionBarPart::rightHandle;
    if (p.x() < bar.left() + regionHandleWidth)
        return RegionBarPart::leftHandle;
    if (showsDelete) {
        const QPointF c = regionDeleteButtonCentre(bar, trackHeight);
        if (std::abs(p.x() - c.x()) <= 7 && std::abs(p.y() - c.y()) <= 7)
            return RegionBarPart::deleteButton;
    }
    return RegionBarPart::body;
}

double zoomIntensity(double level)
{
    const double k = (level - 1) / 5;
    if (!(k > 0))
        return 0;
    return std::min(k, 1.0);
}

QColor zoomTopColour(double level)
{
    const double k = zoomIntensity(level);
    return QColor::fromHsvF(float(0.1 - 0.03 * k), float(0.55 + 0.3 * k), 0.85f);
}

QColor zoomBottomColour(double level)
{
    const double k = zoomIntensity(level);
    return QColor::fromHsvF(float(0.07 - 0.03 * k), float(0.7 + 0.25 * k), 0.6f);
}

double zoomGlowOpacity(double level)
{
    return 0.15 + 0.55 * zoomIntensity(level);
}

double zoomGlowRadius(double level)
{
    return 3 + 4 * zoomIntensity(level);
}

double nextZoomLevel(double level)
{
    for (std::size_t i = 0; i < zoomLevelCycle.size(); ++i) {
        if (std::abs(zoomLevelCycle[i] - level) < 0.05)
            return zoomLevelCycle[(i + 1) % zoomLevelCycle.size()];
    }
    return zoomLevelCycle.front();
}

QString transitionSpeedText(const TransitionSpeed& speed)
{
    return QCoreApplication::translate("ZoomTrack", speed.label);
}

QString zoomLevelText(double level)
{
    return qFormat("{:.1f}x", level);
}

QString trackMenuLevelText(double level)
{
    return QCoreApplication::translate("ZoomTrack", "%1x Zoom").arg(qFormat("{:.1f}", level));
}

QString zoomRegionMenuTitle(double lengthSeconds)
{
    return QCoreApplication::translate("ZoomTrack", "Zoom Region (%1)").arg(qFormat("{:.1f}s", lengthSeconds));
}

bool zoomLevelChecked(double regionLevel, double item)
{
    return std::abs(regionLevel - item) < 0.05;
}

bool zoomRampChecked(double zoomInRamp, double item)
{
    return std::abs(zoomInRamp - item) < 0.03;
}

QString cameraRegionLabel(double rotationX, double rotationY)
{
    const auto degrees = [](double radians) {
        const double d = std::trunc(radians * 180 / M_PI);
        return std::isfinite(d) ? static_cast<long long>(std::clamp(d, -1e9, 1e9)) : 0LL;
    };
    const long long p = degrees(rotationX);
    const long long y = degrees(rotationY);
    if (p == 0 && y == 0)
        return QStringLiteral("Cam");
    return QStringLiteral("P%1\u00B0 Y%2\u00B0").arg(p).arg(y);
}

QString cameraRegionMenuTitle(double lengthSeconds)
{
    return QCoreApplication::translate("CameraTrack", "Camera (%1)").arg(qFormat("{:.1f}s", lengthSeconds));
}

QString webcamFullscreenMenuTitle(double lengthSeconds)
{
    return QCoreApplication::translate("WebcamFullscreenTrack", "Webcam Fullscreen (%1)").arg(qFormat("{:.1f}s", lengthSeconds));
}

int webcamFullscreenSymbolSize(const RegionBar& bar)
{
    return bar.w > 30 ? 9 : 7;
}

bool webcamFullscreenShowsWord(const RegionBar& bar)
{
    return bar.w > 60;
}

double regionDragOffset(double x, double startX, double D, double W)
{
    if (!usableDuration(D) || !(W > 0))
        return 0;
    return D * (x - startX) / W;
}

} // namespace kelvara::timeline
