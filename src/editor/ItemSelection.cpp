#include "editor/ItemSelection.h"

#include "editor/EditorState.h"

#include <algorithm>

namespace kelvara {

ItemSelection clickedItemSelection(const ItemSelection& current, const QUuid& id, bool ctrl)
{
    if (!ctrl)
        return {id, QSet<QUuid>{id}};
    ItemSelection next = current;
    if (next.all.contains(id)) {
        next.all.remove(id);
        if (next.primary == id)
            next.primary = next.all.isEmpty() ? std::nullopt : std::optional(*next.all.begin());
    } else {
        next.all.insert(id);
        next.primary = id;
    }
    return next;
}

bool itemIsSelected(const ItemSelection& selection, const QUuid& id)
{
    return selection.primary == id || selection.all.contains(id);
}

std::optional<EditorPanel> overlayItemPanel(TimelineItemType type)
{
    switch (type) {
    case TimelineItemType::textOverlay: return EditorPanel::text;
    case TimelineItemType::imageOverlay:
    case TimelineItemType::videoOverlay:
    case TimelineItemType::blurRegion:
    case TimelineItemType::focusRegion: return EditorPanel::effects;
    case TimelineItemType::audioClip: return EditorPanel::audio;
    case TimelineItemType::annotation: return EditorPanel::annotations;
    case TimelineItemType::transition: return std::nullopt;
    }
    return std::nullopt;
}

void selectClickedItem(EditorState& state, const QUuid& id, bool ctrl)
{
    const auto& items = state.timelineItems();
    const auto item = std::find_if(items.begin(), items.end(), [&id](const auto& i) { return i && i->id() == id; });
    if (item == items.end())
        return;
    const TimelineItemType type = (*item)->type();
    if (ctrl)
        state.toggleItemInSelection(id);
    else
        state.selectItem(id);
    if (const auto panel = overlayItemPanel(type); panel && state.activePanel() != *panel)
        state.showPanel(*panel);
}

} // namespace kelvara
