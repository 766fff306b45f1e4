#include "ui/timeline/CameraRegionTrack.h"

#include "editor/EditorState.h"
#include "model/CameraPreset.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineStyle.h"

#include <QAction>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QWidget>

namespace kelvara::timeline {

void CameraRegionTrack::selectRegion(TrackContext& c, int index)
{
    const double start = m_kind.span(c.state, index).first;
    m_kind.select(c.state, index);
    if (c.playback.seek)
        c.playback.seek(c.editedTime(start));
}

void CameraRegionTrack::deleteRegion(TrackContext& c, int index)
{
    m_kind.remove(c.state, m_kind.id(c.state, index));
}

void CameraRegionTrack::fillTrackMenu(TrackContext& c, QMenu& menu)
{
    EditorState* state = &c.state;
    menu.addAction(m_kind.trackMenuTitle())->setEnabled(false);
    menu.addSeparator();
    m_kind.addRegionActions(*state, menu);
    if (m_kind.count(*state) > 0) {
        menu.addSeparator();
        menu.addAction(QMenu::tr("Delete All Regions"), [state, removeAll = m_kind.removeAll] { removeAll(*state); });
    }
}

void CameraRegionTrack::fillRegionMenu(TrackContext& c, int index, QMenu& menu)
{
    EditorState* state = &c.state;
    const auto [start, end] = m_kind.span(*state, index);
    const QUuid id = m_kind.id(*state, index);
    menu.addAction(m_kind.regionMenuTitle(end - start))->setEnabled(false);
    menu.addSeparator();
    m_kind.addEditActions(*state, id, menu);
    menu.addAction(m_kind.deleteRegionText(), [state, id, remove = m_kind.remove] { remove(*state, id); });
}

namespace {

const CameraRegion& moveAt(const EditorState& state, int index)
{
    return state.cameraRegions()[std::size_t(index)];
}

const WebcamFullscreenRegion& momentAt(const EditorState& state, int index)
{
    return state.webcamFullscreenRegions()[std::size_t(index)];
}

void paintMove(QPainter& p, const EditorState& state, int index, const RegionBar& bar, const QRectF& body, bool selected)
{
    const CameraRegion& r = moveAt(state, index);
    style::fillBar(p, body, 5, palette::cameraBarTop(selected ? 0.95 : 0.8), palette::cameraBarBottom(selected ? 0.9 : 0.7),
                   palette::cameraBarGlow(), 4);

    p.setFont(style::font(regionLabelPointSize(bar, 40), QFont::Bold, true));
    p.setPen(palette::white(0.9));
    p.drawText(body, Qt::AlignCenter | Qt::TextDontClip, cameraRegionLabel(r.transform.rotationX, r.transform.rotationY));
    style::outlineBar(p, body, selected, palette::white(0.15));
}

void paintMoment(QPainter& p, const EditorState&, int, const RegionBar& bar, const QRectF& body, bool selected)
{
    style::fillBar(p, body, 5, palette::webcamBarTop(selected ? 0.75 : 0.5), palette::webcamBarBottom(selected ? 0.55 : 0.35));

    // The symbol and, on a roomy bar, the word, side by side about the bar's centre.
    const int side = webcamFullscreenSymbolSize(bar);
    const QString word = webcamFullscreenShowsWord(bar) ? QWidget::tr("Fullscreen") : QString();
    const QFont font = style::font(8, QFont::Bold, true);
    const double wordWidth = word.isEmpty() ? 0 : QFontMetricsF(font).horizontalAdvance(word) + 3;
    const double left = body.center().x() - (side + wordWidth) / 2;
    paintSymbol(p, QRectF(left, body.center().y() - side / 2.0, side, side), QStringLiteral("person.crop.square"), side,
                palette::white(0.8));
    if (!word.isEmpty()) {
        p.setFont(font);
        p.setPen(palette::white(0.8));
        p.drawText(QRectF(left + side + 3, body.top(), wordWidth, body.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                   word);
    }
    style::outlineBar(p, body, selected, palette::webcamTeal(0.5));
}

void addMovePresets(EditorState& state, QMenu& menu)
{
    EditorState* s = &state;
    for (const auto& entry : EnumTable<CameraPreset>::entries) {
        const CameraPreset preset = entry.value;
        menu.addAction(QMenu::tr("Add %1").arg(displayName(preset)), [s, preset] { s->addCameraRegion(transform(preset)); });
    }
}

void addMoveEdits(EditorState& state, QUuid id, QMenu& menu)
{
    EditorState* s = &state;
    const auto& list = state.cameraRegions();
    const auto it = std::find_if(list.begin(), list.end(), [&](const CameraRegion& r) { return r.id == id; });
    const CameraEasing* current = it == list.end() ? nullptr : &it->easing;
    QMenu* presets = menu.addMenu(QMenu::tr("Change Preset"));
    for (const auto& entry : EnumTable<CameraPreset>::entries) {
        const CameraPreset preset = entry.value;
        presets->addAction(displayName(preset), [s, id, preset] { s->setCameraRegionTransform(id, transform(preset)); });
    }
    QMenu* easings = menu.addMenu(QMenu::tr("Easing"));
    for (const auto& entry : EnumTable<CameraEasing>::entries) {
        const CameraEasing easing = entry.value;
        QAction* a = easings->addAction(toRawString(easing), [s, id, easing] { s->setCameraRegionEasing(id, easing); });
        a->setCheckable(true);
        a->setChecked(current && *current == easing);
    }
    menu.addAction(QMenu::tr("Copy from Global Camera"), [s, id] { s->setCameraRegionTransform(id, s->cameraTransform()); });
    menu.addSeparator();
}

void addMoments(EditorState& state, QMenu& menu)
{
    EditorState* s = &state;
    if (state.markedRange())
        menu.addAction(QMenu::tr("Add from Marked Range"), [s] { s->addWebcamFullscreenRegion(0, 0.5); });
    menu.addAction(QMenu::tr("Add at Playhead (3s)"), [s] { s->addWebcamFullscreenAtPlayhead(3); });
    menu.addAction(QMenu::tr("Add at Playhead (5s)"), [s] { s->addWebcamFullscreenAtPlayhead(5); });
}

} // namespace

const CameraRegionKind cameraMoveRegions{
    .selectedKind = SelectedKind::cameraRegion,
    .isVisible = [](const TrackContext& c) { return c.view.showCameraTrack && !c.state.cameraRegions().empty(); },
    .count = [](const EditorState& s) { return int(s.cameraRegions().size()); },
    .id = [](const EditorState& s, int i) { return moveAt(s, i).id; },
    .span = [](const EditorState& s, int i) { return std::pair(moveAt(s, i).startTime, moveAt(s, i).endTime); },
    .isSelected = [](const EditorState& s, int i) { return s.selectedCameraRegionID() == moveAt(s, i).id; },
    .select = [](EditorState& s, int i) { s.selectCameraRegion(moveAt(s, i).id); },
    .remove = [](EditorState& s, QUuid id) { s.deleteCameraRegion(id); },
    .removeAll = [](EditorState& s) { s.deleteAllCameraRegions(); },
    .move = [](EditorState& s, int i, double start) { s.moveCameraRegion(moveAt(s, i).id, start - moveAt(s, i).startTime); },
    .resize = [](EditorState& s, int i, std::optional<double> start, std::optional<double> end) {
        s.resizeCameraRegion(moveAt(s, i).id, start, end);
    },
    .trackColour = &palette::cameraTrack,
    .emptyText = [] { return QWidget::tr("Right-click to add camera region"); },
    .paintBody = &paintMove,
    .bodyLookKey = [](const EditorState& s, int i) -> std::size_t {
        const CameraRegion& r = moveAt(s, i);
        return qHashMulti(0, r.transform.rotationX, r.transform.rotationY);
    },
    .trackMenuTitle = [] { return QMenu::tr("Camera Regions"); },
    .addRegionActions = &addMovePresets,
    .regionMenuTitle = &cameraRegionMenuTitle,
    .addEditActions = &addMoveEdits,
    .deleteRegionText = [] { return QMenu::tr("Delete Region"); },
};

const CameraRegionKind webcamFullscreenRegions{
    .selectedKind = SelectedKind::webcamFullscreenRegion,
    .isVisible = [](const TrackContext& c) {
        const CameraTrack& slot = c.state.firstCameraSlot();
        return c.view.showWebcamTrack && !c.state.cameras().empty() && slot.enabled && slot.url.has_value();
    },
    .count = [](const EditorState& s) { return int(s.webcamFullscreenRegions().size()); },
    .id = [](const EditorState& s, int i) { return momentAt(s, i).id; },
    .span = [](const EditorState& s, int i) { return std::pair(momentAt(s, i).startTime, momentAt(s, i).endTime); },
    // A stale index names no bar.
    .isSelected = [](const EditorState& s, int i) { return s.selectedWebcamFullscreenIndex() == i; },
    .select = [](EditorState& s, int i) { s.selectWebcamFullscreenRegion(0, i); },
    .remove = [](EditorState& s, QUuid id) { s.removeWebcamFullscreenRegion(0, id); },
    .removeAll = [](EditorState& s) { s.deleteAllWebcamFullscreenRegions(); },
    .move = [](EditorState& s, int i, double start) { s.moveWebcamFullscreenRegion(i, start); },
    .resize = [](EditorState& s, int i, std::optional<double> start, std::optional<double> end) {
        s.resizeWebcamFullscreenRegion(i, start, end);
    },
    .trackColour = &palette::webcamTrack,
    .emptyText = [] { return QWidget::tr("Right-click to add webcam fullscreen"); },
    .paintBody = &paintMoment,
    // Drawn from its bar and selection alone.
    .bodyLookKey = [](const EditorState&, int) -> std::size_t { return 0; },
    .trackMenuTitle = [] { return QMenu::tr("Webcam Fullscreen"); },
    .addRegionActions = &addMoments,
    .regionMenuTitle = &webcamFullscreenMenuTitle,
    .addEditActions = [](EditorState&, QUuid, QMenu&) {},
    .deleteRegionText = [] { return QMenu::tr("Delete This Region"); },
};

} // namespace kelvara::timeline
