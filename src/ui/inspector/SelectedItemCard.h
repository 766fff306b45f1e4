#pragma once

// A card of an inspector panel that edits the selected timeline item. Its content is made anew
// only when the selected item itself changes (another item, another kind, its payload gone or
// back); edits of the item's fields update the content in place. The content changes the item
// through the model's `updateItem`, and a drag of any of its sliders is one undo step.

#include "ui/common/Card.h"

#include "core/Property.h"
#include "editor/EditorState.h"

#include <functional>
#include <memory>

class QVBoxLayout;

namespace kelvara {

class SelectedItemCard : public Card {
    Q_OBJECT
public:
    // `build` fills the card for an item that `accepts`; the card is hidden while no such item is
    // selected.
    using Accepts = std::function<bool(const TimelineItem&)>;
    using Build = std::function<QWidget*(const std::shared_ptr<TimelineItem>&)>;
    SelectedItemCard(const std::shared_ptr<EditorState>& state, Accepts accepts, Build build, QWidget* parent = nullptr);

    const std::shared_ptr<TimelineItem>& item() const { return m_item; }
    QWidget* content() const { return m_contentWidget; }
    // How many times the content was made (tests: a value edit never remakes it).
    int buildCount() const { return m_builds; }

private:
    void refresh();

    std::weak_ptr<EditorState> m_state;
    Accepts m_accepts;
    Build m_build;
    std::shared_ptr<TimelineItem> m_item;
    QWidget* m_contentWidget = nullptr;
    ConnectionBag m_itemWatch;
    int m_builds = 0;
};

// Changes the item through the model (`EditorState::updateItem`); nothing once the model is gone.
using ItemChange = std::function<void(TimelineItemContents&)>;
std::function<void(const ItemChange&)> itemWriter(const std::weak_ptr<EditorState>& state, QUuid id,
                                                  EditorState::ItemEditStep step = EditorState::ItemEditStep::own);

// Changes the item's `payload`, the one of its kind, through `itemWriter`.
template <typename Data>
std::function<void(const std::function<void(Data&)>&)> payloadWriter(const std::weak_ptr<EditorState>& state, QUuid id,
                                                                      std::optional<Data> TimelineItemContents::*payload)
{
    return [change = itemWriter(state, id), payload](const std::function<void(Data&)>& field) {
        change([&](TimelineItemContents& contents) { field(*(contents.*payload)); });
    };
}

// The selected item's length on the timeline ("Duration", from half a second to `longest`
// seconds, changed through the model) and its "Delete" button (one undo step), added to `column` of the
// item's editor `content`.
void addItemDurationAndDelete(QVBoxLayout* column, QWidget* content, const std::weak_ptr<EditorState>& state,
                              const std::shared_ptr<TimelineItem>& item, double longest);

} // namespace kelvara
