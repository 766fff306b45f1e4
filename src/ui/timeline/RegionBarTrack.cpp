#include "ui/timeline/RegionBarTrack.h"

#include "editor/EditorState.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineStyle.h"

#include <QMenu>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace kelvara::timeline {

std::optional<int> RegionBarTrack::indexOf(const EditorState& state, const QUuid& id) const
{
    const int count = regionCount(state);
    for (int i = 0; i < count; ++i)
        if (regionID(state, i) == id)
            return i;
    return std::nullopt;
}

RegionBar RegionBarTrack::barOf(const TrackContext& c, int index) const
{
    const auto [start, end] = regionSpan(c.state, index);
    return regionBarGeometry(c.editedTime(start), c.editedTime(end), c.D, c.W);
}

RegionBarTrack::Hit RegionBarTrack::hitTest(const TrackContext& c, QPointF position) const
{
    if (!usableDuration(c.D) || !(c.W > 0))
        return {};
    for (int i = regionCount(c.state) - 1; i >= 0; --i) {
        const RegionBar bar = barOf(c, i);
        const bool highlighted = isSelected(c.state, i) || m_hoveredID == regionID(c.state, i);
        const RegionBarPart part =
            regionBarPartAt(bar, position, regionTrackHeight, highlighted && regionBarShowsDelete(bar));
        if (part != RegionBarPart::none)
            return {i, part};
    }
    return {};
}

std::size_t RegionBarTrack::layerKey(const TrackContext& c) const
{
    const int count = regionCount(c.state);
    // The axis's length is in the bars' places: an empty track stays as it is while a trim
    // changes the length.
    std::size_t key = qHashMulti(0, c.W, usableDuration(c.D), count, m_hoveredID.value_or(QUuid()));
    if (count == 0)
        key = qHashMulti(key, emptyText());
    for (int i = 0; i < count; ++i) {
        const RegionBar bar = barOf(c, i);
        key = qHashMulti(key, bar.x, bar.w, regionID(c.state, i), isSelected(c.state, i), bodyLookKey(c.state, i));
    }
    return key;
}

void RegionBarTrack::paint(QPainter& p, const TrackContext& c) const
{
    // The bars' glows may reach into the margins and a little above and below the track.
    const double slack = 8;
    const QRectF area(-trackMargin, -slack, c.W + 2 * trackMargin, regionTrackHeight + 2 * slack);
    m_layer.paint(p, area, layerKey(c), [&](QPainter& layer) { paintRegions(layer, c); });
    if (!usableDuration(c.D) || !(c.W > 0))
        return;

    p.setRenderHint(QPainter::Antialiasing);
    const double top = (regionTrackHeight - regionBarHeight) / 2;
    const double x = playheadX(c.state, c.D, c.W);
    QColor glow = palette::playhead();
    glow.setAlphaF(0.3f);
    QColor line = palette::playhead();
    line.setAlphaF(0.6f);
    p.fillRect(QRectF(x - 1.5, top, 3, regionBarHeight), glow);
    p.fillRect(QRectF(x - 0.75, top, 1.5, regionBarHeight), line);
}

void RegionBarTrack::paintRegions(QPainter& p, const TrackContext& c) const
{
    p.setRenderHint(QPainter::Antialiasing);
    const double top = (regionTrackHeight - regionBarHeight) / 2;
    const QRectF background(0, top, c.W, regionBarHeight);
    p.setPen(QPen(palette::white(0.04), 0.5));
    p.setBrush(trackColour());
    p.drawRoundedRect(background.adjusted(0.25, 0.25, -0.25, -0.25), 5, 5);

    const int count = regionCount(c.state);
    if (count == 0) {
        p.setFont(style::font(8, QFont::Medium));
        p.setPen(palette::white(0.3));
        p.drawText(background, Qt::AlignCenter, emptyText());
    }
    if (!usableDuration(c.D) || !(c.W > 0))
        return;

    for (int i = 0; i < count; ++i) {
        const RegionBar bar = barOf(c, i);
        const bool selected = isSelected(c.state, i);
        const bool highlighted = selected || m_hoveredID == regionID(c.state, i);
        const QRectF body(bar.left(), top, bar.bw, regionBarHeight);
        p.save();
        paintBody(p, c.state, i, bar, body, selected);
        p.restore();
        if (highlighted && regionBarShowsDelete(bar)) {
            const QPointF centre = regionDeleteButtonCentre(bar, regionTrackHeight);
            p.setPen(Qt::NoPen);
            p.setBrush(palette::black(0.5));
            p.drawEllipse(centre, 7, 7);
            paintSymbol(p, style::centred(centre.x(), centre.y(), 14, 14), QStringLiteral("xmark.circle"), 10,
                        palette::white(0.7));
        }
        if (highlighted) {
            p.fillRect(QRectF(bar.left(), top, regionHandleWidth, regionBarHeight), palette::white(0.25));
            p.fillRect(QRectF(bar.right() - regionHandleWidth, top, regionHandleWidth, regionBarHeight), palette::white(0.25));
        }
    }
}

