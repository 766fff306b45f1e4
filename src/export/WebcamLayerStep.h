#pragma once

// The webcam bubbles of an output frame: where the first webcam's bubble sits, how far it has
// grown towards full screen (the screen shrinks into its corner meanwhile), and each bubble's
// finished look. Canvas coordinates have y growing downwards.

#include "export/ExportRenderSetup.h"
#include "render/FrameDescription.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>

namespace kelvara {

// One webcam's look, from the first webcam's fields of ExportConfig or from `camera2`.
struct WebcamLook {
    QString position;
    QString aspect;
    double size = 0;          // bubble width / canvas width
    double roundness = 0;
    bool mirror = false;
    bool backgroundRemoval = false;
    double opacity = 1;
    double borderWidth = 0;
    double borderOpacity = 0;
    QColor borderColour;
    bool beamEnabled = false;
    double beamSpeed = 0;     // turns per second of output time
    QColor beamColour;
    bool shadow = false;
    double shadowRadius = 0;
    double shadowOpacity = 0;
    double shadowYOffset = 0; // positive: down
};

// Each camera's look from its part of the export description, through one table of the fields.
WebcamLook firstWebcamLook(const ExportConfig& config);
WebcamLook secondWebcamLook(const CameraExportConfig& camera);

// The first webcam's bubble at rest and its swap with the screen.
struct BubblePlacement {
    double progress = 0;      // p: 0 in the corner, 1 at full screen
    QSizeF visibleScreen;     // (zw, zh): the zoomed screen limited to the canvas
    QSizeF size;              // the bubble at rest
    QPointF centre;           // at rest
    double radius = 0;        // at rest
    bool backgroundNeeded = false;
};

// Bubble size, corner centre (margin 0.025 × canvas width on both axes) and radius.
QSizeF bubbleSize(const WebcamLook& look, QSize canvas, QSizeF cameraSize);
QPointF bubbleCornerCentre(const QString& position, QSizeF bubble, QSize canvas);
double bubbleRadius(double roundness, QSizeF bubble);

// `t` is the frame's source time; `zoom` the screen's zoom level this frame. The swap with the
// screen happens only while the first webcam is shown (enabled, with a movie): otherwise the
// screen would shrink into an empty corner.
BubblePlacement placeFirstBubble(const ExportConfig& config, const ExportRenderSetup& setup, double t, double zoom,
                                 QSizeF cameraSize, bool webcamShown);

// The second bubble's resting centre: in its corner, or stacked beside the first bubble (above it
// at the bottom corners, below it at the top) when both use the same corner and the first is in use.
QPointF secondBubbleCentre(const WebcamLook& second, QSizeF secondSize, const WebcamLook& first, QSizeF firstSize,
                           bool firstInUse, QSize canvas);

// A bubble grown by `progress` from its resting place, size and radius towards the visible
// screen at the canvas centre; border, beam and shadow fade out over the first half.
BubbleLayer makeBubbleLayer(const WebcamLook& look, const QImage& frame, QSizeF restSize, QPointF restCentre,
                            double restRadius, double progress, QSizeF visibleScreen, QSize canvas, double outputTime);

} // namespace kelvara
