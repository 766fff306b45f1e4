#include "ui/inspector/CanvasPanelRules.h"

#include "core/Numbers.h"
#include "model/CameraPreset.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace kelvara {

namespace {

long long wholeTowardZero(double value)
{
    if (!std::isfinite(value))
        return 0;
    constexpr double limit = 1e15;
    return static_cast<long long>(std::trunc(std::clamp(value, -limit, limit)));
}

constexpr double kDegrees = 180.0 / std::numbers::pi;

} // namespace

QString wallpaperPresetName(WallpaperPreset preset)
{
    static constexpr std::array<const char*, 23> names = {
        "Default", "Spring", "Sunset", "Radiance", "Ocean",    "Forest", "Coast", "Bay",
        "Glow",    "Hills",  "Grove",  "Desert",   "Lake",     "Aurora", "Slate", "Graphite",
        "Midnight", "Dawn",  "Dusk",   "Aqua",     "Lavender", "Sand",   "Storm"};
    const auto index = static_cast<std::size_t>(preset);
    return index < names.size() ? QCoreApplication::translate("CanvasPanels", names[index]) : QString();
}

QString deviceFrameName(DeviceFrame frame)
{
    switch (frame) {
    case DeviceFrame::none: return QCoreApplication::translate("CanvasPanels", "None");
    case DeviceFrame::macbookPro16: return QCoreApplication::translate("CanvasPanels", "Laptop 16″");
    case DeviceFrame::macbookPro13: return QCoreApplication::translate("CanvasPanels", "Laptop 13″");
    case DeviceFrame::ipadAir: return QCoreApplication::translate("CanvasPanels", "Tablet");
    case DeviceFrame::ipadMini: return QCoreApplication::translate("CanvasPanels", "Small tablet");
    case DeviceFrame::iphone16: return QCoreApplication::translate("CanvasPanels", "Phone");
    case DeviceFrame::iphone16Plus: return QCoreApplication::translate("CanvasPanels", "Large phone");
    case DeviceFrame::iphone15: return QCoreApplication::translate("CanvasPanels", "Compact phone");
    case DeviceFrame::iphone15ProMax: return QCoreApplication::translate("CanvasPanels", "Tall phone");
    }
    return {};
}

QString wholeNumberText(double value) { return qFormat("{}", wholeTowardZero(value)); }

// The tiny nudge away from zero keeps a whole angle that went through radians (60° comes back as
// 59.99999…) on its own number.
QString degreesText(double radians)
{
    const double degrees = radians * kDegrees;
    return qFormat("{}\u00B0", wholeTowardZero(degrees + (degrees >= 0 ? 1e-9 : -1e-9)));
}

QString fixedText(double value, int decimals)
{
    if (!std::isfinite(value))
        value = 0;
    return printfFormat("%.*f", std::clamp(decimals, 0, 6), std::clamp(value, -1e15, 1e15));
}

QString zoomCountText(qsizetype regions, qsizetype clicks)
{
    // Each count takes its own plural form.
    const auto count = [](qsizetype n) { return int(std::clamp<qsizetype>(n, 0, std::numeric_limits<int>::max())); };
    return QCoreApplication::translate("CanvasPanels", "%1 from %2")
        .arg(QCoreApplication::translate("CanvasPanels", "%n region(s)", nullptr, count(regions)),
             QCoreApplication::translate("CanvasPanels", "%n click(s)", nullptr, count(clicks)));
}

TileGridLayout tileGridLayout(int width)
{
    TileGridLayout layout;
    layout.columns = std::max(1, (width + kTileSpacing) / (kTileMinimumWidth + kTileSpacing));
    layout.tileWidth = std::max(0.0, double(width - (layout.columns - 1) * kTileSpacing) / layout.columns);
    return layout;
}

QRectF tileRect(const TileGridLayout& layout, int index)
{
    const int row = index / layout.columns;
    const int column = index % layout.columns;
    return {column * (layout.tileWidth + kTileSpacing), double(row * (kTileHeight + kTileSpacing)), layout.tileWidth,
            double(kTileHeight)};
}

int tileGridHeight(const TileGridLayout& layout, int count)
{
    const int rows = (count + layout.columns - 1) / layout.columns;
    return rows == 0 ? 0 : rows * kTileHeight + (rows - 1) * kTileSpacing;
}

std::optional<int> tileAt(const TileGridLayout& layout, int count, QPointF point)
{
    if (point.x() < 0 || point.y() < 0)
        return std::nullopt;
    const int column = int(point.x() / (layout.tileWidth + kTileSpacing));
    const int row = int(point.y() / (kTileHeight + kTileSpacing));
    if (column >= layout.columns)
        return std::nullopt;
    const int index = row * layout.columns + column;
    if (index >= count || !tileRect(layout, index).contains(point))
        return std::nullopt;
    return index;
}

QString cameraAddButtonText(std::optional<double> markIn, std::optional<double> markOut)
{
    return markIn && markOut ? QCoreApplication::translate("CanvasPanels", "Apply to selected range")
                             : QCoreApplication::translate("CanvasPanels", "Add region at playhead");
}

CameraTransform newCameraRegionTransform(const CameraTransform& active)
{
    return active.isIdentity() ? transform(CameraPreset::cinematic) : active;
}

// Fields: 0 pitch, 1 yaw, 2 roll (sliders in degrees), 3 scale, 4 depth.
CameraTransform withCameraField(CameraTransform t, int field, double value)
{
    switch (field) {
    case 0: t.rotationX = value / kDegrees; break;
    case 1: t.rotationY = value / kDegrees; break;
    case 2: t.rotationZ = value / kDegrees; break;
    case 3: t.scale = value; break;
    case 4: t.perspectiveDistance = value; break;
    default: break;
    }
    return t;
}

double cameraFieldSliderValue(const CameraTransform& t, int field)
{
    switch (field) {
    case 0: return t.rotationX * kDegrees;
    case 1: return t.rotationY * kDegrees;
    case 2: return t.rotationZ * kDegrees;
    case 3: return t.scale;
    case 4: return t.perspectiveDistance;
    default: return 0;
    }
}

} // namespace kelvara
