#include "ui/preview/PreviewInput.h"

#include "editor/EditorState.h"
#include "editor/ItemSelection.h"
#include "ui/preview/PreviewView.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>

namespace kelvara {

bool previewDragBegins(QPointF travel)
{
    return std::hypot(travel.x(), travel.y()) >= kPreviewDragThreshold;
}

GizmoModifier previewGizmoModifier(Qt::KeyboardModifiers keys)
{
    if (keys.testFlag(Qt::ShiftModifier))
        return GizmoModifier::shift;
    if (keys.testFlag(Qt::AltModifier))
        return GizmoModifier::alt;
    return GizmoModifier::none;
}

void PreviewView::select(std::optional<QUuid> id)
{
    auto state = m_state.lock();
    if (!state)
        return;
    if (id)
        state->selectItem(*id);
    else
        state->clearSelection();
    update();
}

void PreviewView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    auto state = m_state.lock();
    if (!state)
        return;
    const QPointF at = event->position();
    const std::vector<ItemBox> boxes = itemBoxes();
    const std::optional<QRectF> gizmo = gizmoFrame();
    const PreviewPress press = previewPressAt(at, boxes, state->selectedItemID(), gizmo);
    const auto startItemDrag = [&](const ItemBox& box, CanvasDragKind kind, BoxCorner corner = {}) {
        for (const auto& item : state->timelineItems())
            if (item && item->id() == box.id) {
                m_drag = std::make_unique<PreviewDrag>();
                m_drag->id = box.id;
                m_drag->kind = kind;
                m_drag->corner = corner;
                m_drag->pressed = at;
                m_drag->start = canvasDragStart(*item, canvasFraction(box.box, canvasRect()));
                return;
            }
    };
    switch (press.target) {
    case PreviewPressTarget::gizmoPad:
    case PreviewPressTarget::gizmoRoll: {
        const bool onPad = press.target == PreviewPressTarget::gizmoPad;
        m_drag = std::make_unique<PreviewDrag>();
        m_drag->target = onPad ? PreviewDrag::Target::gizmoPad : PreviewDrag::Target::gizmoRoll;
        m_drag->pressed = at;
        m_drag->gizmoStart = state->activeCameraTransform();
        // A camera region's transform is part of the edit and its undo; the base transform
        // is part of the look, which undo leaves alone.
        m_drag->begun = state->selectedCameraRegionID().has_value();
        if (m_drag->begun)
            state->beginUndoableGesture();
        if (!onPad)
            setRoll(at.x() - cameraGizmoSlider(*gizmo).left());
        return;
    }
    case PreviewPressTarget::gizmo:
        return;
    case PreviewPressTarget::handle:
        startItemDrag(boxes[press.box], CanvasDragKind::resize, press.corner);
        return;
    case PreviewPressTarget::item: {
        const ItemBox& box = boxes[press.box];
        // The timeline's rule: Ctrl toggles, the zoom selection goes, the item's panel shows.
        selectClickedItem(*state, box.id, event->modifiers().testFlag(Qt::ControlModifier));
        update();
        if (box.movable() && state->selectedItemID() == box.id)
            startItemDrag(box, CanvasDragKind::move);
        return;
    }
    case PreviewPressTarget::canvas:
        select(std::nullopt);
        return;
    }
}

void PreviewView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag)
        return hover(event->position());
    auto state = m_state.lock();
    const QRectF canvas = canvasRect();
    if (!state || canvas.isEmpty())
        return;
    const QPointF travel = event->position() - m_drag->pressed;
    if (m_drag->target == PreviewDrag::Target::gizmoRoll) {
        if (const auto frame = gizmoFrame())
            setRoll(event->position().x() - cameraGizmoSlider(*frame).left());
        return;
    }
    if (m_drag->target == PreviewDrag::Target::gizmoPad) {
        state->setActiveCameraTransform(cameraGizmoDrag(m_drag->gizmoStart, state->activeCameraTransform(), travel,
                                                        previewGizmoModifier(event->modifiers())));
        return;
    }
    if (!m_drag->begun) {
        if (!previewDragBegins(travel))
            return;
        state->beginUndoableGesture();
        m_drag->begun = true;
    }
    const QPointF delta(travel.x() / canvas.width(), travel.y() / canvas.height());
    for (const auto& item : state->timelineItems())
        if (item && item->id() == m_drag->id) {
            const TimelineItemType type = item->type();
            state->updateItem(m_drag->id, [&](TimelineItemContents& contents) {
                applyCanvasDrag(contents, type, m_drag->start, m_drag->kind, delta, m_drag->corner);
            });
            break;
        }
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        endDrag();
        hover(event->position());
    }
}

void PreviewView::hover(QPointF at)
{
    std::optional<QUuid> hovered;
    bool onHandle = false;
    if (auto state = m_state.lock()) {
        const std::vector<ItemBox> boxes = itemBoxes();
        const PreviewPress press = previewPressAt(at, boxes, state->selectedItemID(), gizmoFrame());
        onHandle = press.target == PreviewPressTarget::handle;
        if (press.target == PreviewPressTarget::item)
            hovered = boxes[press.box].id;
    }
    if (onHandle)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

void PreviewView::leaveEvent(QEvent*)
{
    unsetCursor();
    if (m_hovered) {
        m_hovered.reset();
        update();
    }
}

void PreviewView::endDrag()
{
    if (m_drag && m_drag->begun)
        if (auto state = m_state.lock())
            state->endUndoableGesture();
    m_drag.reset();
}

std::optional<QRectF> PreviewView::gizmoFrame() const
{
    auto state = m_state.lock();
    const QRectF canvas = canvasRect();
    if (!state || !state->showCameraGizmo() || canvas.isEmpty())
        return std::nullopt;
    return cameraGizmoFrame(canvas.size()).translated(canvas.topLeft());
}

void PreviewView::setRoll(double x)
{
    if (auto state = m_state.lock()) {
        CameraTransform t = state->activeCameraTransform();
        t.rotationZ = cameraGizmoRoll(x);
        state->setActiveCameraTransform(t);
    }
}

void PreviewView::mouseDoubleClickEvent(QMouseEvent* event)
{
    auto state = m_state.lock();
    const auto frame = gizmoFrame();
    if (!state || !frame || event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    if (previewPressAt(event->position(), {}, std::nullopt, frame).target != PreviewPressTarget::gizmoPad)
        return mousePressEvent(event);
    endDrag();
    state->setActiveCameraTransform(cameraGizmoReset(state->activeCameraTransform()));
}

void PreviewView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        endDrag();
        select(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kelvara
