#pragma once

// What every output frame of one export shares: the canvas and the screen's place on it, the
// flags that decide the base of a frame, and the geometry helpers the layer steps call.

#include "model/BakedCursorMotion.h"
#include "model/ExportConfig.h"

#include <QColor>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <optional>
#include <span>

namespace kelvara {

// The output frame size: the source truncated to whole pixels, capped by the quality, cut to the
// aspect ratio (the long side is shortened, never grown) and made even on both sides, since the
// encoders take 4:2:0 pictures. Never smaller than 2 × 2.
QSize exportCanvasSize(QSizeF sourceSize, ExportQuality quality, AspectRatio aspectRatio);

// Where the screen sits at zoom 1: the whole canvas when nothing needs fitting, else the source
// fitted, aspect kept, into the canvas divided by 1 + 2 × padding, centred.
QRectF screenContentRect(bool fitNeeded, double padding, QSizeF canvas, QSizeF source);

// Width / height of a webcam bubble: "1:1", "4:5", "16:9" exactly, else the camera's own shape
// (1 when that is unknown).
double webcamAspectRatio(const QString& aspect, QSizeF cameraSize);

struct ExportRenderSetup {
    QSize canvas;                 // CW × CH, even
    QSizeF source;                // the screen movie's size, whole pixels
    QRectF fitted;                // the screen at zoom 1
    double screenWidth = 0;       // the recorded screen in the pointer samples' units
    double screenHeight = 0;
    std::optional<QUrl> recordingURL; // the screen movie: clips of other files show no pointer
    bool fitNeeded = false;
    bool backgroundVisible = false;
    bool cameraRegionsEmpty = true;
    bool staticCameraIsIdentity = true;
};

ExportRenderSetup makeExportRenderSetup(const ExportConfig& config, QSizeF sourceSize, double screenWidth,
                                        double screenHeight, std::optional<QUrl> recordingURL = std::nullopt);

// The pointer path the export draws from, on the recording's clock: the editor's baked path when
// given, else one baked now with the editor's parameters when smoothing is on; nothing otherwise.
std::optional<BakedCursorMotion> exportCursorMotion(std::optional<BakedCursorMotion> baked, const ExportConfig& config,
                                                    std::span<const CursorEvent> events, double recordingDuration,
                                                    double screenWidth, double screenHeight);

// The camera regions' transform at t when there are regions, else the configured transform.
CameraTransform exportCameraTransform(bool useRegions, const ExportConfig& config, double t);

// An opaque or translucent sRGB colour from the configuration's 0–1 components; values out of
// range (or not numbers) are limited to it.
QColor exportColour(double red, double green, double blue, double alpha = 1);

// Strength of a blur or pixel cell given for a 1920-pixel-wide frame, in pixels of a picture
// `width` pixels wide: a redaction covers the same share of the picture at every output size.
double regionStrengthForWidth(double strength, double width);

} // namespace kelvara
