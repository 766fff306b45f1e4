// Edits the timeline's overlay lanes and webcam full-screen track make: moving and resizing one
// item, its visibility, adding a lane, and the first camera slot's full-screen moments.

#include "editor/EditorState.h"

#include "core/Identifiers.h"
#include "model/TimelineItemWrite.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

std::shared_ptr<TimelineItem> findItem(const EditorState& state, const QUuid& id)
{
    for (const auto& item : state.timelineItems())
        if (item && item->id() == id)
            return item;
    return nullptr;
}

// Calls `use(itemPayload, contentsPayload)` with the payload of the item's kind; false for a kind
// without one.
template <typename Use>
bool withOwnPayload(TimelineItem& item, TimelineItemContents& contents, Use&& use)
{
    switch (item.type()) {
    case TimelineItemType::textOverlay:
        return use(item.textOverlay, contents.textOverlay);
    case TimelineItemType::imageOverlay:
        return use(item.imageOverlay, contents.imageOverlay);
    case TimelineItemType::videoOverlay:
        return use(item.videoOverlay, contents.videoOverlay);
    case TimelineItemType::audioClip:
        return use(item.audioClip, contents.audioClip);
    case TimelineItemType::blurRegion:
        return use(item.blurRegion, contents.blurRegion);
    case TimelineItemType::focusRegion:
        return use(item.focusRegion, contents.focusRegion);
    case TimelineItemType::annotation:
        return use(item.annotation, contents.annotation);
    case TimelineItemType::transition:
        return use(item.transition, contents.transition);
    }
    return false;
}

// The words typed into an item of this kind: a text's text, a callout's.
QString typedText(const TimelineItemContents& contents, TimelineItemType type)
{
    if (type == TimelineItemType::textOverlay && contents.textOverlay)
        return contents.textOverlay->text;
    if (type == TimelineItemType::annotation && contents.annotation)
        return contents.annotation->calloutText;
    return {};
}

// A word begins where the text before ended between words and now ends in one.
bool beginsWord(const QString& before, const QString& after)
{
    return (before.isEmpty() || before.back().isSpace()) && !after.isEmpty() && !after.back().isSpace();
}

bool validIndex(const std::vector<WebcamFullscreenRegion>& list, int index)
{
    return index >= 0 && std::size_t(index) < list.size();
}

} // namespace

void EditorState::moveItem(QUuid id, double start, int track)
{
    const auto item = findItem(*this, id);
    if (!item || !std::isfinite(start))
        return;
    if (item->startTime() == start && item->trackIndex() == track)
        return;
    pushUndoForEdit();
    TimelineItemWrite::set(item->startTime, start);
    TimelineItemWrite::set(item->trackIndex, track);
}

void EditorState::resizeItem(QUuid id, double start, double duration, std::optional<double> trimStart)
{
    const auto item = findItem(*this, id);
    if (!item || !std::isfinite(start) || !std::isfinite(duration) || duration <= 0)
        return;
    pushUndoForEdit();
    TimelineItemWrite::set(item->startTime, start);
    TimelineItemWrite::set(item->duration, duration);
    if (trimStart && item->audioClip())
        TimelineItemWrite::modify(item->audioClip,
                                  [&](std::optional<AudioClipData>& audio) { audio->trimStart = std::max(*trimStart, 0.0); });
    // The item's player follows its new start and trim at once.
    if (item->type() == TimelineItemType::audioClip)
        syncAudioClipPlayers(currentSourceTime(), true, true);
}

void EditorState::setItemVisible(QUuid id, bool visible)
{
    const auto item = findItem(*this, id);
    if (!item || item->isVisible() == visible)
        return;
    pushUndoForEdit();
    TimelineItemWrite::set(item->isVisible, visible);
}

void EditorState::updateItem(QUuid id, const std::function<void(TimelineItemContents&)>& change, ItemEditStep step)
{
    const auto item = findItem(*this, id);
    if (!item)
        return;
    const TimelineItemContents before = item->contents();
    TimelineItemContents after = before;
    bool present = withOwnPayload(*item, after, [](auto&, auto& payload) { return payload.has_value(); });
    if (!present)
        return;
    change(after);
    present = withOwnPayload(*item, after, [](auto&, auto& payload) { return payload.has_value(); });
    if (!present)
        return;
    const TimelineItemType type = item->type();
    const bool continuesTyping = step == ItemEditStep::typing && m_typingStep && m_typingStep->item == id &&
                                 m_typingStep->revision == undoHistoryRevision() &&
                                 !beginsWord(typedText(before, type), typedText(after, type));
    if (!continuesTyping)
        pushUndoForEdit();
    m_typingStep = step == ItemEditStep::typing ? std::optional(TypingStep{id, undoHistoryRevision()}) : std::nullopt;
    // A sounding clip takes its new volume and mute at once.
    const bool heard = type == TimelineItemType::audioClip && (before.audioClip->volume != after.audioClip->volume ||
                                                               before.audioClip->isMuted != after.audioClip->isMuted);
    TimelineItemWrite::set(item->label, std::move(after.label));
    withOwnPayload(*item, after, [](auto& property, auto& payload) {
        TimelineItemWrite::set(property, std::move(payload));
        return true;
    });
    if (heard)
        syncAudioClipPlayers(currentSourceTime(), false, true);
}

