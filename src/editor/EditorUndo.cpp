// Bounded undo and redo of `EditorState`'s timeline structure.

#include "editor/EditorState.h"
#include "editor/MediaLibraryItem.h"
#include "model/TimelineItemWrite.h"

#include <algorithm>

namespace kelvara {

namespace {

// The file an image, video or audio item plays, given the address `move` answers.
void moveItemMediaURL(TimelineItem& item, const std::function<QUrl(const QUrl&)>& move)
{
    if (auto image = item.imageOverlay()) {
        image->url = move(image->url);
        TimelineItemWrite::set(item.imageOverlay, std::move(image));
    }
    if (auto video = item.videoOverlay()) {
        video->url = move(video->url);
        TimelineItemWrite::set(item.videoOverlay, std::move(video));
    }
    if (auto audio = item.audioClip()) {
        audio->url = move(audio->url);
        TimelineItemWrite::set(item.audioClip, std::move(audio));
    }
}

// A detached deep copy: same id, every field and payload, the lock flag included.
std::shared_ptr<TimelineItem> cloneItem(const TimelineItem& item)
{
    auto copy = std::make_shared<TimelineItem>(item.id(), item.type(), item.startTime(), item.duration(), item.trackIndex());
    TimelineItemWrite::setSilently(copy->isLocked, item.isLocked());
    TimelineItemWrite::setSilently(copy->isVisible, item.isVisible());
    TimelineItemWrite::setSilently(copy->label, item.label());
    TimelineItemWrite::setSilently(copy->textOverlay, item.textOverlay());
    TimelineItemWrite::setSilently(copy->imageOverlay, item.imageOverlay());
    TimelineItemWrite::setSilently(copy->videoOverlay, item.videoOverlay());
    TimelineItemWrite::setSilently(copy->audioClip, item.audioClip());
    TimelineItemWrite::setSilently(copy->blurRegion, item.blurRegion());
    TimelineItemWrite::setSilently(copy->focusRegion, item.focusRegion());
    TimelineItemWrite::setSilently(copy->annotation, item.annotation());
    TimelineItemWrite::setSilently(copy->transition, item.transition());
    return copy;
}

// Writes the snapshot's copy into a live item; equal plain fields stay silent, while payloads, which
// have no equality, are always written.
void restoreItem(TimelineItem& item, const TimelineItem& saved)
{
    TimelineItemWrite::set(item.type, saved.type());
    TimelineItemWrite::set(item.startTime, saved.startTime());
    TimelineItemWrite::set(item.duration, saved.duration());
    TimelineItemWrite::set(item.trackIndex, saved.trackIndex());
    TimelineItemWrite::set(item.isLocked, saved.isLocked());
    TimelineItemWrite::set(item.isVisible, saved.isVisible());
    TimelineItemWrite::set(item.label, saved.label());
    TimelineItemWrite::set(item.textOverlay, saved.textOverlay());
    TimelineItemWrite::set(item.imageOverlay, saved.imageOverlay());
    TimelineItemWrite::set(item.videoOverlay, saved.videoOverlay());
    TimelineItemWrite::set(item.audioClip, saved.audioClip());
    TimelineItemWrite::set(item.blurRegion, saved.blurRegion());
    TimelineItemWrite::set(item.focusRegion, saved.focusRegion());
    TimelineItemWrite::set(item.annotation, saved.annotation());
    TimelineItemWrite::set(item.transition, saved.transition());
}

// The id of the element a selection index names; nothing for no selection or an index off the list.
template <typename List>
std::optional<QUuid> idAt(const List& list, std::optional<int> index)
{
    if (!index || *index < 0 || std::size_t(*index) >= list.size())
        return std::nullopt;
    return list[std::size_t(*index)].id;
}

template <typename List>
std::optional<int> indexOf(const List& list, std::optional<QUuid> id)
{
    if (!id)
        return std::nullopt;
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& element) { return element.id == *id; });
    if (it == list.end())
        return std::nullopt;
    return int(it - list.begin());
}

bool clipsDiffer(const std::vector<VideoClip>& a, const std::vector<VideoClip>& b)
{
    if (a.size() != b.size())
        return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].sourceStartTime != b[i].sourceStartTime ||
            a[i].sourceDuration != b[i].sourceDuration || a[i].isOffline != b[i].isOffline)
            return true;
    }
    return false;
}

} // namespace

