#pragma once

// The one rule of selecting an overlay item by a click, wherever the click lands (its bar on the
// timeline, its box on the preview): the item becomes the selection (Ctrl toggles it among the
// items selected together), whatever else was selected is not any more, and the inspector turns to
// the item's panel.

#include "model/EditorLookEnums.h"
#include "model/TimelineItemType.h"

#include <QSet>
#include <QUuid>

#include <optional>

namespace kelvara {

class EditorState;

struct ItemSelection {
    std::optional<QUuid> primary;
    QSet<QUuid> all;
    bool operator==(const ItemSelection&) const = default;
};
// A click on item `id`: Ctrl toggles it in the multi-selection, a plain click selects it alone.
ItemSelection clickedItemSelection(const ItemSelection& current, const QUuid& id, bool ctrl);
bool itemIsSelected(const ItemSelection& selection, const QUuid& id);
// The inspector panel that edits an item of this type; none for transitions.
std::optional<EditorPanel> overlayItemPanel(TimelineItemType type);

// Applies a click on item `id` to the editor's selection and panel. Nothing for an unknown id.
void selectClickedItem(EditorState& state, const QUuid& id, bool ctrl);

} // namespace kelvara