void EditorState::addOverlayTrack()
{
    pushUndoForEdit();
    overlayTrackCount = std::max(overlayTrackCount(), 1) + 1;
}

void EditorState::appendTimelineItems(std::vector<std::shared_ptr<TimelineItem>> items)
{
    if (items.empty())
        return;
    pushUndoForEdit();
    timelineItems.modify([&](auto& list) { list.insert(list.end(), items.begin(), items.end()); });
}

void EditorState::addWebcamFullscreenAtPlayhead(double length)
{
    if (cameras().empty())
        return;
    const double t = sourceTimeFromEdited(currentTime());
    const double end = std::min(t + length, duration());
    const double span = end - t;
    if (!(span > 0.1))
        return;
    pushUndoForEdit();
    const double r = std::min(span * 0.5, 0.5);
    WebcamFullscreenRegion region;
    region.id = newUuid();
    region.startTime = t;
    region.expandTime = t + r;
    region.collapseTime = end - r;
    region.endTime = end;
    cameras.modify([&](std::vector<CameraTrack>& tracks) {
        CameraTrack& track = tracks[0];
        // The selection stays on the moment it named, wherever the sort puts it.
        const auto selected = track.selectedFullscreenIndex;
        const std::optional<QUuid> selectedID =
            selected && validIndex(track.fullscreenRegions, *selected)
                ? std::optional(track.fullscreenRegions[std::size_t(*selected)].id)
                : std::nullopt;
        track.fullscreenRegions.push_back(region);
        std::stable_sort(track.fullscreenRegions.begin(), track.fullscreenRegions.end(),
                         [](const WebcamFullscreenRegion& a, const WebcamFullscreenRegion& b) { return a.startTime < b.startTime; });
        if (selectedID) {
            const auto it = std::find_if(track.fullscreenRegions.begin(), track.fullscreenRegions.end(),
                                         [&](const WebcamFullscreenRegion& m) { return m.id == *selectedID; });
            track.selectedFullscreenIndex = int(it - track.fullscreenRegions.begin());
        }
    });
}

void EditorState::moveWebcamFullscreenRegion(int index, double start)
{
    if (!validIndex(webcamFullscreenRegions(), index) || !std::isfinite(start))
        return;
    WebcamFullscreenRegion m = webcamFullscreenRegions()[std::size_t(index)];
    const double length = m.endTime - m.startTime;
    // The lower bound last: a moment longer than the recording sits at 0.
    const double s = std::max(std::min(start, duration() - length), 0.0);
    if (s == m.startTime)
        return;
    pushUndoForEdit();
    m.expandTime = s + (m.expandTime - m.startTime);
    m.collapseTime = s + (m.collapseTime - m.startTime);
    m.endTime = s + length;
    m.startTime = s;
    cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions[std::size_t(index)] = m; });
}

void EditorState::resizeWebcamFullscreenRegion(int index, std::optional<double> start, std::optional<double> end)
{
    if (!validIndex(webcamFullscreenRegions(), index))
        return;
    WebcamFullscreenRegion m = webcamFullscreenRegions()[std::size_t(index)];
    const double s = std::max(start.value_or(m.startTime), 0.0);
    const double e = std::min(end.value_or(m.endTime), duration());
    if (!std::isfinite(s) || !std::isfinite(e) || e - s <= 0.2)
        return;
    pushUndoForEdit();
    // Both phases keep their share of the moment.
    const double k = (e - s) / std::max(m.endTime - m.startTime, 0.0001);
    const double expand = s + (m.expandTime - m.startTime) * k;
    const double collapse = e - (m.endTime - m.collapseTime) * k;
    m.startTime = s;
    m.expandTime = expand;
    m.collapseTime = collapse;
    m.endTime = e;
    cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions[std::size_t(index)] = m; });
}

void EditorState::deleteAllWebcamFullscreenRegions()
{
    if (cameras().empty() || webcamFullscreenRegions().empty())
        return;
    pushUndoForEdit();
    cameras.modify([](std::vector<CameraTrack>& tracks) {
        tracks[0].fullscreenRegions.clear();
        tracks[0].selectedFullscreenIndex = std::nullopt;
    });
}

} // namespace kelvara