EditorState::UndoSnapshot EditorState::makeUndoSnapshot() const
{
    UndoSnapshot snapshot;
    snapshot.cutRegions = cutRegions();
    snapshot.zoomRegions = zoomRegions();
    snapshot.webcamFullscreenRegions = firstCameraSlot().fullscreenRegions;
    if (cameras().size() > 1)
        snapshot.secondaryWebcamFullscreenRegions = cameras()[1].fullscreenRegions;
    for (const auto& item : timelineItems()) {
        TimelineItemSnapshot saved;
        saved.id = item->id();
        saved.type = item->type();
        saved.startTime = item->startTime();
        saved.duration = item->duration();
        saved.trackIndex = item->trackIndex();
        saved.isVisible = item->isVisible();
        saved.label = item->label();
        saved.copy = cloneItem(*item);
        snapshot.timelineItems.push_back(std::move(saved));
    }
    snapshot.overlayTrackCount = overlayTrackCount();
    snapshot.videoClips = videoClips();
    snapshot.speedSegments = speedSegments();
    snapshot.markIn = markIn();
    snapshot.markOut = markOut();
    snapshot.cameraRegions = cameraRegions();
    snapshot.timelineMarkers = timelineMarkers();
    snapshot.mediaLibrary = mediaLibrary();
    snapshot.sourceSystemAudioTrackIndex = sourceSystemAudioTrackIndex();
    snapshot.sourceMicrophoneTrackIndex = sourceMicrophoneTrackIndex();
    return snapshot;
}

void EditorState::pushUndo()
{
    if (m_undoHistory->isRestoring())
        return;
    m_undoHistory->record(makeUndoSnapshot());
    undoHistoryRevision = undoHistoryRevision() + 1;
}

void EditorState::settleItemInHistory(QUuid id, const std::function<void(TimelineItem&)>& settle)
{
    m_undoHistory->forEachSnapshot([&](UndoSnapshot& snapshot) {
        for (auto& saved : snapshot.timelineItems) {
            if (saved.id != id)
                continue;
            auto copy = cloneItem(*saved.copy);
            settle(*copy);
            saved.duration = copy->duration();
            saved.copy = std::move(copy);
        }
    });
}

void EditorState::moveMediaURLs(const std::function<QUrl(const QUrl&)>& move)
{
    auto moveOptional = [&](const std::optional<QUrl>& url) { return url ? std::optional<QUrl>(move(*url)) : url; };
    recordingURL = moveOptional(recordingURL());
    for (std::size_t i = 0; i < cameras().size(); ++i) {
        const auto moved = moveOptional(cameras()[i].url);
        if (moved != cameras()[i].url)
            cameras.modify([&](std::vector<CameraTrack>& tracks) { tracks[i].url = moved; });
    }
    backgroundImageURL.set(moveOptional(backgroundImageURL()));
    const std::size_t clipCount = videoClips().size();
    for (std::size_t i = 0; i < clipCount && i < videoClips().size(); ++i) {
        const QUrl moved = move(videoClips()[i].sourceURL);
        if (moved != videoClips()[i].sourceURL)
            videoClips.modify([&](std::vector<VideoClip>& clips) { clips[i].sourceURL = moved; });
    }
    for (const auto& item : mediaLibrary()) {
        if (item)
            item->url = move(item->url());
    }
    const auto items = timelineItems();
    for (const auto& item : items) {
        if (!item)
            continue;
        moveItemMediaURL(*item, move);
    }
    moveMediaURLsInHistory(move);
}

void EditorState::moveMediaURLsInHistory(const std::function<QUrl(const QUrl&)>& move)
{
    m_undoHistory->forEachSnapshot([&](UndoSnapshot& snapshot) {
        for (auto& clip : snapshot.videoClips)
            clip.sourceURL = move(clip.sourceURL);
        for (auto& saved : snapshot.timelineItems) {
            if (!saved.copy || (!saved.copy->imageOverlay() && !saved.copy->videoOverlay() && !saved.copy->audioClip()))
                continue;
            // The stored copies are shared between steps: change a new copy, never one in place.
            auto copy = cloneItem(*saved.copy);
            moveItemMediaURL(*copy, move);
            saved.copy = std::move(copy);
        }
        // Library entries are shared with the live list; moving one twice is harmless.
        for (const auto& item : snapshot.mediaLibrary) {
            if (item)
                item->url = move(item->url());
        }
    });
}

void EditorState::pushUndoForEdit()
{
    if (!m_undoHistory->isGestureOpen())
        pushUndo();
}

void EditorState::beginUndoableGesture()
{
    pushUndo();
    m_undoHistory->setGestureOpen(true);
}

void EditorState::endUndoableGesture()
{
    m_undoHistory->setGestureOpen(false);
}

const std::vector<UndoSnapshot>& EditorState::undoStack() const
{
    return m_undoHistory->undoSnapshots();
}

const std::vector<UndoSnapshot>& EditorState::redoStack() const
{
    return m_undoHistory->redoSnapshots();
}

bool EditorState::isUndoRedoing() const
{
    return m_undoHistory->isRestoring();
}

