// The one selection of the editor: what every view draws selected and what Delete removes.

#include "editor/EditorSelection.h"
#include "editor/EditorState.h"
#include "editor/ItemSelection.h"

#include <algorithm>

namespace kelvara {

namespace {

template <typename List>
bool holds(const List& list, std::optional<int> index)
{
    return index && *index >= 0 && std::size_t(*index) < list.size();
}

template <typename List>
bool containsID(const List& list, const QUuid& id)
{
    return std::any_of(list.begin(), list.end(), [&id](const auto& entry) { return entry.id == id; });
}

bool itemExists(const EditorState& state, const QUuid& id)
{
    const auto& items = state.timelineItems();
    return std::any_of(items.begin(), items.end(), [&id](const auto& item) { return item && item->id() == id; });
}

} // namespace

DeleteTarget deleteTarget(bool somethingSelected, bool rangeDragged, bool rangeMarked)
{
    if (somethingSelected)
        return DeleteTarget::selection;
    if (rangeDragged)
        return DeleteTarget::draggedRange;
    if (rangeMarked)
        return DeleteTarget::markedRange;
    return DeleteTarget::nothing;
}

EditorSelection EditorState::selection() const
{
    EditorSelection things;
    const QSet<QUuid>& items = selectedItemIDs();
    for (const auto& item : timelineItems())
        if (item && items.contains(item->id()))
            things.push_back({SelectedKind::item, item->id()});
    if (holds(zoomRegions(), selectedZoomIndex()))
        things.push_back({SelectedKind::zoomRegion, zoomRegions()[std::size_t(*selectedZoomIndex())].id});
    if (const auto& id = selectedCameraRegionID(); id && containsID(cameraRegions(), *id))
        things.push_back({SelectedKind::cameraRegion, *id});
    for (std::size_t slot = 0; slot < cameras().size(); ++slot) {
        const CameraTrack& track = cameras()[slot];
        if (holds(track.fullscreenRegions, track.selectedFullscreenIndex))
            things.push_back({SelectedKind::webcamFullscreenRegion,
                              track.fullscreenRegions[std::size_t(*track.selectedFullscreenIndex)].id, int(slot)});
    }
    if (const auto& id = selectedClipID(); id && containsID(videoClips(), *id))
        things.push_back({SelectedKind::clip, *id});
    return things;
}

void EditorState::storeItemSelection(std::optional<QUuid> primary, QSet<QUuid> all)
{
    if (primary)
        all.insert(*primary);
    else if (!all.isEmpty()) {
        // The first of them in the item list, so the edited item does not depend on hashing.
        for (const auto& item : timelineItems())
            if (item && all.contains(item->id())) {
                primary = item->id();
                break;
            }
        if (!primary)
            primary = *all.begin();
    }
    selectedItemIDs = std::move(all);
    selectedItemID = primary;
}

void EditorState::unselectItem(const QUuid& id)
{
    if (!selectedItemIDs().contains(id) && selectedItemID() != id)
        return;
    QSet<QUuid> rest = selectedItemIDs();
    rest.remove(id);
    const auto primary = selectedItemID() == id ? std::nullopt : selectedItemID();
    storeItemSelection(primary, std::move(rest));
}

void EditorState::clearSelectionBut(std::optional<SelectedKind> keep)
{
    if (keep != SelectedKind::item && (selectedItemID() || !selectedItemIDs().isEmpty()))
        storeItemSelection(std::nullopt, {});
    if (keep != SelectedKind::zoomRegion && selectedZoomIndex())
        selectedZoomIndex = std::nullopt;
    if (keep != SelectedKind::cameraRegion && selectedCameraRegionID())
        selectedCameraRegionID = std::nullopt;
    const auto& tracks = cameras();
    if (keep != SelectedKind::webcamFullscreenRegion &&
        std::any_of(tracks.begin(), tracks.end(), [](const CameraTrack& t) { return t.selectedFullscreenIndex.has_value(); }))
        cameras.modify([](std::vector<CameraTrack>& list) {
            for (CameraTrack& track : list)
                track.selectedFullscreenIndex = std::nullopt;
        });
    if (keep != SelectedKind::clip && selectedClipID())
        selectedClipID = std::nullopt;
}

void EditorState::selectItem(QUuid id)
{
    if (!itemExists(*this, id))
        return;
    clearSelectionBut(SelectedKind::item);
    storeItemSelection(id, QSet<QUuid>{id});
}

void EditorState::toggleItemInSelection(QUuid id)
{
    if (!itemExists(*this, id))
        return;
    clearSelectionBut(SelectedKind::item);
    const ItemSelection next = clickedItemSelection({selectedItemID(), selectedItemIDs()}, id, true);
    storeItemSelection(next.primary, next.all);
}

void EditorState::selectZoomRegion(int index)
{
    if (!holds(zoomRegions(), index))
        return;
    clearSelectionBut(SelectedKind::zoomRegion);
    selectedZoomIndex = index;
}

void EditorState::selectCameraRegion(QUuid id)
{
    if (!containsID(cameraRegions(), id))
        return;
    clearSelectionBut(SelectedKind::cameraRegion);
    selectedCameraRegionID = id;
}

void EditorState::selectWebcamFullscreenRegion(int camera, int index)
{
    if (camera < 0 || std::size_t(camera) >= cameras().size() || !holds(cameras()[std::size_t(camera)].fullscreenRegions, index))
        return;
    clearSelectionBut(SelectedKind::webcamFullscreenRegion);
    const auto& tracks = cameras();
    bool changed = false;
    for (std::size_t slot = 0; slot < tracks.size(); ++slot)
        changed = changed || tracks[slot].selectedFullscreenIndex != (int(slot) == camera ? std::optional(index) : std::nullopt);
    if (changed)
        cameras.modify([&](std::vector<CameraTrack>& list) {
            for (std::size_t slot = 0; slot < list.size(); ++slot)
                list[slot].selectedFullscreenIndex = int(slot) == camera ? std::optional(index) : std::nullopt;
        });
}

void EditorState::selectClip(QUuid id)
{
    if (!containsID(videoClips(), id))
        return;
    clearSelectionBut(SelectedKind::clip);
    selectedClipID = id;
}

void EditorState::clearSelection()
{
    clearSelectionBut(std::nullopt);
}

bool EditorState::deleteSelection()
{
    const EditorSelection things = selection();
    if (things.empty())
        return false;
    // The last clip is never deleted: selected alone, it leaves Delete to the ranges.
    if (things.size() == 1 && things.front().kind == SelectedKind::clip && videoClips().size() < 2)
        return false;
    for (const SelectedThing& thing : things) {
        switch (thing.kind) {
        case SelectedKind::item:
            deleteItem(thing.id);
            break;
        case SelectedKind::zoomRegion: {
            const auto& zooms = zoomRegions();
            const auto it = std::find_if(zooms.begin(), zooms.end(), [&](const ZoomRegion& r) { return r.id == thing.id; });
            if (it != zooms.end())
                deleteZoomRegion(int(it - zooms.begin()));
            break;
        }
        case SelectedKind::cameraRegion:
            deleteCameraRegion(thing.id);
            break;
        case SelectedKind::webcamFullscreenRegion:
            removeWebcamFullscreenRegion(thing.camera, thing.id);
            break;
        case SelectedKind::clip:
            deleteVideoClip(thing.id);
            break;
        }
    }
    return true;
}

void EditorState::deleteVideoClip(QUuid id)
{
    if (videoClips().size() < 2 || !containsID(videoClips(), id))
        return;
    pushUndoForEdit();
    rippleEditVideoClips([&] { removeVideoClip(id); });
    if (selectedClipID() == id)
        selectedClipID = std::nullopt;
    scheduleCompositionRebuild();
}

} // namespace kelvara
