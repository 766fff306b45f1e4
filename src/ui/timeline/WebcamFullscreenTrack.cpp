#include "ui/timeline/WebcamFullscreenTrack.h"

#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineStyle.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QWidget>

namespace kelvara::timeline {

namespace {

const WebcamFullscreenRegion& momentAt(const EditorState& state, int index)
{
    return state.webcamFullscreenRegions()[std::size_t(index)];
}

} // namespace

QString webcamFullscreenMenuTitle(double lengthSeconds)
{
    return QCoreApplication::translate("WebcamFullscreenTrack", "Webcam Fullscreen (%1)").arg(qFormat("{:.1f}s", lengthSeconds));
}

int webcamFullscreenSymbolSize(const RegionBar& bar)
{
    return bar.w > 30 ? 9 : 7;
}

bool webcamFullscreenShowsWord(const RegionBar& bar)
{
    return bar.w > 60;
}

bool WebcamFullscreenTrack::isVisible(const TrackContext& c) const
{
    const CameraTrack& slot = c.state.firstCameraSlot();
    return c.view.showWebcamTrack && !c.state.cameras().empty() && slot.enabled && slot.url.has_value();
}

int WebcamFullscreenTrack::regionCount(const EditorState& state) const
{
    return int(state.webcamFullscreenRegions().size());
}

QUuid WebcamFullscreenTrack::regionID(const EditorState& state, int index) const
{
    return momentAt(state, index).id;
}

std::pair<double, double> WebcamFullscreenTrack::regionSpan(const EditorState& state, int index) const
{
    return {momentAt(state, index).startTime, momentAt(state, index).endTime};
}

bool WebcamFullscreenTrack::isSelected(const EditorState& state, int index) const
{
    // A stale index names no bar.
    return state.selectedWebcamFullscreenIndex() == index;
}

void WebcamFullscreenTrack::selectRegion(TrackContext& c, int index)
{
    const double start = momentAt(c.state, index).startTime;
    c.state.selectWebcamFullscreenRegion(0, index);
    if (c.playback.seek)
        c.playback.seek(c.editedTime(start));
}

SelectedKind WebcamFullscreenTrack::selectedKind() const
{
    return SelectedKind::webcamFullscreenRegion;
}

void WebcamFullscreenTrack::deleteRegion(TrackContext& c, int index)
{
    c.state.removeWebcamFullscreenRegion(0, momentAt(c.state, index).id);
}

void WebcamFullscreenTrack::markDragged(TrackContext& c, int index)
{
    c.state.selectWebcamFullscreenRegion(0, index);
}

void WebcamFullscreenTrack::moveRegion(TrackContext& c, int index, double sourceStart)
{
    c.state.moveWebcamFullscreenRegion(index, sourceStart);
}

void WebcamFullscreenTrack::resizeRegion(TrackContext& c, int index, std::optional<double> start, std::optional<double> end)
{
    c.state.resizeWebcamFullscreenRegion(index, start, end);
}

QColor WebcamFullscreenTrack::trackColour() const
{
    return palette::webcamTrack();
}

QString WebcamFullscreenTrack::emptyText() const
{
    return QWidget::tr("Right-click to add webcam fullscreen");
}

void WebcamFullscreenTrack::paintBody(QPainter& p, const EditorState&, int, const RegionBar& bar, const QRectF& body,
                                      bool selected) const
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

std::size_t WebcamFullscreenTrack::bodyLookKey(const EditorState&, int) const
{
    // Drawn from its bar and selection alone.
    return 0;
}

void WebcamFullscreenTrack::fillTrackMenu(TrackContext& c, QMenu& menu)
{
    EditorState* state = &c.state;
    menu.addAction(QMenu::tr("Webcam Fullscreen"))->setEnabled(false);
    menu.addSeparator();
    if (state->markedRange())
        menu.addAction(QMenu::tr("Add from Marked Range"), [state] { state->addWebcamFullscreenRegion(0, 0.5); });
    menu.addAction(QMenu::tr("Add at Playhead (3s)"), [state] { state->addWebcamFullscreenAtPlayhead(3); });
    menu.addAction(QMenu::tr("Add at Playhead (5s)"), [state] { state->addWebcamFullscreenAtPlayhead(5); });
    if (!state->webcamFullscreenRegions().empty()) {
        menu.addSeparator();
        menu.addAction(QMenu::tr("Delete All Regions"), [state] { state->deleteAllWebcamFullscreenRegions(); });
    }
}

void WebcamFullscreenTrack::fillRegionMenu(TrackContext& c, int index, QMenu& menu)
{
    EditorState* state = &c.state;
    const WebcamFullscreenRegion m = momentAt(*state, index);
    const QUuid id = m.id;
    menu.addAction(webcamFullscreenMenuTitle(m.endTime - m.startTime))->setEnabled(false);
    menu.addSeparator();
    // By id: the menu may act after the list changed.
    menu.addAction(QMenu::tr("Delete This Region"), [state, id] { state->removeWebcamFullscreenRegion(0, id); });
}

} // namespace kelvara::timeline
