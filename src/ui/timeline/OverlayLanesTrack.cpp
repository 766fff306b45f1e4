#include "ui/timeline/OverlayLanesTrack.h"

#include "editor/EditorState.h"
#include "editor/MediaFileCheck.h"
#include "model/TimelineItem.h"
#include "playback/WaveformCache.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/timeline/TimelineStyle.h"

#include <QAction>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>

namespace kelvara::timeline {

namespace {

int laneCountOf(const EditorState& state)
{
    return std::max(state.overlayTrackCount(), 1);
}

std::shared_ptr<TimelineItem> itemByID(const EditorState& state, const QUuid& id)
{
    for (const auto& item : state.timelineItems())
        if (item && item->id() == id)
            return item;
    return nullptr;
}

QString buttonText(OverlayLanesTrack::Button button)
{
    return button == OverlayLanesTrack::Button::addTrack ? QWidget::tr("Add Track") : QWidget::tr("Remove Track");
}

ItemSelection selectionOf(const EditorState& state)
{
    return {state.selectedItemID(), state.selectedItemIDs()};
}

} // namespace

double OverlayLanesTrack::height(const TrackContext& c) const
{
    return overlaySectionHeight(laneCountOf(c.state));
}

QRectF OverlayLanesTrack::buttonRect(int laneCount, Button button)
{
    const QFontMetricsF metrics(style::font(8, QFont::Medium));
    const double top = overlayButtonRowTop(laneCount);
    const auto widthOf = [&](Button b) { return 6 + 8 + 3 + std::ceil(metrics.horizontalAdvance(buttonText(b))) + 6; };
    const double addWidth = widthOf(Button::addTrack);
    if (button == Button::addTrack)
        return QRectF(12, top, addWidth, overlayButtonRowHeight);
    if (button == Button::removeTrack && laneCount >= 2)
        return QRectF(12 + addWidth + 8, top, widthOf(Button::removeTrack), overlayButtonRowHeight);
    return {};
}

OverlayLanesTrack::Hit OverlayLanesTrack::hitTest(const TrackContext& c, QPointF position) const
{
    const int lanes = laneCountOf(c.state);
    for (Button b : {Button::addTrack, Button::removeTrack})
        if (buttonRect(lanes, b).contains(position))
            return {QUuid(), OverlayBarPart::none, b};
    const auto lane = overlayLaneAt(position.y(), lanes);
    if (!lane || !usableDuration(c.D) || !(c.W > 0))
        return {};
    const QPointF local(position.x(), position.y() - overlayLaneTop(*lane));
    const ItemSelection selection = selectionOf(c.state);
    const auto& items = c.state.timelineItems();
    // Later items lie in front.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const TimelineItem& item = **it;
        if (item.trackIndex() != *lane)
            continue;
        const OverlayBar bar = overlayBarGeometry(item.startTime(), item.duration(), c.D, c.W);
        const bool highlighted = itemIsSelected(selection, item.id()) || m_hoveredID == item.id();
        const OverlayBarPart part = overlayBarPartAt(bar, local, highlighted && overlayBarShowsDelete(bar));
        if (part != OverlayBarPart::none)
            return {item.id(), part, Button::none};
    }
    return {};
}

// What one repaint reads once for all its bars.
struct OverlayLanesTrack::PaintCache {
    ItemSelection selection;
    QFont smallName = style::font(5, QFont::Medium);
    QFont largeName = style::font(7, QFont::Medium);
    QFontMetricsF smallMetrics{smallName};
    QFontMetricsF largeMetrics{largeName};
    qreal dpr = 1;
};

const QPixmap& OverlayLanesTrack::symbol(const QString& name, int side, const QColor& colour, qreal dpr) const
{
    const auto key = std::pair(name, (quint64(side) << 48) ^ (quint64(dpr * 16) << 32) ^ colour.rgba());
    auto it = m_symbols.find(key);
    if (it == m_symbols.end())
        it = m_symbols.insert(key, symbolPixmap(name, QSize(side, side), colour, dpr));
    return *it;
}