Qt::CursorShape RegionBarTrack::cursorAt(const TrackContext& c, QPointF position) const
{
    if (m_dragID)
        return m_mode == DragMode::move ? Qt::ArrowCursor : Qt::SizeHorCursor;
    const Hit hit = hitTest(c, position);
    return hit.part == RegionBarPart::leftHandle || hit.part == RegionBarPart::rightHandle ? Qt::SizeHorCursor
                                                                                           : Qt::ArrowCursor;
}

bool RegionBarTrack::press(TrackContext& c, const TrackPointer& pointer)
{
    m_pressed = hitTest(c, pointer.position);
    m_pressedID = m_pressed.index >= 0 ? regionID(c.state, m_pressed.index) : QUuid();
    m_pressing = true;
    m_dragID.reset();
    return true;
}

void RegionBarTrack::move(TrackContext& c, const TrackPointer& pointer)
{
    if (!m_pressing || m_pressed.index < 0)
        return;
    const auto index = indexOf(c.state, m_pressedID);
    if (!m_dragID) {
        const bool onEdge = m_pressed.part == RegionBarPart::leftHandle || m_pressed.part == RegionBarPart::rightHandle;
        const double travel = std::abs(pointer.position.x() - pointer.pressedAt.x());
        if (travel < (onEdge ? regionResizeThreshold : regionMoveThreshold) || !index)
            return;
        m_mode = m_pressed.part == RegionBarPart::leftHandle    ? DragMode::resizeLeft
                 : m_pressed.part == RegionBarPart::rightHandle ? DragMode::resizeRight
                                                                : DragMode::move;
        m_dragStartX = pointer.pressedAt.x();
        std::tie(m_originalStart, m_originalEnd) = regionSpan(c.state, *index);
        m_dragID = m_pressedID;
        // The whole drag is one undo step.
        c.state.beginUndoableGesture();
        markDragged(c, *index);
    }
    // A region removed during the drag is left alone.
    if (!index)
        return;
    const double dt = regionDragOffset(pointer.position.x(), m_dragStartX, c.D, c.W);
    // The timeline's own axis, which follows a trim before the rebuild.
    const TimeMap& s = c.editedAxis();
    switch (m_mode) {
    case DragMode::move:
        moveRegion(c, *index, s.sourceTimeFromEdited(s.editedTimeFromSource(m_originalStart) + dt));
        break;
    case DragMode::resizeLeft:
        resizeRegion(c, *index, s.sourceTimeFromEdited(std::max(s.editedTimeFromSource(m_originalStart) + dt, 0.0)),
                     std::nullopt);
        break;
    case DragMode::resizeRight:
        resizeRegion(c, *index, std::nullopt,
                     s.sourceTimeFromEdited(std::min(s.editedTimeFromSource(m_originalEnd) + dt, c.D)));
        break;
    }
}

void RegionBarTrack::endDrag(TrackContext& c)
{
    if (m_dragID)
        c.state.endUndoableGesture();
    m_dragID.reset();
    m_pressing = false;
}

void RegionBarTrack::release(TrackContext& c, const TrackPointer&)
{
    if (m_dragID) {
        endDrag(c);
        return;
    }
    m_pressing = false;
    if (m_pressed.part == RegionBarPart::none) {
        c.state.clearSelection();
        return;
    }
    const auto index = indexOf(c.state, m_pressedID);
    if (!index)
        return;
    if (m_pressed.part == RegionBarPart::deleteButton) {
        deleteRegion(c, *index);
        if (m_hoveredID && !indexOf(c.state, *m_hoveredID))
            m_hoveredID.reset();
    } else {
        selectRegion(c, *index);
    }
}

EditorSelection RegionBarTrack::drawnSelected(const TrackContext& c) const
{
    EditorSelection drawn;
    for (int index = 0; index < regionCount(c.state); ++index)
        if (isSelected(c.state, index))
            drawn.push_back({selectedKind(), regionID(c.state, index)});
    return drawn;
}

void RegionBarTrack::cancel(TrackContext& c)
{
    endDrag(c);
}

void RegionBarTrack::doubleClick(TrackContext& c, const TrackPointer& pointer)
{
    const Hit hit = hitTest(c, pointer.position);
    if (hit.part == RegionBarPart::body)
        bodyDoubleClicked(c, hit.index);
}

void RegionBarTrack::hover(TrackContext& c, std::optional<QPointF> position)
{
    const Hit hit = position ? hitTest(c, *position) : Hit{};
    m_hoveredID = hit.index >= 0 ? std::optional(regionID(c.state, hit.index)) : std::nullopt;
    if (c.widget) {
        const QString tip = hit.part == RegionBarPart::body ? bodyToolTip() : QString();
        if (c.widget->toolTip() != tip)
            c.widget->setToolTip(tip);
    }
}

bool RegionBarTrack::fillMenu(TrackContext& c, QPointF position, QMenu& menu)
{
    const Hit hit = hitTest(c, position);
    if (hit.index < 0)
        fillTrackMenu(c, menu);
    else
        fillRegionMenu(c, hit.index, menu);
    return true;
}

} // namespace kelvara::timeline
