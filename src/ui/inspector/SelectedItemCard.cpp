#include "ui/inspector/SelectedItemCard.h"

#include "editor/EditorState.h"
#include "ui/common/PropertyBinding.h"

#include <QVBoxLayout>

namespace kelvara {

SelectedItemCard::SelectedItemCard(const std::shared_ptr<EditorState>& state, Accepts accepts, Build build, QWidget* parent)
    : Card(parent), m_state(state), m_accepts(std::move(accepts)), m_build(std::move(build))
{
    observeWhileAlive(state->selectedItemID, this, [this] { refresh(); });
    observeWhileAlive(state->timelineItems, this, [this] { refresh(); });
    hide();
    refresh();
}

void SelectedItemCard::refresh()
{
    auto state = m_state.lock();
    std::shared_ptr<TimelineItem> selected = state ? state->selectedItem() : nullptr;
    if (selected && !m_accepts(*selected))
        selected = nullptr;
    if (selected == m_item)
        return;
    m_item = selected;
    m_itemWatch.clear();
    if (m_contentWidget) {
        // The old content may be running the very click that changed the selection.
        m_contentWidget->hide();
        contentLayout()->removeWidget(m_contentWidget);
        m_contentWidget->deleteLater();
        m_contentWidget = nullptr;
    }
    if (!m_item) {
        hide();
        return;
    }
    // A change of kind or a payload that goes or comes back decides again.
    auto again = [this] { refresh(); };
    m_itemWatch += m_item->type.observe(again);
    m_itemWatch += m_item->textOverlay.observe(again);
    m_itemWatch += m_item->imageOverlay.observe(again);
    m_itemWatch += m_item->videoOverlay.observe(again);
    m_itemWatch += m_item->audioClip.observe(again);
    m_itemWatch += m_item->blurRegion.observe(again);
    m_itemWatch += m_item->focusRegion.observe(again);
    m_itemWatch += m_item->annotation.observe(again);
    m_itemWatch += m_item->transition.observe(again);
    m_contentWidget = m_build(m_item);
    ++m_builds;
    contentLayout()->addWidget(m_contentWidget);
    show();
}

} // namespace kelvara
