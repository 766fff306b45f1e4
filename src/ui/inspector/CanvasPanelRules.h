#pragma once

// The rules of the canvas panels that need no window: the names shown for the model's stored
// cases, value texts, the thumbnail grid's layout and the camera section's derived states.

#include "model/CameraTransform.h"
#include "model/EditorLookEnums.h"

#include <QRect>
#include <QString>

#include <optional>

namespace kelvara {

// Our own names for the stored cases; the stored raw values stay as the model keeps them.
QString wallpaperPresetName(WallpaperPreset preset);
QString deviceFrameName(DeviceFrame frame);

// Value texts, C formatting whatever the locale.
QString wholeNumberText(double value);             // 12.7 → "12"
QString degreesText(double radians);               // -0.1396 → "-8°"
QString fixedText(double value, int decimals);     // printf "%.Nf": 2.46, 1 → "2.5"
QString zoomCountText(qsizetype regions, qsizetype clicks);

// The thumbnail grid: adaptive columns of at least 52 px, 6 px apart, rows 36 px high, 6 apart.
struct TileGridLayout {
    int columns = 1;
    double tileWidth = 0;
};
inline constexpr int kTileMinimumWidth = 52;
inline constexpr int kTileSpacing = 6;
inline constexpr int kTileHeight = 36;
TileGridLayout tileGridLayout(int width);
QRectF tileRect(const TileGridLayout& layout, int index);
int tileGridHeight(const TileGridLayout& layout, int count);
std::optional<int> tileAt(const TileGridLayout& layout, int count, QPointF point);

// The camera section: the label of the add button and the transform a new region starts with.
QString cameraAddButtonText(std::optional<double> markIn, std::optional<double> markOut);
CameraTransform newCameraRegionTransform(const CameraTransform& active);
CameraTransform withCameraField(CameraTransform transform, int field, double sliderValue);
double cameraFieldSliderValue(const CameraTransform& transform, int field);

} // namespace kelvara
