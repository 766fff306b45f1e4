#pragma once

// Where the screen's display box lands on the canvas: moved flat, or tilted by the 3D camera about
// its centre and projected. Canvas coordinates have y growing downwards.

#include "model/CameraTransform.h"
#include "render/DeviceFrame.h"
#include "render/FrameDescription.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <optional>

namespace kelvara {

// A projected point needs a weight above this to lie in front of the viewer.
inline constexpr double leastProjectiveWeight = 0.05;

// The box (0, 0, size) moved so that its centre is `centre`.
QTransform flatDisplayToCanvas(QSizeF size, QPointF centre);

// The box tilted by `camera` (its matrix for the box's size) about its centre, shifted by
// translateX × width and translateY × height, with its centre at `centre`. Nothing when one of the
// box's corners would lie at or behind the viewer.
std::optional<QTransform> cameraDisplayToCanvas(const CameraTransform& camera, QSizeF size, QPointF centre);

// One point of the box through the same projection; nothing when its weight is too small.
std::optional<QPointF> cameraMapPoint(const CameraTransform& camera, QSizeF size, QPointF centre, QPointF boxPoint);

// Where a screen layer's picture lies in its display box: the whole box, the box less the inset
// (its shape kept, centred), or a device frame's screen opening (the inset is then ignored).
struct ScreenContentPlacement {
    QRectF content;           // the layer's sourceRect fills this
    double cornerRadius = 0;  // of the picture's clip without a device frame
    std::optional<DeviceFrameLayout> device;
};
// Nothing when there is no room for a picture (an empty box or source, an inset eating the box).
std::optional<ScreenContentPlacement> placeScreenContent(const ScreenLayer& screen);

// Pixels of the layer's picture into its box: the sourceRect onto `content` (from placeScreenContent).
QTransform screenPictureToBox(const ScreenLayer& screen, const QRectF& content);
// The same, then the box onto the canvas, tilted when the layer is.
QTransform screenPictureToCanvas(const ScreenLayer& screen, const QRectF& content);

} // namespace kelvara
