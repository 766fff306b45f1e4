#pragma once

// What a press on the preview takes, as a pure function of what lies where: the camera gizmo
// over everything, then the selected item's corner handles, then the topmost item's body, then
// the empty canvas. The view's press, hover and double click all ask it, so they never disagree.

#include "ui/preview/PreviewGeometry.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QUuid>

#include <cstddef>
#include <optional>
#include <vector>

namespace kelvara {

// The corner handles' side, in points.
inline constexpr double kPreviewHandleSize = 12;

// An item on the canvas at the playhead (widget coordinates).
struct PreviewItemBox {
    QUuid id;
    QRectF box;
    QRectF hit;           // where a press takes it: an annotation's frame, else its box
    bool resizable = false;
    // A blur on the recording's content, as the picture shows it (zoomed, framed, tilted): it
    // is taken inside this outline and is neither moved nor resized on the canvas.
    QPainterPath contentOutline;
    bool takes(QPointF at) const { return contentOutline.isEmpty() ? hit.contains(at) : contentOutline.contains(at); }
    // Whether a press on the body moves it.
    bool movable() const { return contentOutline.isEmpty(); }
};

enum class PreviewPressTarget {
    canvas,     // no item: the selection is cleared
    gizmo,      // the gizmo's frame off its pad and slider: nothing happens
    gizmoPad,   // turns the picture
    gizmoRoll,  // rolls it
    handle,     // resizes the selected item from `corner`
    item,       // selects the item and, where it is movable and stays selected, moves it
};

struct PreviewPress {
    PreviewPressTarget target = PreviewPressTarget::canvas;
    std::size_t box = 0; // the index in the boxes of a handle or an item
    BoxCorner corner;    // the handle's corner
};

// What a press at `at` takes among `boxes` (topmost last), with `selected` the selected item and
// `gizmo` the camera gizmo's frame while it is shown. A locked item is taken like any other: the
// lock is kept with it, never enforced on the canvas.
PreviewPress previewPressAt(QPointF at, const std::vector<PreviewItemBox>& boxes, std::optional<QUuid> selected,
                            std::optional<QRectF> gizmo);

// `box` as fractions of `canvas`, where a drag starts from.
QRectF canvasFraction(const QRectF& box, const QRectF& canvas);

} // namespace kelvara
