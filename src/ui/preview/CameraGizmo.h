#pragma once

// The 3D camera's gizmo over the preview: a joystick pad whose puck shows and sets yaw and pitch
// (Shift: shift the picture; Alt: scale it), a roll slider, and a read-out of the angles. The
// rules are pure functions; the preview paints the gizmo and routes the pointer to them.

#include "model/CameraTransform.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <numbers>

class QPainter;

namespace kelvara {

struct CameraGizmoMetrics {
    double puckSize = 96;                       // s: the pad's side and the slider's width
    double yawLimit = std::numbers::pi / 3;
    double pitchLimit = std::numbers::pi / 4;
    static constexpr double rollLimit = std::numbers::pi / 6;
    double travel() const { return puckSize / 2 - 12; } // from the centre to a limit
};

// The gizmo's frame on the canvas (canvas coordinates), and its parts in the same coordinates.
inline constexpr double kGizmoWidth = 120;
inline constexpr double kGizmoHeight = 150;
QRectF cameraGizmoFrame(QSizeF canvas);
QRectF cameraGizmoPad(const QRectF& frame, const CameraGizmoMetrics& m = {});
QRectF cameraGizmoSlider(const QRectF& frame, const CameraGizmoMetrics& m = {});

enum class GizmoModifier { none, shift, alt };

// The transform a pad drag of `travel` points makes from `start` (its value when the drag began)
// on top of `current`: Shift moves the picture, Alt without Shift scales it, else yaw and pitch.
CameraTransform cameraGizmoDrag(const CameraTransform& start, CameraTransform current, QPointF travel,
                                GizmoModifier modifier, const CameraGizmoMetrics& m = {});

// The roll for a pointer `x` points from the slider's leading edge.
double cameraGizmoRoll(double x, const CameraGizmoMetrics& m = {});

// Rotations back to zero; scale, shift and perspective kept.
CameraTransform cameraGizmoReset(CameraTransform transform);

// The puck's offset from the pad's centre and the roll thumb's from the slider's leading edge.
QPointF cameraGizmoPuckOffset(const CameraTransform& t, const CameraGizmoMetrics& m = {});
double cameraGizmoThumbOffset(const CameraTransform& t, const CameraGizmoMetrics& m = {});

// "P<pitch>° Y<yaw>° R<roll>°", whole degrees truncated toward zero.
QString cameraGizmoLabel(const CameraTransform& t);

void paintCameraGizmo(QPainter& painter, const QRectF& frame, const CameraTransform& t,
                      const CameraGizmoMetrics& m = {});

} // namespace kelvara
