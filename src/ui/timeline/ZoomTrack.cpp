#include "ui/timeline/ZoomTrack.h"

#include "editor/EditorState.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineStyle.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QWidget>

namespace kelvara::timeline {

namespace {

const ZoomRegion& regionAt(const EditorState& state, int index)
{
    return state.zoomRegions()[std::size_t(index)];
}

} // namespace

int ZoomTrack::regionCount(const EditorState& state) const
{
    return int(state.zoomRegions().size());
}

QUuid ZoomTrack::regionID(const EditorState& state, int index) const
{
    return regionAt(state, index).id;
}

std::pair<double, double> ZoomTrack::regionSpan(const EditorState& state, int index) const
{
    return {regionAt(state, index).startTime, regionAt(state, index).endTime};
}

bool ZoomTrack::isSelected(const EditorState& state, int index) const
{
    return state.selectedZoomIndex() == index;
}

void ZoomTrack::selectRegion(TrackContext& c, int index)
{
    const double start = regionAt(c.state, index).startTime;
    c.state.selectZoomRegion(index);
    if (c.playback.seek)
        c.playback.seek(c.editedTime(start));
}

SelectedKind ZoomTrack::selectedKind() const
{
    return SelectedKind::zoomRegion;
}

void ZoomTrack::deleteRegion(TrackContext& c, int index)
{
    c.state.deleteZoomRegion(index);
}

void ZoomTrack::markDragged(TrackContext& c, int index)
{
    c.state.selectZoomRegion(index);
}

void ZoomTrack::moveRegion(TrackContext& c, int index, double sourceStart)
{
    c.state.moveZoomRegion(index, sourceStart);
}

void ZoomTrack::resizeRegion(TrackContext& c, int index, std::optional<double> start, std::optional<double> end)
{
    c.state.resizeZoomRegion(index, start, end);
}

void ZoomTrack::bodyDoubleClicked(TrackContext& c, int index)
{
    c.state.setZoomRegionLevel(index, nextZoomLevel(regionAt(c.state, index).zoomLevel));
}

QString ZoomTrack::bodyToolTip() const
{
    return QWidget::tr("Double-click to cycle zoom level");
}

QColor ZoomTrack::trackColour() const
{
    return palette::zoomTrack();
}

QString ZoomTrack::emptyText() const
{
    return QWidget::tr("Right-click to add zoom");
}

void ZoomTrack::paintBody(QPainter& p, const EditorState& state, int index, const RegionBar& bar, const QRectF& body,
                          bool selected) const
{
    const double level = regionAt(state, index).zoomLevel;
    const QColor c1 = zoomTopColour(level);
    const QColor c2 = zoomBottomColour(level);
    style::fillBar(p, body, 5, style::withOpacity(c1, selected ? 0.95 : 0.8), style::withOpacity(c2, selected ? 0.9 : 0.7),
                   style::withOpacity(c2, zoomGlowOpacity(level) * 0.2), zoomGlowRadius(level));

    p.setFont(style::font(regionLabelPointSize(bar, 30), QFont::Bold, true));
    p.setPen(palette::white(0.85));
    p.drawText(body, Qt::AlignCenter | Qt::TextDontClip, zoomLevelText(level));
    style::outlineBar(p, body, selected, style::withOpacity(c1, 0.55));
}

std::size_t ZoomTrack::bodyLookKey(const EditorState& state, int index) const
{
    return qHash(regionAt(state, index).zoomLevel);
}

void ZoomTrack::fillTrackMenu(TrackContext& c, QMenu& menu)
{
    EditorState* state = &c.state;
    menu.addAction(QMenu::tr("Add Zoom at Playhead"))->setEnabled(false);
    menu.addSeparator();
    for (const double level : trackMenuZoomLevels)
        menu.addAction(trackMenuLevelText(level), [state, level] { state->addZoomRegionWithLevel(level); });
    menu.addSeparator();
    if (!state->zoomRegions().empty())
        menu.addAction(QMenu::tr("Delete All Zoom Regions"), [state] { state->deleteAllZoomRegions(); });
}

void ZoomTrack::fillRegionMenu(TrackContext& c, int index, QMenu& menu)
{
    EditorState* state = &c.state;
    const ZoomRegion r = regionAt(*state, index);
    menu.addAction(zoomRegionMenuTitle(r.endTime - r.startTime))->setEnabled(false);
    menu.addSeparator();
    QMenu* levels = menu.addMenu(QMenu::tr("Change Zoom Level"));
    for (const double level : regionMenuZoomLevels) {
        QAction* a = levels->addAction(zoomLevelText(level), [state, index, level] { state->setZoomRegionLevel(index, level); });
        a->setCheckable(true);
        a->setChecked(zoomLevelChecked(r.zoomLevel, level));
    }
    QMenu* speeds = menu.addMenu(QMenu::tr("Transition Speed"));
    for (const TransitionSpeed& speed : zoomTransitionSpeeds) {
        const double ramp = speed.ramp;
        QAction* a = speeds->addAction(transitionSpeedText(speed), [state, index, ramp] { state->setZoomRegionRamp(index, ramp); });
        a->setCheckable(true);
        a->setChecked(zoomRampChecked(r.zoomInTime - r.startTime, ramp));
    }
    menu.addSeparator();
    menu.addAction(QMenu::tr("Delete This Region"), [state, index] { state->deleteZoomRegion(index); });
}

} // namespace kelvara::timeline
