#pragma once

// Generic device bezels drawn by our own code, with each device's screen opening where the
// device's geometry puts it.

#include "model/EditorLookEnums.h"

#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <optional>

namespace kelvara {

// Artwork size and screen opening in artwork units; the opening's corners have radius `radius`.
struct DeviceFrameGeometry {
    double width = 0;
    double height = 0;
    QRectF screen;
    double radius = 0;
};

// Nothing for `none`.
std::optional<DeviceFrameGeometry> deviceFrameGeometry(DeviceFrame frame);

// Where the bezel and its screen land when the artwork is fitted, aspect kept, into `box`.
struct DeviceFrameLayout {
    QRectF bezel;
    QRectF screen;
    double screenRadius = 0;
};
DeviceFrameLayout layoutDeviceFrame(const DeviceFrameGeometry& geometry, const QRectF& box);

// The bezel around the layout's screen (the opening is left for the caller to fill); with
// `reflection`, a soft diagonal gloss lies on the bezel, never on the opening.
void drawDeviceBezel(QPainter& painter, DeviceFrame frame, const DeviceFrameLayout& layout, bool reflection);

// The device's own outline as the bezel draws it: what casts the device's shadow.
QPainterPath deviceBezelOutline(DeviceFrame frame, const DeviceFrameLayout& layout);

} // namespace kelvara