std::size_t OverlayLanesTrack::laneKey(const TrackContext& c, const ItemSelection& selection, int lane, qreal dpr) const
{
    // The axis's length is in the bars' places: a lane without bars stays as it is while a trim
    // changes the length.
    std::size_t key = qHashMulti(0, c.W, usableDuration(c.D), lane, dpr);
    for (const auto& item : c.state.timelineItems()) {
        if (!item || item->trackIndex() != lane)
            continue;
        const OverlayBar bar = overlayBarGeometry(item->startTime(), item->duration(), c.D, c.W);
        key = qHashMulti(key, item->id(), item->duration(), bar.left, bar.width, itemIsSelected(selection, item->id()),
                         m_hoveredID == item->id(), overlayItemColour(item->type(), item->annotation()).rgba64(),
                         overlayItemSymbol(item->type(), item->annotation()), item->displayName());
        // An audio item shows the peaks of the part it plays, once they arrive.
        if (item->type() == TimelineItemType::audioClip && item->audioClip()) {
            const AudioClipData& audio = *item->audioClip();
            const WaveformCache::Peaks peaks =
                overlayWaveformStrokes(bar) > 0 ? WaveformCache::shared()->requestPeaks(audio.url) : nullptr;
            key = qHashMulti(key, quintptr(peaks.get()), peaks ? peaks->size() : 0, audio.trimStart, audio.fileDuration);
        }
    }
    return key;
}

void OverlayLanesTrack::setKeepingPictures(bool keeping)
{
    m_keepingPictures = keeping;
    for (TrackLayer& layer : m_laneLayers)
        layer.setKeeping(keeping);
}

int OverlayLanesTrack::pictureDraws() const
{
    int draws = 0;
    for (const TrackLayer& layer : m_laneLayers)
        draws += layer.drawCount();
    return draws;
}

