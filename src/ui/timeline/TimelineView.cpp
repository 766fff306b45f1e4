#include "ui/timeline/TimelineView.h"

#include "core/MainThread.h"
#include "editor/EditorState.h"
#include "platform/media/MovieAsset.h"
#include "playback/PreviewPlayback.h"
#include "playback/WaveformCache.h"
#include "ui/common/Palette.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/WindowHelpers.h"
#include "ui/timeline/AudioSection.h"
#include "ui/timeline/CameraRegionTrack.h"
#include "ui/timeline/ClipTrack.h"
#include "ui/timeline/MovieDrop.h"
#include "ui/timeline/OverlayLanesTrack.h"
#include "ui/timeline/RulerTrack.h"
#include "ui/timeline/TimelineStyle.h"
#include "ui/timeline/ZoomTrack.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QScrollBar>
#include <QWheelEvent>

namespace kelvara::timeline {

namespace {

constexpr int maximumTrackAreaHeight = 300;
constexpr std::size_t maximumDroppedFiles = 64;

class Hairline : public QWidget {
public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), style::background());
        p.fillRect(rect(), palette::white(0.05));
    }
};

} // namespace

// ---- Canvas ----------------------------------------------------------------------------------------

TimelineCanvas::TimelineCanvas(TimelineView& view) : QWidget(nullptr), m_view(view), m_dropOutline(new Fade(this))
{
    setObjectName(QStringLiteral("timelineCanvas"));
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

std::vector<TimelineTrack*> TimelineCanvas::tracks() const
{
    std::vector<TimelineTrack*> list;
    for (const auto& t : m_tracks)
        list.push_back(t.get());
    return list;
}

void TimelineCanvas::insertTrack(int position, std::unique_ptr<TimelineTrack> track)
{
    position = std::clamp(position, 0, int(m_tracks.size()));
    m_tracks.insert(m_tracks.begin() + position, std::move(track));
}

const TimeMap& TrackContext::editedAxis() const
{
    return axis ? *axis : state.timeMap();
}

TrackContext TimelineCanvas::context(const TimelineTrack& track)
{
    const TimeMap& axis = m_view.axis();
    return TrackContext{m_view.state(), m_view.viewState(), m_view.playback(), this, axisWidth(track), axis.editedDuration(), &axis};
}

double TimelineCanvas::axisLeft(const TimelineTrack& track) const
{
    return track.hasMargins() ? trackMargin : 0;
}

double TimelineCanvas::axisWidth(const TimelineTrack& track) const
{
    return std::max(0.0, double(width()) - 2 * axisLeft(track));
}

std::vector<std::pair<TimelineTrack*, double>> TimelineCanvas::layout() const
{
    std::vector<std::pair<TimelineTrack*, double>> placed;
    double y = 0;
    int shown = 0;
    for (const auto& track : m_tracks) {
        const TimeMap& axis = m_view.axis();
        TrackContext c{m_view.state(), const_cast<TimelineView&>(m_view).viewState(), m_view.playback(), nullptr, axisWidth(*track),
                       axis.editedDuration(), &axis};
        if (!track->isVisible(c))
            continue;
        // Every track below the clip track keeps 2 points above it.
        if (shown >= 2)
            y += trackGap;
        placed.emplace_back(track.get(), y);
        y += track->height(c);
        ++shown;
    }
    return placed;
}

double TimelineCanvas::contentHeight() const
{
    double bottom = 0;
    for (const auto& [track, top] : layout()) {
        const TimeMap& axis = m_view.axis();
        TrackContext c{m_view.state(), const_cast<TimelineView&>(m_view).viewState(), m_view.playback(), nullptr, axisWidth(*track),
                       axis.editedDuration(), &axis};
        bottom = top + track->height(c);
    }
    return bottom + 4;
}

TimelineTrack* TimelineCanvas::trackAt(double y, double* topOut) const
{
    TimelineTrack* found = nullptr;
    for (const auto& [track, top] : layout()) {
        if (y >= top) {
            found = track;
            if (topOut)
                *topOut = top;
        }
    }
    return found;
}

double TimelineCanvas::trackTop(const TimelineTrack& track) const
{
    for (const auto& [t, top] : layout())
        if (t == &track)
            return top;
    return 0;
}

TrackPointer TimelineCanvas::pointer(const TimelineTrack& track, QPointF at, Qt::KeyboardModifiers modifiers) const
{
    const QPointF origin(axisLeft(track), trackTop(track));
    return TrackPointer{at - origin, m_pressedAt - origin, modifiers};
}

QRegion TimelineCanvas::playheadArea(double time) const
{
    // Half the widest playhead any track draws (the clip track's bar with its glow, the ruler's
    // head), with room for antialiasing.
    constexpr double reach = 8;
    QRegion area;
    const TimeMap& axis = m_view.axis();
    const double D = axis.editedDuration();
    if (!usableDuration(D))
        return area;
    for (const auto& [track, top] : layout()) {
        const double x = axisLeft(*track) + timeToX(time, D, axisWidth(*track));
        if (!std::isfinite(x))
            continue;
        const int left = int(std::floor(std::clamp(x - reach, -1.0, double(width()) + 1)));
        const int right = int(std::ceil(std::clamp(x + reach, -1.0, double(width()) + 1)));
        area += QRect(left, 0, right - left, height());
    }
    return area;
}

void TimelineCanvas::playheadMoved()
{
    const QRegion now = playheadArea(m_view.state().currentTime());
    update(m_paintedPlayhead.united(now));
}

void TimelineCanvas::paintEvent(QPaintEvent* event)
{
    m_paintedPlayhead = playheadArea(m_view.state().currentTime());
    QPainter p(this);
    p.fillRect(event->rect(), style::background());
    // Neither "No clips" nor empty tracks for a recording still being read: they fill in at once.
    if (m_view.state().awaitsRecordingDetails())
        return;
    for (const auto& [track, top] : layout()) {
        const TrackContext c = context(*track);
        p.save();
        p.translate(axisLeft(*track), top);
        track->paint(p, c);
        p.restore();
    }
    if (const double shown = m_dropOutline->value(); shown > 0) {
        for (const auto& [track, top] : layout()) {
            if (track != &m_view.clipTrack())
                continue;
            p.setRenderHint(QPainter::Antialiasing);
            QColor outline = palette::accent();
            outline.setAlphaF(float(0.9 * shown));
            p.setPen(QPen(outline, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(trackMargin + 1, top + 1, axisWidth(*track) - 2, clipTrackHeight - 2), 5, 5);
        }
    }
}

void TimelineCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_pressed)
        return;
    TimelineTrack* track = trackAt(event->position().y());
    if (!track)
        return;
    m_pressedAt = event->position();
    TrackContext c = context(*track);
    if (track->press(c, pointer(*track, event->position(), event->modifiers())))
        m_pressed = track;
    m_view.scheduleRefresh();
}

void TimelineCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed) {
        TrackContext c = context(*m_pressed);
        m_pressed->move(c, pointer(*m_pressed, event->position(), event->modifiers()));
        setCursor(m_pressed->cursorAt(c, pointer(*m_pressed, event->position(), event->modifiers()).position));
        m_view.scheduleRefresh();
        return;
    }
    TimelineTrack* track = trackAt(event->position().y());
    if (m_hovered && m_hovered != track) {
        TrackContext c = context(*m_hovered);
        m_hovered->hover(c, std::nullopt);
    }
    m_hovered = track;
    if (track) {
        TrackContext c = context(*track);
        const QPointF local = pointer(*track, event->position(), event->modifiers()).position;
        track->hover(c, local);
        setCursor(track->cursorAt(c, local));
    }
    m_view.scheduleRefresh();
}

void TimelineCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    TimelineTrack* track = m_pressed;
    m_pressed = nullptr;
    TrackContext c = context(*track);
    track->release(c, pointer(*track, event->position(), event->modifiers()));
    m_view.scheduleRefresh();
}

void TimelineCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (TimelineTrack* track = trackAt(event->position().y())) {
        TrackContext c = context(*track);
        track->doubleClick(c, pointer(*track, event->position(), event->modifiers()));
    }
    mousePressEvent(event);
}

void TimelineCanvas::leaveEvent(QEvent*)
{
    if (m_hovered && !m_pressed) {
        TrackContext c = context(*m_hovered);
        m_hovered->hover(c, std::nullopt);
        m_hovered = nullptr;
        m_view.scheduleRefresh();
    }
}

void TimelineCanvas::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_pressed)
        return;
    TimelineTrack* track = trackAt(event->pos().y());
    if (!track)
        return;
    TrackContext c = context(*track);
    QMenu menu(this);
    const QPointF local = QPointF(event->pos()) - QPointF(axisLeft(*track), trackTop(*track));
    if (track->fillMenu(c, local, menu))
        menu.exec(event->globalPos());
    m_view.scheduleRefresh();
}

