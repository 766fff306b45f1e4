#include "ui/timeline/CameraTrack.h"

#include "editor/EditorState.h"
#include "model/CameraPreset.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineStyle.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QWidget>

namespace kelvara::timeline {

namespace {

const CameraRegion& regionAt(const EditorState& state, int index)
{
    return state.cameraRegions()[std::size_t(index)];
}

} // namespace

bool CameraTrack::isVisible(const TrackContext& c) const
{
    return c.view.showCameraTrack && !c.state.cameraRegions().empty();
}

int CameraTrack::regionCount(const EditorState& state) const
{
    return int(state.cameraRegions().size());
}

QUuid CameraTrack::regionID(const EditorState& state, int index) const
{
    return regionAt(state, index).id;
}

std::pair<double, double> CameraTrack::regionSpan(const EditorState& state, int index) const
{
    return {regionAt(state, index).startTime, regionAt(state, index).endTime};
}

bool CameraTrack::isSelected(const EditorState& state, int index) const
{
    return state.selectedCameraRegionID() == regionAt(state, index).id;
}

void CameraTrack::selectRegion(TrackContext& c, int index)
{
    const CameraRegion& r = regionAt(c.state, index);
    const double start = r.startTime;
    c.state.selectCameraRegion(r.id);
    if (c.playback.seek)
        c.playback.seek(c.editedTime(start));
}

SelectedKind CameraTrack::selectedKind() const
{
    return SelectedKind::cameraRegion;
}

void CameraTrack::deleteRegion(TrackContext& c, int index)
{
    c.state.deleteCameraRegion(regionAt(c.state, index).id);
}

void CameraTrack::markDragged(TrackContext& c, int index)
{
    c.state.selectCameraRegion(regionAt(c.state, index).id);
}

void CameraTrack::moveRegion(TrackContext& c, int index, double sourceStart)
{
    const CameraRegion& r = regionAt(c.state, index);
    c.state.moveCameraRegion(r.id, sourceStart - r.startTime);
}

void CameraTrack::resizeRegion(TrackContext& c, int index, std::optional<double> start, std::optional<double> end)
{
    c.state.resizeCameraRegion(regionAt(c.state, index).id, start, end);
}

QColor CameraTrack::trackColour() const
{
    return palette::cameraTrack();
}

QString CameraTrack::emptyText() const
{
    return QWidget::tr("Right-click to add camera region");
}

void CameraTrack::paintBody(QPainter& p, const EditorState& state, int index, const RegionBar& bar, const QRectF& body,
                            bool selected) const
{
    const CameraRegion& r = regionAt(state, index);
    style::fillBar(p, body, 5, palette::cameraBarTop(selected ? 0.95 : 0.8), palette::cameraBarBottom(selected ? 0.9 : 0.7),
                   palette::cameraBarGlow(), 4);

    p.setFont(style::font(regionLabelPointSize(bar, 40), QFont::Bold, true));
    p.setPen(palette::white(0.9));
    p.drawText(body, Qt::AlignCenter | Qt::TextDontClip, cameraRegionLabel(r.transform.rotationX, r.transform.rotationY));
    style::outlineBar(p, body, selected, palette::white(0.15));
}

std::size_t CameraTrack::bodyLookKey(const EditorState& state, int index) const
{
    const CameraRegion& r = regionAt(state, index);
    return qHashMulti(0, r.transform.rotationX, r.transform.rotationY);
}

void CameraTrack::fillTrackMenu(TrackContext& c, QMenu& menu)
{
    EditorState* state = &c.state;
    menu.addAction(QMenu::tr("Camera Regions"))->setEnabled(false);
    menu.addSeparator();
    for (const auto& entry : EnumTable<CameraPreset>::entries) {
        const CameraPreset preset = entry.value;
        menu.addAction(QMenu::tr("Add %1").arg(displayName(preset)),
                       [state, preset] { state->addCameraRegion(transform(preset)); });
    }
    if (!state->cameraRegions().empty()) {
        menu.addSeparator();
        menu.addAction(QMenu::tr("Delete All Regions"), [state] { state->deleteAllCameraRegions(); });
    }
}

void CameraTrack::fillRegionMenu(TrackContext& c, int index, QMenu& menu)
{
    EditorState* state = &c.state;
    const CameraRegion r = regionAt(*state, index);
    const QUuid id = r.id;
    menu.addAction(cameraRegionMenuTitle(r.endTime - r.startTime))->setEnabled(false);
    menu.addSeparator();
    QMenu* presets = menu.addMenu(QMenu::tr("Change Preset"));
    for (const auto& entry : EnumTable<CameraPreset>::entries) {
        const CameraPreset preset = entry.value;
        presets->addAction(displayName(preset), [state, id, preset] { state->setCameraRegionTransform(id, transform(preset)); });
    }
    QMenu* easings = menu.addMenu(QMenu::tr("Easing"));
    for (const auto& entry : EnumTable<CameraEasing>::entries) {
        const CameraEasing easing = entry.value;
        QAction* a = easings->addAction(toRawString(easing), [state, id, easing] { state->setCameraRegionEasing(id, easing); });
        a->setCheckable(true);
        a->setChecked(r.easing == easing);
    }
    menu.addAction(QMenu::tr("Copy from Global Camera"),
                   [state, id] { state->setCameraRegionTransform(id, state->cameraTransform()); });
    menu.addSeparator();
    menu.addAction(QMenu::tr("Delete Region"), [state, id] { state->deleteCameraRegion(id); });
}

} // namespace kelvara::timeline