void OverlayLanesTrack::paint(QPainter& p, const TrackContext& c) const
{
    p.setRenderHint(QPainter::Antialiasing);
    const int lanes = laneCountOf(c.state);
    const bool drawsItems = usableDuration(c.D) && c.W > 0;
    PaintCache cache;
    cache.selection = selectionOf(c.state);
    cache.dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // One kept picture a lane: an edit or a drag draws its lanes again, not all of them. A delete
    // button reaches a point above its lane.
    if (int(m_laneLayers.size()) != lanes) {
        m_laneLayers.resize(std::size_t(lanes));
        for (TrackLayer& layer : m_laneLayers)
            layer.setKeeping(m_keepingPictures);
    }
    const double slack = 2;
    for (int lane = 0; lane < lanes; ++lane) {
        const QRectF area(-trackMargin, overlayLaneTop(lane) - slack, c.W + 2 * trackMargin, overlayLaneHeight + 2 * slack);
        m_laneLayers[std::size_t(lane)].paint(p, area, laneKey(c, cache.selection, lane, cache.dpr), [&](QPainter& layer) {
            layer.setRenderHint(QPainter::Antialiasing);
            paintLane(layer, c, cache, lane, drawsItems);
        });
    }

    const qreal dpr = cache.dpr;
    for (Button b : {Button::addTrack, Button::removeTrack}) {
        const QRectF r = buttonRect(lanes, b);
        if (r.isEmpty())
            continue;
        const double opacity = b == Button::addTrack ? 0.4 : 0.3;
        p.setPen(Qt::NoPen);
        p.setBrush(palette::white(0.04));
        p.drawRoundedRect(r, 4, 4);
        const QPixmap& icon =
            symbol(b == Button::addTrack ? QStringLiteral("plus.circle.fill") : QStringLiteral("minus.circle.fill"), 8,
                   palette::white(opacity), dpr);
        p.drawPixmap(QPointF(r.left() + 6, r.center().y() - 4), icon);
        p.setFont(style::font(8, QFont::Medium));
        p.setPen(palette::white(opacity));
        p.drawText(r.adjusted(6 + 8 + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, buttonText(b));
    }
    if (!drawsItems)
        return;

    // The playhead crosses every lane over its bars.
    const double x = playheadX(c.state, c.D, c.W);
    for (int lane = 0; lane < lanes; ++lane) {
        const double lineTop = overlayLaneTop(lane) + (overlayLaneHeight - 30) / 2;
        p.fillRect(QRectF(x - 1.75, lineTop, 3.5, 30), style::withOpacity(palette::playhead(), 0.3 * 0.4));
        p.fillRect(QRectF(x - 0.75, lineTop, 1.5, 30), style::withOpacity(palette::playhead(), 0.55));
    }
}

void OverlayLanesTrack::paintLane(QPainter& p, const TrackContext& c, const PaintCache& cache, int lane, bool drawsItems) const
{
    const double top = overlayLaneTop(lane);
    const QRectF background(0, top + (overlayLaneHeight - overlayLaneBackgroundHeight) / 2, c.W, overlayLaneBackgroundHeight);
    p.setPen(QPen(palette::white(0.04), 0.5));
    p.setBrush(palette::overlayLaneShade());
    p.drawRoundedRect(background.adjusted(0.25, 0.25, -0.25, -0.25), 5, 5);
    p.setFont(style::font(7, QFont::Medium));
    p.setPen(palette::white(0.2));
    p.drawText(QRectF(6, top, 80, overlayLaneHeight), Qt::AlignLeft | Qt::AlignVCenter, overlayLaneLabel(lane));
    if (!drawsItems)
        return;
    std::vector<const TimelineItem*> items;
    std::vector<OverlayBar> bars;
    for (const auto& item : c.state.timelineItems())
        if (item && item->trackIndex() == lane) {
            items.push_back(item.get());
            bars.push_back(overlayBarGeometry(item->startTime(), item->duration(), c.D, c.W));
        }
    // A name stops where a bar drawn over its own begins.
    const std::vector<double> rooms = overlayNameRooms(bars);
    for (std::size_t i = 0; i < items.size(); ++i)
        paintBar(p, c, cache, *items[i], top, rooms[i]);
}

void OverlayLanesTrack::paintBar(QPainter& p, const TrackContext& c, const PaintCache& cache, const TimelineItem& item,
                                 double laneTop, double nameRoom) const
{
    const OverlayBar bar = overlayBarGeometry(item.startTime(), item.duration(), c.D, c.W);
    const bool selected = itemIsSelected(cache.selection, item.id());
    const bool highlighted = selected || m_hoveredID == item.id();
    const QColor colour = overlayItemColour(item.type(), item.annotation());
    const QRectF body(bar.left, laneTop + (overlayLaneHeight - overlayBarHeight) / 2, bar.width, overlayBarHeight);

    style::fillBar(p, body, 4, style::withOpacity(colour, selected ? 0.65 : 0.4), style::withOpacity(colour, selected ? 0.5 : 0.28));

    // The waveform of the part of the file the item plays.
    if (item.type() == TimelineItemType::audioClip && item.audioClip()) {
        const int strokes = overlayWaveformStrokes(bar);
        const AudioClipData& audio = *item.audioClip();
        const WaveformCache::Peaks peaks = strokes > 0 ? WaveformCache::shared()->requestPeaks(audio.url) : nullptr;
        if (peaks && !peaks->empty()) {
            p.save();
            QPainterPath clip;
            clip.addRoundedRect(body, 4, 4);
            p.setClipPath(clip);
            p.setBrush(palette::white(0.22));
            const double pitch = 3;
            const double left = body.center().x() - (strokes * pitch - 1) / 2;
            for (int i = 0; i < strokes; ++i) {
                const int index =
                    overlayWaveformPeak(i, strokes, int(peaks->size()), audio.trimStart, item.duration(), audio.fileDuration);
                const double h = std::max((overlayBarHeight - 6) * double((*peaks)[std::size_t(index)]), 1.5);
                p.drawRoundedRect(QRectF(left + i * pitch, body.center().y() - h / 2, 2, h), 0.5, 0.5);
            }
            p.restore();
        }
    }

    // Symbol and name, 4 points in from the left.
    const qreal dpr = cache.dpr;
    const QPixmap& icon = symbol(overlayItemSymbol(item.type(), item.annotation()), 7, palette::white(0.7), dpr);
    p.drawPixmap(QPointF(body.left() + 4, body.center().y() - 3.5), icon);
    const bool large = overlayNamePointSize(bar) > 5;
    const double nameLeft = overlayNameLeft(bar);
    const double room = nameRoom;
    if (room > 4) {
        p.setFont(large ? cache.largeName : cache.smallName);
        p.setPen(palette::white(0.85));
        const QString name = (large ? cache.largeMetrics : cache.smallMetrics).elidedText(item.displayName(), Qt::ElideRight, room);
        p.drawText(QRectF(nameLeft, body.top(), room, body.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    }
    style::outlineBar(p, body, selected, style::withOpacity(colour, 0.4));

    if (highlighted) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::white(0.3));
        p.drawRoundedRect(QRectF(body.left(), body.top(), overlayHandleWidth, body.height()), 2, 2);
        p.drawRoundedRect(QRectF(body.right() - overlayHandleWidth, body.top(), overlayHandleWidth, body.height()), 2, 2);
        if (overlayBarShowsDelete(bar)) {
            const QPointF centre = overlayDeleteButtonCentre(bar) + QPointF(0, laneTop);
            p.setBrush(palette::black(0.5));
            p.drawEllipse(centre, 6, 6);
            p.drawPixmap(centre - QPointF(4.5, 4.5), symbol(QStringLiteral("xmark.circle"), 9, palette::white(0.6), dpr));
        }
    }
}

Qt::CursorShape OverlayLanesTrack::cursorAt(const TrackContext& c, QPointF position) const
{
    if (m_dragging)
        return m_mode == Mode::move ? Qt::ArrowCursor : Qt::SizeHorCursor;
    const Hit hit = hitTest(c, position);
    return hit.part == OverlayBarPart::leftHandle || hit.part == OverlayBarPart::rightHandle ? Qt::SizeHorCursor : Qt::ArrowCursor;
}

bool OverlayLanesTrack::press(TrackContext& c, const TrackPointer& pointer)
{
    m_pressed = hitTest(c, pointer.position);
    m_pressing = true;
    m_dragging = false;
    return true;
}

void OverlayLanesTrack::beginDrag(TrackContext& c, TimelineItem& item)
{
    m_mode = m_pressed.part == OverlayBarPart::leftHandle    ? Mode::resizeLeft
             : m_pressed.part == OverlayBarPart::rightHandle ? Mode::resizeRight
                                                             : Mode::move;
    m_originalStart = item.startTime();
    m_originalLane = item.trackIndex();
    m_resizeOrigin = ItemResizeOrigin{item.startTime(), item.duration(), item.type() == TimelineItemType::audioClip,
                                      std::nullopt, std::nullopt};
    if (const auto& audio = item.audioClip()) {
        m_resizeOrigin.trimStart = audio->trimStart;
        if (audio->fileDuration > 0)
            m_resizeOrigin.fileDuration = audio->fileDuration;
    }
    m_dragging = true;
    // The whole drag is one undo step, recorded before its first change.
    c.state.beginUndoableGesture();
    // An edge drag on an item not selected selects it, so the inspector edits what is resized; a
    // move leaves the selection alone.
    if (m_mode != Mode::move && !c.state.selectedItemIDs().contains(item.id()))
        c.state.selectItem(item.id());
}

void OverlayLanesTrack::move(TrackContext& c, const TrackPointer& pointer)
{
    if (!m_pressing || m_pressed.item.isNull())
        return;
    const auto item = itemByID(c.state, m_pressed.item);
    if (!m_dragging) {
        const bool onEdge = m_pressed.part == OverlayBarPart::leftHandle || m_pressed.part == OverlayBarPart::rightHandle;
        const QPointF travel = pointer.position - pointer.pressedAt;
        const double distance = onEdge ? std::abs(travel.x()) : std::hypot(travel.x(), travel.y());
        if (!item || m_pressed.part == OverlayBarPart::deleteButton ||
            distance < (onEdge ? overlayResizeThreshold : overlayMoveThreshold))
            return;
        beginDrag(c, *item);
    }
    // An item removed during the drag is left alone.
    if (!item || !usableDuration(c.D) || !(c.W > 0))
        return;
    const double dt = c.D * (pointer.position.x() - pointer.pressedAt.x()) / c.W;
    const QUuid id = item->id();
    switch (m_mode) {
    case Mode::move: {
        const double wanted = movedItemStart(m_originalStart, dt, c.D, item->duration());
        // Changes of 5 ms and less are not written.
        const double start = std::abs(item->startTime() - wanted) > 0.005 ? wanted : item->startTime();
        const int lane = movedItemLane(m_originalLane, pointer.position.y() - pointer.pressedAt.y(), laneCountOf(c.state));
        c.state.moveItem(id, start, lane);
        break;
    }
    case Mode::resizeLeft: {
        const auto span = resizedItemLeft(m_resizeOrigin, dt);
        if (!span)
            break;
        if (m_resizeOrigin.isAudio) {
            c.state.resizeItem(id, span->start, span->duration, span->trimStart);
        } else {
            const double start = std::abs(item->startTime() - span->start) > 0.005 ? span->start : item->startTime();
            const double duration = std::abs(item->duration() - span->duration) > 0.005 ? span->duration : item->duration();
            if (start != item->startTime() || duration != item->duration())
                c.state.resizeItem(id, start, duration, std::nullopt);
        }
        break;
    }
    case Mode::resizeRight: {
        ItemResizeOrigin origin = m_resizeOrigin;
        origin.start = item->startTime();
        const ItemSpan span = resizedItemRight(origin, dt, c.D);
        if (std::abs(item->duration() - span.duration) > 0.005)
            c.state.resizeItem(id, item->startTime(), span.duration, std::nullopt);
        break;
    }
    }
}

void OverlayLanesTrack::endDrag(TrackContext& c)
{
    if (m_dragging)
        c.state.endUndoableGesture();
    m_dragging = false;
    m_pressing = false;
}

void OverlayLanesTrack::selectItem(TrackContext& c, const TimelineItem& item, bool ctrl)
{
    selectClickedItem(c.state, item.id(), ctrl);
}

void OverlayLanesTrack::release(TrackContext& c, const TrackPointer& pointer)
{
    if (m_dragging) {
        endDrag(c);
        return;
    }
    m_pressing = false;
    // A click counts where it began and ended on the same thing.
    const Hit now = hitTest(c, pointer.position);
    if (now.button != m_pressed.button || now.item != m_pressed.item)
        return;
    switch (m_pressed.button) {
    case Button::addTrack:
        c.state.addOverlayTrack();
        return;
    case Button::removeTrack:
        c.state.removeOverlayTrack(laneCountOf(c.state) - 1);
        return;
    case Button::none:
        break;
    }
    const auto item = itemByID(c.state, m_pressed.item);
    if (!item)
        return;
    if (m_pressed.part == OverlayBarPart::deleteButton) {
        c.state.deleteItem(item->id());
        if (m_hoveredID == item->id())
            m_hoveredID.reset();
        return;
    }
    selectItem(c, *item, pointer.modifiers.testFlag(Qt::ControlModifier));
}

EditorSelection OverlayLanesTrack::drawnSelected(const TrackContext& c) const
{
    EditorSelection drawn;
    const ItemSelection selection = selectionOf(c.state);
    for (const auto& item : c.state.timelineItems())
        if (item && itemIsSelected(selection, item->id()))
            drawn.push_back({SelectedKind::item, item->id()});
    return drawn;
}

void OverlayLanesTrack::cancel(TrackContext& c)
{
    endDrag(c);
}

void OverlayLanesTrack::hover(TrackContext& c, std::optional<QPointF> position)
{
    const Hit hit = position ? hitTest(c, *position) : Hit{};
    m_hoveredID = hit.item.isNull() ? std::nullopt : std::optional(hit.item);
}

bool OverlayLanesTrack::fillMenu(TrackContext& c, QPointF position, QMenu& menu)
{
    const Hit hit = hitTest(c, position);
    const auto item = hit.item.isNull() ? nullptr : itemByID(c.state, hit.item);
    if (!item)
        return false;
    EditorState* state = &c.state;
    const QUuid id = item->id();
    menu.addAction(item->displayName())->setEnabled(false);
    menu.addSeparator();

    const QSet<QUuid> selected = state->selectedItemIDs();
    if (itemMenuCoversSelection(selected, id)) {
        const QString count = QString::number(selected.size());
        // One undo step for the whole selection; the copies are selected together after it.
        menu.addAction(QMenu::tr("Duplicate (%1)").arg(count), [state, selected] {
            state->beginUndoableGesture();
            std::vector<QUuid> copies;
            for (const QUuid& each : selected) {
                state->duplicateItem(each);
                if (const auto copy = state->selectedItemID(); copy && *copy != each)
                    copies.push_back(*copy);
            }
            state->endUndoableGesture();
            for (std::size_t i = 0; i < copies.size(); ++i) {
                if (i == 0)
                    state->selectItem(copies[i]);
                else
                    state->toggleItemInSelection(copies[i]);
            }
        });
        menu.addAction(QMenu::tr("Delete (%1)").arg(count), [state, selected] {
            state->beginUndoableGesture();
            for (const QUuid& each : selected)
                state->deleteItem(each);
            state->endUndoableGesture();
        });
        return true;
    }

    if (item->type() == TimelineItemType::audioClip) {
        QAction* split = menu.addAction(QMenu::tr("Split at Playhead"), [state, id] { state->splitAudioClip(id); });
        split->setEnabled(canSplitAudioItem(item->startTime(), item->duration(), state->currentTime()));
    }
    menu.addAction(QMenu::tr("Duplicate"), [state, id] { state->duplicateItem(id); });
    QAction* visible = menu.addAction(QMenu::tr("Visible"));
    visible->setCheckable(true);
    visible->setChecked(item->isVisible());
    QObject::connect(visible, &QAction::toggled, &menu, [state, id](bool on) { state->setItemVisible(id, on); });
    menu.addSeparator();
    const int lanes = laneCountOf(*state);
    if (lanes >= 2) {
        QMenu* tracks = menu.addMenu(QMenu::tr("Move to Track"));
        for (int lane = 0; lane < lanes; ++lane) {
            if (lane == item->trackIndex())
                continue;
            tracks->addAction(overlayLaneLabel(lane), [state, id, lane] {
                if (const auto target = itemByID(*state, id))
                    state->moveItem(id, target->startTime(), lane);
            });
        }
        menu.addSeparator();
    }
    menu.addAction(QMenu::tr("Delete"), [state, id] { state->deleteItem(id); });
    return true;
}

bool OverlayLanesTrack::dropFiles(EditorState& state, const TimelineViewState& view, const std::vector<QUrl>& urls, QPointF at,
                                  std::function<void(const QString& refusals, int placed)> done)
{
    if (urls.empty())
        return false;
    // Time and lane are those of the drop, whatever changes while the files are read.
    const double D = state.editedDuration();
    const double time = overlayDropTime(at.x(), view.availableWidth, state.timelineScale(), D);
    const int lane = overlayDropLane(at.y(), laneCountOf(state));
    std::weak_ptr<EditorState> weak = state.weak_from_this();
    checkMediaFilesInBackground(urls, [weak, time, lane, done = std::move(done)](const MediaFileChecks& checks) {
        auto state = weak.lock();
        if (!state || state->isTornDown())
            return;
        int placed = 0;
        // One drop is one undo step: the library entries and the items it places.
        if (!checks.accepted.empty())
            state->beginUndoableGesture();
        for (const CheckedMediaFile& file : checks.accepted) {
            state->importMediaFiles({file.url});
            switch (file.kind) {
            case MediaLibraryKind::image:
                state->addImageOverlay(file.url, time, lane);
                break;
            case MediaLibraryKind::video:
                state->addVideoOverlay(file.url, time, lane);
                break;
            case MediaLibraryKind::audio:
                state->addAudioClip(file.url, time, lane);
                break;
            }
            ++placed;
        }
        if (!checks.accepted.empty())
            state->endUndoableGesture();
        if (done)
            done(checks.refusalMessage(), placed);
    });
    return true;
}

void OverlayLanesTrack::watch(EditorState& state, std::function<void()> changed)
{
    m_changed = std::move(changed);
    m_watch.clear();
    auto notify = [this] {
        if (m_changed)
            m_changed();
    };
    EditorState* s = &state;
    m_watch += state.timelineItems.observe([this, s, notify] {
        rewatchItems(*s);
        notify();
    });
    m_watch += state.selectedItemID.observe(notify);
    m_watch += state.selectedItemIDs.observe(notify);
    m_watch += state.overlayTrackCount.observe(notify);
    rewatchItems(state);
}

void OverlayLanesTrack::rewatchItems(EditorState& state)
{
    m_itemWatch.clear();
    auto notify = [this] {
        if (m_changed)
            m_changed();
    };
    for (const auto& item : state.timelineItems()) {
        if (!item)
            continue;
        m_itemWatch += item->startTime.observe(notify);
        m_itemWatch += item->duration.observe(notify);
        m_itemWatch += item->trackIndex.observe(notify);
        m_itemWatch += item->label.observe(notify);
        m_itemWatch += item->type.observe(notify);
        m_itemWatch += item->audioClip.observe(notify);
        m_itemWatch += item->annotation.observe(notify);
        m_itemWatch += item->textOverlay.observe(notify);
    }
}

} // namespace kelvara::timeline