std::optional<QPointF> TimelineCanvas::overlayDropPoint(QPointF at) const
{
    // In the lanes' frame with its margins: x from the canvas's left edge, y from the section's top.
    for (const auto& [track, top] : layout()) {
        TrackContext c{m_view.state(), const_cast<TimelineView&>(m_view).viewState(), m_view.playback(), nullptr,
                       axisWidth(*track), m_view.state().editedDuration()};
        if (track == &m_view.overlayLanes() && at.y() >= top && at.y() < top + track->height(c))
            return QPointF(at.x(), at.y() - top);
    }
    return std::nullopt;
}

bool TimelineCanvas::overClipTrack(QPointF at) const
{
    for (const auto& [track, top] : layout())
        if (track == &m_view.clipTrack())
            return at.y() >= top && at.y() < top + clipTrackHeight;
    return false;
}

void TimelineCanvas::setDropTargeted(bool targeted)
{
    m_view.viewState().clipDropTargeted = targeted;
    m_dropOutline->setTarget(targeted ? 1 : 0);
}

void TimelineCanvas::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDropTargeted(overClipTrack(event->position()));
}

void TimelineCanvas::dragMoveEvent(QDragMoveEvent* event)
{
    const bool over = overClipTrack(event->position());
    if (over || overlayDropPoint(event->position()))
        event->acceptProposedAction();
    else
        event->ignore();
    if (over != m_view.viewState().clipDropTargeted)
        setDropTargeted(over);
}

void TimelineCanvas::dragLeaveEvent(QDragLeaveEvent*)
{
    setDropTargeted(false);
}

void TimelineCanvas::dropEvent(QDropEvent* event)
{
    setDropTargeted(false);
    const QList<QUrl> urls = event->mimeData()->urls();
    if (const auto at = overlayDropPoint(event->position())) {
        if (m_view.dropOnLanes(std::vector<QUrl>(urls.begin(), urls.end()), *at))
            event->acceptProposedAction();
        return;
    }
    if (!overClipTrack(event->position()))
        return;
    if (m_view.dropMovies(std::vector<QUrl>(urls.begin(), urls.end()), event->position().x()))
        event->acceptProposedAction();
}

// ---- View ------------------------------------------------------------------------------------------

TimelinePlayback TimelineView::playbackOf(const std::shared_ptr<PreviewPlayback>& preview)
{
    std::weak_ptr<PreviewPlayback> weak = preview;
    TimelinePlayback p;
    p.seek = [weak](double t) {
        if (auto s = weak.lock())
            s->seek(t);
    };
    p.togglePlayback = [weak] {
        if (auto s = weak.lock())
            s->togglePlayback();
    };
    p.beginSkimming = [weak] {
        if (auto s = weak.lock())
            s->beginSkimming();
    };
    p.skim = [weak](double t) {
        if (auto s = weak.lock())
            s->skim(t);
    };
    p.endSkimming = [weak] {
        if (auto s = weak.lock())
            s->endSkimming();
    };
    return p;
}

