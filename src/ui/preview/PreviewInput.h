#pragma once

// The preview's input: what a press starts (see `previewPressAt`) and how a drag goes on. The
// view's mouse and key handlers keep one `PreviewDrag` while a button is down.

#include "model/CameraTransform.h"
#include "ui/preview/CameraGizmo.h"
#include "ui/preview/PreviewCanvasEditing.h"

#include <QPointF>
#include <QUuid>

#include <Qt>

namespace kelvara {

// Pointer travel, in points, before a press on an item becomes a drag.
inline constexpr double kPreviewDragThreshold = 3;

// A press on an item moves it only once the pointer has travelled past the threshold: a click
// that wobbles selects without an undo step.
bool previewDragBegins(QPointF travel);

// A drag on the gizmo's pad turns the picture; Shift shifts it, Alt scales it (Shift first).
GizmoModifier previewGizmoModifier(Qt::KeyboardModifiers keys);

struct PreviewDrag {
    enum class Target { item, gizmoPad, gizmoRoll };
    Target target = Target::item;
    CameraTransform gizmoStart; // the camera when a pad drag began
    QUuid id;
    CanvasDragKind kind = CanvasDragKind::move;
    BoxCorner corner;         // the handle a resize drags
    QPointF pressed;          // widget coordinates
    CanvasDragStart start;
    bool begun = false;       // past the threshold, or on a camera region: the undo gesture is open
};

} // namespace kelvara
