#include "ui/timeline/ClipTrack.h"

// The clip track's pointer: what lies under it, the gestures, and the menu. Painting is in
// ClipTrackPainting.cpp.

#include "editor/EditorState.h"
#include "platform/system/Workspace.h"

#include <QMenu>

#include <algorithm>
#include <cmath>

namespace kelvara::timeline {

namespace {

constexpr double handleWidth = 14;
constexpr double flagHitWidth = 22;
constexpr double flagHitHeight = 44;

bool insideBlockRows(double y, double H)
{
    return std::abs(y - H / 2) <= blockHeight / 2;
}

} // namespace

ClipTrack::FlagPlaces ClipTrack::flagPlaces(const EditorState& state, double D, double W)
{
    FlagPlaces places;
    if (const auto range = state.markedRange()) {
        places.inX = timeToX(range->first, D, W);
        places.outX = timeToX(range->second, D, W);
        return places;
    }
    if (state.markIn())
        places.inX = W * std::clamp(*state.markIn() / D, 0.0, 1.0);
    if (state.markOut())
        places.outX = W * std::clamp(*state.markOut() / D, 0.0, 1.0);
    return places;
}

int ClipTrack::clipIndex(const EditorState& state, const QUuid& id)
{
    const auto& clips = state.videoClips();
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (clips[i].id == id)
            return int(i);
    return -1;
}

ClipTrack::Hit ClipTrack::hitTest(const TrackContext& c, QPointF pos)
{
    if (!usableDuration(c.D) || !(c.W > 0))
        return {HitKind::none, -1};
    const double H = clipTrackHeight;
    const FlagPlaces flags = flagPlaces(c.state, c.D, c.W);
    auto onFlag = [&](std::optional<double> x) {
        return x && std::abs(pos.x() - *x) <= flagHitWidth / 2 && std::abs(pos.y() - H / 2) <= flagHitHeight / 2;
    };
    // The Out flag is drawn above the In flag.
    if (onFlag(flags.outX))
        return {HitKind::outFlag, -1};
    if (onFlag(flags.inX))
        return {HitKind::inFlag, -1};
    if (insideBlockRows(pos.y(), H)) {
        const auto spans = clipEditedSpans(c.state, c.editedAxis());
        for (int i = int(spans.size()) - 1; i >= 0; --i) {
            const auto [x, w] = blockGeometry(spans[std::size_t(i)], c.D, c.W);
            if (pos.x() < x || pos.x() > x + w)
                continue;
            const bool nearLeft = pos.x() <= x + handleWidth;
            const bool nearRight = pos.x() >= x + w - handleWidth;
            if (nearLeft && nearRight)
                return {pos.x() - x < x + w - pos.x() ? HitKind::trimLeft : HitKind::trimRight, i};
            if (nearLeft)
                return {HitKind::trimLeft, i};
            if (nearRight)
                return {HitKind::trimRight, i};
            return {HitKind::block, i};
        }
    }
    return {HitKind::empty, -1};
}

Qt::CursorShape ClipTrack::cursorAt(const TrackContext& c, QPointF position) const
{
    if (m_gesture == Gesture::moving)
        return Qt::ClosedHandCursor;
    if (m_gesture == Gesture::trimming || m_gesture == Gesture::markIn || m_gesture == Gesture::markOut)
        return Qt::SizeHorCursor;
    switch (hitTest(c, position).kind) {
    case HitKind::inFlag:
    case HitKind::outFlag:
    case HitKind::trimLeft:
    case HitKind::trimRight:
        return Qt::SizeHorCursor;
    case HitKind::block:
        return Qt::OpenHandCursor;
    default:
        return Qt::ArrowCursor;
    }
}

void ClipTrack::endSkimming(TrackContext& c)
{
    if (!c.view.isSkimHovering)
        return;
    c.view.isSkimHovering = false;
    if (c.playback.endSkimming)
        c.playback.endSkimming();
}

void ClipTrack::hover(TrackContext& c, std::optional<QPointF> position)
{
    if (m_gesture != Gesture::none)
        return;
    if (position) {
        const Hit hit = hitTest(c, *position);
        c.view.hoveredClipID = hit.clip >= 0 ? std::optional(c.state.videoClips()[std::size_t(hit.clip)].id) : std::nullopt;
    } else {
        c.view.hoveredClipID.reset();
    }
    if (usableDuration(c.D) && c.W > 0 && !c.state.isPlaying()) {
        if (!position) {
            endSkimming(c);
            return;
        }
        const double xs = std::clamp(position->x(), 0.0, c.W);
        c.view.skimIndicatorX = xs;
        if (!c.view.isSkimHovering) {
            c.view.isSkimHovering = true;
            if (c.playback.beginSkimming)
                c.playback.beginSkimming();
        }
        if (c.playback.skim)
            c.playback.skim(c.D * xs / c.W);
        return;
    }
    endSkimming(c);
}

bool ClipTrack::press(TrackContext& c, const TrackPointer& pointer)
{
    endSkimming(c);
    if (!usableDuration(c.D) || !(c.W > 0))
        return false;
    const Hit hit = hitTest(c, pointer.position);
    m_clip = hit.clip;
    m_clipID = hit.clip >= 0 ? c.state.videoClips()[std::size_t(hit.clip)].id : QUuid();
    m_translation = 0;
    m_reorderCandidate.reset();
    switch (hit.kind) {
    case HitKind::inFlag:
        m_gesture = Gesture::markIn;
        dragFlag(c, true, pointer.position.x());
        break;
    case HitKind::outFlag:
        m_gesture = Gesture::markOut;
        dragFlag(c, false, pointer.position.x());
        break;
    case HitKind::trimLeft:
    case HitKind::trimRight:
        m_gesture = Gesture::trimPending;
        m_trim = TrimDrag{};
        m_trim->isLeft = hit.kind == HitKind::trimLeft;
        break;
    case HitKind::block:
        m_gesture = Gesture::movePending;
        break;
    default:
        m_gesture = Gesture::pressing;
        break;
    }
    return true;
}

void ClipTrack::dragFlag(TrackContext& c, bool isIn, double x)
{
    const double px = std::max(std::min(x, c.W), 0.0);
    double t = c.D * px / std::max(1.0, c.W);
    t = snapFlagTime(c.state, t, c.D, c.W);
    if (isIn)
        c.state.dragMarkIn(t);
    else
        c.state.dragMarkOut(t);
}

void ClipTrack::move(TrackContext& c, const TrackPointer& pointer)
{
    const double dx = pointer.position.x() - pointer.pressedAt.x();
    switch (m_gesture) {
    case Gesture::pressing:
        if (std::abs(dx) < 4)
            return;
        m_gesture = Gesture::selecting;
        [[fallthrough]];
    case Gesture::selecting:
        if (!c.view.isSelectingClip)
            c.state.clearSelection();
        c.view.isSelectingClip = true;
        c.view.selection.start = xToTime(pointer.pressedAt.x(), c.D, c.W);
        c.view.selection.end = xToTime(pointer.position.x(), c.D, c.W);
        return;
    case Gesture::markIn:
    case Gesture::markOut:
        dragFlag(c, m_gesture == Gesture::markIn, pointer.position.x());
        return;
    case Gesture::trimPending: {
        if (std::abs(dx) < 1)
            return;
        const bool isLeft = m_trim && m_trim->isLeft;
        m_trim = beginTrim(c.state, c.editedAxis(), clipIndex(c.state, m_clipID), isLeft, c.W);
        if (!m_trim) {
            m_gesture = Gesture::none;
            return;
        }
        // The whole drag is one undo step; the edits inside it record none.
        c.state.beginUndoableGesture();
        c.state.selectClip(m_clipID);
        m_gesture = Gesture::trimming;
        [[fallthrough]];
    }
    case Gesture::trimming: {
        const bool bypass = pointer.modifiers.testFlag(Qt::ShiftModifier);
        const TrimStep step = trimStep(*m_trim, dx, bypass);
        m_trimSnapped = step.snapped;
        m_trimDuration = step.duration;
        c.state.trimVideoClip(m_clipID, step.sourceStart, step.duration);
        return;
    }
    case Gesture::movePending:
        if (std::abs(dx) < 3)
            return;
        m_gesture = Gesture::moving;
        c.state.selectClip(m_clipID);
        [[fallthrough]];
    case Gesture::moving: {
        const int index = clipIndex(c.state, m_clipID);
        const auto spans = clipEditedSpans(c.state, c.editedAxis());
        if (index < 0 || spans.size() < 2) {
            m_reorderCandidate.reset();
            return;
        }
        m_translation = dx;
        const auto [x, w] = blockGeometry(spans[std::size_t(index)], c.D, c.W);
        double p = x + w / 2 + dx;
        p = std::isnan(p) ? 0 : std::max(0.0, std::min(p, c.W));
        const int k = reorderSlot(slotBoundaryXs(spans, c.D, c.W), p, usableDuration(c.D) && c.W > 0);
        m_reorderCandidate = k == index || k == index + 1 ? std::nullopt : std::optional(k);
        return;
    }
    case Gesture::none:
        return;
    }
}

void ClipTrack::release(TrackContext& c, const TrackPointer& pointer)
{
    const Gesture gesture = m_gesture;
    m_gesture = Gesture::none;
    c.view.isSelectingClip = false;
    switch (gesture) {
    case Gesture::movePending:
    case Gesture::trimPending:
        // A click on a block selects its clip and seeks like a click anywhere on the track.
        c.state.selectClip(m_clipID);
        [[fallthrough]];
    case Gesture::pressing:
        c.view.selection = {};
        if (c.playback.seek)
            c.playback.seek(xToTime(pointer.position.x(), c.D, c.W));
        break;
    case Gesture::selecting:
        if (!hasSelection(c.view.selection))
            c.view.selection = {};
        break;
    case Gesture::trimming:
        c.state.endUndoableGesture();
        c.state.scheduleCompositionRebuild();
        m_trim.reset();
        break;
    case Gesture::moving: {
        const int index = clipIndex(c.state, m_clipID);
        const auto spansBefore = clipEditedSpans(c.state, c.editedAxis());
        double visualX = 0;
        if (index >= 0)
            visualX = blockGeometry(spansBefore[std::size_t(index)], c.D, c.W).first + m_translation;
        if (index >= 0 && m_reorderCandidate)
            c.state.moveVideoClip(index, *m_reorderCandidate);
        const int newIndex = clipIndex(c.state, m_clipID);
        const double D = c.editedAxis().editedDuration();
        if (newIndex >= 0) {
            const auto spansAfter = clipEditedSpans(c.state, c.editedAxis());
            m_settlingID = m_clipID;
            m_settleFrom = visualX - blockGeometry(spansAfter[std::size_t(newIndex)], D, c.W).first;
            m_settleClock.start();
        }
        m_translation = 0;
        m_reorderCandidate.reset();
        break;
    }
    case Gesture::markIn:
    case Gesture::markOut:
    case Gesture::none:
        break;
    }
}

void ClipTrack::cancel(TrackContext& c)
{
    if (m_gesture == Gesture::trimming) {
        c.state.endUndoableGesture();
        c.state.scheduleCompositionRebuild();
    }
    m_gesture = Gesture::none;
    m_trim.reset();
    m_translation = 0;
    m_reorderCandidate.reset();
    c.view.isSelectingClip = false;
}

bool ClipTrack::isSettling() const
{
    return !m_settlingID.isNull() && m_settleClock.isValid() && m_settleClock.elapsed() < 900;
}

void ClipTrack::settleStep()
{
    if (!isSettling())
        m_settlingID = QUuid();
}

void ClipTrack::doubleClick(TrackContext& c, const TrackPointer& pointer)
{
    const Hit hit = hitTest(c, pointer.position);
    const auto mark = hit.kind == HitKind::inFlag ? c.state.markIn() : hit.kind == HitKind::outFlag ? c.state.markOut() : std::nullopt;
    if (mark && c.playback.seek)
        c.playback.seek(*mark);
}

EditorSelection ClipTrack::drawnSelected(const TrackContext& c) const
{
    EditorSelection drawn;
    for (const VideoClip& clip : c.state.videoClips())
        if (isDrawnSelected(c, clip))
            drawn.push_back({SelectedKind::clip, clip.id});
    return drawn;
}

bool ClipTrack::fillMenu(TrackContext& c, QPointF position, QMenu& menu)
{
    if (!usableDuration(c.D) || !(c.W > 0))
        return false;
    EditorState* state = &c.state;
    const TimelinePlayback playback = c.playback;
    const Hit hit = hitTest(c, position);

    if (hit.kind == HitKind::inFlag || hit.kind == HitKind::outFlag) {
        const bool isIn = hit.kind == HitKind::inFlag;
        const auto mark = isIn ? state->markIn() : state->markOut();
        menu.addAction(isIn ? QMenu::tr("Seek to In") : QMenu::tr("Seek to Out"), [playback, mark] {
            if (mark && playback.seek)
                playback.seek(*mark);
        });
        menu.addAction(isIn ? QMenu::tr("Clear In Point") : QMenu::tr("Clear Out Point"), [state, isIn] {
            if (isIn)
                state->clearMarkIn();
            else
                state->clearMarkOut();
        });
        if (state->markedRange()) {
            menu.addSeparator();
            menu.addAction(QMenu::tr("Clear Both Marks"), [state] { state->clearMarks(); });
            menu.addAction(QMenu::tr("Cut I\u2013O"), [state] { state->cutMarkedRange(); });
        }
        return true;
    }

    if (insideBlockRows(position.y(), clipTrackHeight)) {
        for (const auto& segment : state->speedSegments()) {
            const double xs = timeToX(c.editedTime(segment.startTime), c.D, c.W);
            const double xe = timeToX(c.editedTime(segment.endTime), c.D, c.W);
            const double w = xe - xs <= 4 ? 4 : xe - xs;
            if (position.x() < xs || position.x() > xs + w)
                continue;
            const QUuid id = segment.id;
            menu.addAction(QMenu::tr("Speed %1").arg(formatSpeed(segment.speed)))->setEnabled(false);
            menu.addSeparator();
            QMenu* choices = menu.addMenu(QMenu::tr("Change speed"));
            for (const double v : {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0}) {
                choices->addAction(formatSpeed(v), [state, id, v] {
                    state->setSpeedSegmentSpeed(id, v);
                    // The preview plays the edit's speeds from its composition.
                    state->scheduleCompositionRebuild();
                });
            }
            menu.addSeparator();
            menu.addAction(QMenu::tr("Remove speed ramp"), [state, id] {
                state->removeSpeedSegment(id);
                state->scheduleCompositionRebuild();
            });
            return true;
        }
    }

    if (hit.clip < 0)
        return false;
    const VideoClip clip = state->videoClips()[std::size_t(hit.clip)];
    menu.addAction(clip.label)->setEnabled(false);
    menu.addAction(formatClipDuration(clipEditedLength(*state, c.editedAxis(), hit.clip)))->setEnabled(false);
    menu.addSeparator();
    QAction* split = menu.addAction(QMenu::tr("Split at Playhead"), [state] { state->splitAtPlayhead(); });
    split->setEnabled(canSplitClipAtPlayhead(*state, hit.clip));
    QAction* remove = menu.addAction(QMenu::tr("Delete Clip"), [state, id = clip.id] { state->deleteVideoClip(id); });
    remove->setEnabled(state->videoClips().size() >= 2);
    menu.addSeparator();
    const QUrl source = clip.sourceURL;
    menu.addAction(QMenu::tr("Show in Files"), [source] {
        if (source.isLocalFile())
            revealInFileManager(source.toLocalFile());
    });
    return true;
}

} // namespace kelvara::timeline