TimelineView::TimelineView(std::shared_ptr<EditorState> state, TimelinePlayback playback, QWidget* parent)
    : QWidget(parent), m_state(std::move(state)), m_playback(std::move(playback)),
      m_header(new TimelineHeader(m_state, m_viewState, m_playback, this)), m_scroll(new QScrollArea(this)),
      m_canvas(new TimelineCanvas(*this))
{
    setObjectName(QStringLiteral("timeline"));
    auto ruler = std::make_unique<RulerTrack>();
    auto clips = std::make_unique<ClipTrack>();
    auto audio = std::make_unique<AudioSection>();
    m_clipTrack = clips.get();
    m_audioSection = audio.get();
    m_audioSection->chooseAudioFile = [](QWidget* parent) -> std::optional<QUrl> {
        const QString path = QFileDialog::getOpenFileName(parent, tr("Choose an audio file to add"), QString(),
                                                          tr("Audio files (*.mp3 *.wav *.aif *.aiff *.m4a *.aac *.flac *.ogg)"));
        return path.isEmpty() ? std::nullopt : std::optional(QUrl::fromLocalFile(path));
    };
    m_canvas->insertTrack(0, std::move(ruler));
    m_canvas->insertTrack(1, std::move(clips));
    m_canvas->insertTrack(2, std::move(audio));
    m_canvas->insertTrack(2, std::make_unique<ZoomTrack>());
    m_canvas->insertTrack(3, std::make_unique<CameraRegionTrack>(cameraMoveRegions));
    m_canvas->insertTrack(4, std::make_unique<CameraRegionTrack>(webcamFullscreenRegions));
    auto overlays = std::make_unique<OverlayLanesTrack>();
    m_overlayLanes = overlays.get();
    m_canvas->insertTrack(5, std::move(overlays));

    m_scroll->setObjectName(QStringLiteral("timelineScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(m_canvas);
    m_scroll->setWidgetResizable(false);
    m_scroll->setMaximumHeight(maximumTrackAreaHeight);
    QPalette scrollPalette = m_scroll->palette();
    scrollPalette.setColor(QPalette::Window, style::background());
    m_scroll->setPalette(scrollPalette);
    m_scroll->viewport()->setAutoFillBackground(true);
    m_scroll->viewport()->setPalette(scrollPalette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(new Hairline(this));
    column->addWidget(m_scroll, 1);

    m_header->viewChanged = [this] { scheduleRefresh(); };
    m_header->axisDuration = [this] { return axis().editedDuration(); };
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(0);
    connect(&m_refresh, &QTimer::timeout, this, &TimelineView::refreshNow);
    m_settle.setInterval(16);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        m_clipTrack->settleStep();
        if (!m_clipTrack->isSettling())
            m_settle.stop();
        m_canvas->update();
    });

    observeModel();
    qApp->installEventFilter(this);
    refreshNow();
}

TimelineView::~TimelineView() = default;

void TimelineView::observeModel()
{
    auto refresh = [this] { scheduleRefresh(); };
    EditorState& s = *m_state;
    observeWhileAlive(s.videoClips, this, refresh);
    observeWhileAlive(s.cutRegions, this, refresh);
    observeWhileAlive(s.speedSegments, this, refresh);
    observeWhileAlive(s.currentTime, this, [this] { playheadMoved(); });
    observeWhileAlive(s.duration, this, refresh);
    observeWhileAlive(s.awaitsRecordingDetails, this, refresh);
    observeWhileAlive(s.markIn, this, refresh);
    observeWhileAlive(s.markOut, this, refresh);
    observeWhileAlive(s.timelineMarkers, this, refresh);
    observeWhileAlive(s.isPlaying, this, refresh);
    observeWhileAlive(s.timelineScale, this, refresh);
    observeWhileAlive(s.previewVolume, this, refresh);
    observeWhileAlive(s.speed, this, refresh);
    observeWhileAlive(s.undoHistoryRevision, this, refresh);
    observeWhileAlive(s.audioTracks, this, refresh);
    observeWhileAlive(s.systemAudioVolume, this, refresh);
    observeWhileAlive(s.micVolume, this, refresh);
    observeWhileAlive(s.sourceSystemAudioTrackIndex, this, refresh);
    observeWhileAlive(s.sourceMicrophoneTrackIndex, this, refresh);
    observeWhileAlive(s.showAudioWaveform, this, refresh);
    observeWhileAlive(s.smoothWaveform, this, refresh);
    observeWhileAlive(s.cameraRegions, this, refresh);
    observeWhileAlive(s.zoomRegions, this, refresh);
    // Something selected and a dragged range are not drawn together: a selection drops the range.
    auto selectionChanged = [this] {
        if (hasDraggedRange() && !m_state->selection().empty())
            clearDraggedRange();
        scheduleRefresh();
    };
    observeWhileAlive(s.selectedZoomIndex, this, selectionChanged);
    observeWhileAlive(s.selectedCameraRegionID, this, selectionChanged);
    observeWhileAlive(s.selectedClipID, this, selectionChanged);
    observeWhileAlive(s.selectedItemIDs, this, selectionChanged);
    observeWhileAlive(s.cameras, this, selectionChanged);
    observeWhileAlive(WaveformCache::shared()->peaks, this, refresh);
    m_overlayLanes->watch(s, refresh);
}

void TimelineView::scheduleRefresh()
{
    if (!m_refresh.isActive())
        m_refresh.start();
    m_canvas->update();
}

void TimelineView::playheadMoved()
{
    m_header->showTime();
    m_canvas->playheadMoved();
}

void TimelineView::refreshNow()
{
    m_refresh.stop();
    const double D = axis().editedDuration();
    if (D != m_lastDuration) {
        m_lastDuration = D;
        m_viewState.selection = clampSelection(m_viewState.selection, D);
    }
    m_header->refresh();
    fitCanvas();
    if (m_clipTrack->isSettling() && !m_settle.isActive())
        m_settle.start();
    m_canvas->update();
}

void TimelineView::fitCanvas()
{
    const double available = m_scroll->viewport()->width();
    if (available > 0)
        m_viewState.availableWidth = available;
    const double width = m_viewState.availableWidth > 0 ? contentWidth(m_viewState.availableWidth, m_state->timelineScale())
                                                         : double(m_scroll->viewport()->width());
    const int height = int(std::ceil(m_canvas->contentHeight()));
    if (m_canvas->width() != int(width) || m_canvas->height() != height)
        m_canvas->resize(int(width), height);
    if (const int ideal = idealHeight(); ideal != m_lastIdealHeight) {
        m_lastIdealHeight = ideal;
        emit idealHeightChanged(ideal);
    }
}

int TimelineView::idealHeight() const
{
    int tracks = std::min(int(std::ceil(m_canvas->contentHeight())), maximumTrackAreaHeight);
    // A zoomed timeline scrolls sideways: its scroll bar takes room below the tracks.
    if (m_canvas->width() > m_scroll->viewport()->width())
        tracks += m_scroll->horizontalScrollBar()->sizeHint().height();
    return m_header->sizeHint().height() + 1 + tracks;
}

void TimelineView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitCanvas();
}

