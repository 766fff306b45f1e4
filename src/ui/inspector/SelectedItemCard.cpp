#include "ui/inspector/SelectedItemCard.h"

#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "ui/common/PanelControls.h"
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

void addItemDurationAndDelete(QVBoxLayout* column, QWidget* content, const std::weak_ptr<EditorState>& state,
                              const std::shared_ptr<TimelineItem>& item, double longest)
{
    auto* duration = new SliderGroup(QObject::tr("Duration"), 0.5, longest,
                                     [](double seconds) { return printfFormat("%.1fs", seconds); }, content);
    duration->setObjectName(QStringLiteral("itemDuration"));
    bindProperty(item->duration, duration, [duration](double seconds) { duration->setValue(seconds); });
    std::weak_ptr<TimelineItem> weakItem = item;
    QObject::connect(duration, &SliderGroup::moved, duration, [weakItem](double seconds) {
        if (auto target = weakItem.lock())
            target->duration = seconds;
    });
    column->addWidget(duration);

    auto* remove = new PanelButton(QStringLiteral("trash"), QObject::tr("Delete"), true, content);
    remove->setObjectName(QStringLiteral("deleteItem"));
    std::weak_ptr<EditorState> weakState = state;
    const QUuid id = item->id();
    QObject::connect(remove, &QAbstractButton::clicked, remove, [weakState, id] {
        if (auto model = weakState.lock())
            model->deleteItem(id);
    });
    column->addWidget(remove);
}

} // namespace kelvara