void EditorState::setUndoRedoingForTesting(bool restoring)
{
    m_undoHistory->setRestoring(restoring);
}

void EditorState::undo()
{
    auto snapshot = m_undoHistory->stepBack([this] { return makeUndoSnapshot(); });
    if (!snapshot)
        return;
    m_undoHistory->setRestoring(true);
    restoreUndoSnapshot(std::move(*snapshot));
    m_undoHistory->setRestoring(false);
    undoHistoryRevision = undoHistoryRevision() + 1;
}

void EditorState::redo()
{
    auto snapshot = m_undoHistory->stepForward([this] { return makeUndoSnapshot(); });
    if (!snapshot)
        return;
    m_undoHistory->setRestoring(true);
    restoreUndoSnapshot(std::move(*snapshot));
    m_undoHistory->setRestoring(false);
    undoHistoryRevision = undoHistoryRevision() + 1;
}

void EditorState::restoreUndoSnapshot(UndoSnapshot snapshot)
{
    // Selections name regions and items, not places in the lists: each stays on what it names
    // wherever the restored list puts it, and is cleared when that is not there.
    const auto selectedZoom = idAt(zoomRegions(), selectedZoomIndex());
    std::vector<std::optional<QUuid>> selectedFullscreen;
    for (const auto& track : cameras())
        selectedFullscreen.push_back(idAt(track.fullscreenRegions, track.selectedFullscreenIndex));

    cutRegions = snapshot.cutRegions;
    zoomRegions = snapshot.zoomRegions;
    selectedZoomIndex = indexOf(zoomRegions(), selectedZoom);
    cameras.modify([&](std::vector<CameraTrack>& tracks) {
        if (!tracks.empty())
            tracks[0].fullscreenRegions = snapshot.webcamFullscreenRegions;
        if (tracks.size() > 1)
            tracks[1].fullscreenRegions = snapshot.secondaryWebcamFullscreenRegions;
        for (std::size_t slot = 0; slot < tracks.size() && slot < selectedFullscreen.size(); ++slot)
            tracks[slot].selectedFullscreenIndex = indexOf(tracks[slot].fullscreenRegions, selectedFullscreen[slot]);
    });
    overlayTrackCount = int(snapshot.overlayTrackCount);
    cameraRegions = snapshot.cameraRegions;
    if (!indexOf(cameraRegions(), selectedCameraRegionID()))
        selectedCameraRegionID = std::nullopt;

    // Items take the snapshot's list: live objects are kept (views hold them) and updated in place,
    // items deleted since are re-created from their deep copy under the same id, newer ones go.
    std::vector<std::shared_ptr<TimelineItem>> restored;
    restored.reserve(snapshot.timelineItems.size());
    for (const auto& saved : snapshot.timelineItems) {
        const auto& live = timelineItems();
        auto it = std::find_if(live.begin(), live.end(), [&](const auto& item) { return item->id() == saved.id; });
        if (it != live.end()) {
            restoreItem(**it, *saved.copy);
            restored.push_back(*it);
        } else {
            restored.push_back(cloneItem(*saved.copy));
        }
    }
    timelineItems = std::move(restored);
    const auto isRestoredItem = [this](const QUuid& id) {
        const auto& items = timelineItems();
        return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item->id() == id; });
    };
    QSet<QUuid> stillSelected;
    for (const QUuid& id : selectedItemIDs())
        if (isRestoredItem(id))
            stillSelected.insert(id);
    const auto primary = selectedItemID() && isRestoredItem(*selectedItemID()) ? selectedItemID() : std::nullopt;
    storeItemSelection(primary, std::move(stillSelected));
    timelineMarkers = snapshot.timelineMarkers;
    if (mediaLibrary() != snapshot.mediaLibrary)
        mediaLibrary = snapshot.mediaLibrary;

    const bool clipsChanged = clipsDiffer(videoClips(), snapshot.videoClips);
    videoClips = snapshot.videoClips;
    if (const auto& clip = selectedClipID();
        clip && std::none_of(videoClips().begin(), videoClips().end(), [&](const VideoClip& c) { return c.id == *clip; }))
        selectedClipID = std::nullopt;
    speedSegments = snapshot.speedSegments;
    markIn = snapshot.markIn;
    markOut = snapshot.markOut;
    // Track-index changes schedule their own rebuild through their setters.
    sourceSystemAudioTrackIndex = snapshot.sourceSystemAudioTrackIndex;
    sourceMicrophoneTrackIndex = snapshot.sourceMicrophoneTrackIndex;
    if (clipsChanged)
        scheduleCompositionRebuild();

    reanchorPlayhead(sourceTimeOutsideCuts(currentSourceTime()));
}

} // namespace kelvara
