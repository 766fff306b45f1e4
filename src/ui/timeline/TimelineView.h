#pragma once

// The editor's timeline: the header bar over a scrolling stack of painted tracks (ruler, clip
// track, further tracks, audio section). The canvas gives each press to the one track under it;
// the track's own dispatcher decides what the press does.

#include "ui/timeline/TimelineHeader.h"
#include "ui/timeline/TimelineTrack.h"

#include <QRegion>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <vector>

namespace kelvara {

class PreviewPlayback;

namespace timeline {

class AudioSection;
class ClipTrack;
class OverlayLanesTrack;
class RulerTrack;
class TimelineView;

class TimelineCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TimelineCanvas(TimelineView& view);

    // The tracks top to bottom; a new kind of track is inserted here.
    std::vector<TimelineTrack*> tracks() const;
    void insertTrack(int position, std::unique_ptr<TimelineTrack> track);
    // The visible tracks with their top edges.
    std::vector<std::pair<TimelineTrack*, double>> layout() const;
    double contentHeight() const;
    // x of a track's axis start in canvas coordinates, and its width W.
    double axisLeft(const TimelineTrack& track) const;
    double axisWidth(const TimelineTrack& track) const;
    TrackContext context(const TimelineTrack& track);
    // The clip track's drop outline: fades in while files are dragged over it.
    const Fade& dropOutline() const { return *m_dropOutline; }
    // The strips the playhead at edited time `time` covers, across the canvas's height: what a
    // playhead move repaints.
    QRegion playheadArea(double time) const;
    // Repaints where the playhead was last painted and where it is now, and nothing else.
    void playheadMoved();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    TimelineTrack* trackAt(double y, double* top = nullptr) const;
    TrackPointer pointer(const TimelineTrack& track, QPointF at, Qt::KeyboardModifiers modifiers) const;
    double trackTop(const TimelineTrack& track) const;
    bool overClipTrack(QPointF at) const;
    // A drop point over the overlay lanes, in their frame; none elsewhere.
    std::optional<QPointF> overlayDropPoint(QPointF at) const;

    TimelineView& m_view;
    std::vector<std::unique_ptr<TimelineTrack>> m_tracks;
    TimelineTrack* m_pressed = nullptr;
    QPointF m_pressedAt;
    TimelineTrack* m_hovered = nullptr;
    Fade* m_dropOutline;
    // Where the last paint drew the playhead.
    QRegion m_paintedPlayhead;
    void setDropTargeted(bool targeted);
};

class TimelineView : public QWidget {
    Q_OBJECT
public:
    TimelineView(std::shared_ptr<EditorState> state, TimelinePlayback playback, QWidget* parent = nullptr);
    ~TimelineView() override;

    // The preview's transport as the timeline uses it.
    static TimelinePlayback playbackOf(const std::shared_ptr<PreviewPlayback>& preview);

    EditorState& state() const { return *m_state; }
    // The edited axis the tracks draw on, as the model stands now (not waiting for a rebuild).
    const TimeMap& axis() const { return m_axis.of(*m_state); }
    TimelineViewState& viewState() { return m_viewState; }
    const TimelinePlayback& playback() const { return m_playback; }
    TimelineCanvas* canvas() const { return m_canvas; }
    TimelineHeader* header() const { return m_header; }
    QScrollArea* scrollArea() const { return m_scroll; }
    ClipTrack& clipTrack() const { return *m_clipTrack; }
    AudioSection& audioSection() const { return *m_audioSection; }
    OverlayLanesTrack& overlayLanes() const { return *m_overlayLanes; }

    // The range dragged on the clip track: whether one is drawn, its cut (one undo step), and
    // dropping it. A range and a selection of the editor are never drawn together.
    bool hasDraggedRange() const;
    void cutDraggedRange();
    void clearDraggedRange();
    // Everything the visible tracks draw selected, as the editor's selection names it.
    EditorSelection drawnSelection() const;
    // Movie files dropped on the clip track at x of its slot: each is checked by its content off
    // the main thread, then inserted in the order dropped. False when nothing could be a file.
    bool dropMovies(const std::vector<QUrl>& urls, double slotX);
    // Files dropped on the overlay lanes at a point of their frame: checked by their content off
    // the main thread, then placed as items. False when nothing was dropped.
    bool dropOnLanes(const std::vector<QUrl>& urls, QPointF at);
    // Emitted when a dropped file is refused, with the message shown.
    Q_SIGNAL void dropRefused(const QString& message);
    // Emitted when every file of a drop was handled.
    Q_SIGNAL void dropFinished(int added);

    // The height the timeline asks for: its header, the hairline and the visible tracks, the
    // track area at most 300 points (a taller stack scrolls).
    int idealHeight() const;
    Q_SIGNAL void idealHeightChanged(int height);

    // Re-reads the model: called on each change; repaints and refits at most once per turn.
    void scheduleRefresh();
    void refreshNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void observeModel();
    // The playhead moved and nothing else changed: its strips and the timecode, no refit.
    void playheadMoved();
    // Shows what a drop refused and reports the drop as handled.
    void finishDrop(const QString& refusals, int added);
    void fitCanvas();

    std::shared_ptr<EditorState> m_state;
    TimelinePlayback m_playback;
    TimelineViewState m_viewState;
    mutable EditedAxisCache m_axis;
    TimelineHeader* m_header;
    QScrollArea* m_scroll;
    TimelineCanvas* m_canvas;
    ClipTrack* m_clipTrack = nullptr;
    AudioSection* m_audioSection = nullptr;
    OverlayLanesTrack* m_overlayLanes = nullptr;
    QTimer m_refresh;
    QTimer m_settle;
    double m_lastDuration = -1;
    int m_lastIdealHeight = -1;
};

} // namespace timeline
} // namespace kelvara