void TimelineView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), style::background());
}

bool TimelineView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Ctrl with the wheel zooms this window's timeline wherever the pointer is in the window, and
    // nothing in another window.
    if (!widget || widget->window() != window() || !wheel->modifiers().testFlag(Qt::ControlModifier))
        return false;
    const double delta = !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 8.0;
    m_state->setTimelineScale(m_state->timelineScale() + delta * 0.015);
    return true;
}

bool TimelineView::hasDraggedRange() const
{
    return hasSelection(m_viewState.selection);
}

void TimelineView::cutDraggedRange()
{
    TimelineHeader::deleteSelectedRegion(*m_state, m_viewState);
    scheduleRefresh();
}

void TimelineView::clearDraggedRange()
{
    if (m_viewState.selection == Selection{})
        return;
    m_viewState.selection = {};
    m_header->refresh();
    scheduleRefresh();
}

EditorSelection TimelineView::drawnSelection() const
{
    EditorSelection drawn;
    for (const auto& [track, top] : m_canvas->layout()) {
        const EditorSelection more = track->drawnSelected(m_canvas->context(*track));
        drawn.insert(drawn.end(), more.begin(), more.end());
    }
    return drawn;
}

bool TimelineView::dropMovies(const std::vector<QUrl>& urls, double slotX)
{
    std::vector<QUrl> files;
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && files.size() < maximumDroppedFiles)
            files.push_back(url);
    }
    if (files.empty())
        return false;
    const double D = axis().editedDuration();
    const double available = m_viewState.availableWidth > 0 ? m_viewState.availableWidth : double(m_scroll->viewport()->width());
    const int index = dropIndex(clipEditedSpans(*m_state, axis()), dropTime(slotX, available, m_state->timelineScale(), D));
    std::weak_ptr<EditorState> weak = m_state;
    QPointer<TimelineView> self(this);
    runInBackground(
        [files] {
            std::vector<Result<MovieInfo>> probes;
            probes.reserve(files.size());
            for (const QUrl& url : files)
                probes.push_back(MovieAsset::probe(url.toLocalFile()));
            return probes;
        },
        [weak, self, files, index](Result<std::vector<Result<MovieInfo>>> outcome) {
            auto state = weak.lock();
            if (!state || state->isTornDown())
                return;
            QStringList refused;
            int added = 0;
            for (std::size_t n = 0; n < files.size(); ++n) {
                const QUrl& url = files[n];
                const Result<MovieInfo> probe = outcome ? (*outcome)[n] : Result<MovieInfo>(outcome.error());
                if (const auto reason = movieRefusal(probe)) {
                    refused << QObject::tr("\"%1\" was not added: %2").arg(QFileInfo(url.toLocalFile()).fileName(), *reason);
                    continue;
                }
                // One drop is one undo step: the library entries and the clips it places.
                if (added == 0)
                    state->beginUndoableGesture();
                state->importMediaFiles({url});
                // The n-th accepted movie goes right after the one before it, in dropped order.
                state->appendProbedVideoClip(url, probe, index + added);
                ++added;
            }
            if (added > 0)
                state->endUndoableGesture();
            if (!refused.isEmpty())
                state->reportMediaLoadError(refused.join(QLatin1Char('\n')));
            if (self)
                self->finishDrop(refused.join(QLatin1Char('\n')), added);
        });
    return true;
}

bool TimelineView::dropOnLanes(const std::vector<QUrl>& urls, QPointF at)
{
    QPointer<TimelineView> self(this);
    return OverlayLanesTrack::dropFiles(*m_state, m_viewState, urls, at, [self](const QString& refusals, int placed) {
        if (self)
            self->finishDrop(refusals, placed);
    });
}

void TimelineView::finishDrop(const QString& refusals, int added)
{
    if (!refusals.isEmpty()) {
        showFileRefusals(this, refusals);
        emit dropRefused(refusals);
    }
    emit dropFinished(added);
}

} // namespace kelvara::timeline
