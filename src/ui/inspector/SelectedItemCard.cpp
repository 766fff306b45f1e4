#include "ui/inspector/SelectedItemCard.h"

#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"

#include <QAbstractSlider>
#include <QVBoxLayout>

#include <utility>

namespace kelvara {

namespace {

// Holds the model's undo gesture open from a slider's first move under the hand to its release, so
// a drag is one step and a press that moves nothing none; a slider that goes mid-drag (the selection
// changed under it) closes it. The move is told before the value it brings.
class DragStep : public QObject {
public:
    DragStep(QAbstractSlider* slider, std::weak_ptr<EditorState> state) : QObject(slider), m_state(std::move(state))
    {
        connect(slider, &QAbstractSlider::sliderMoved, this, [this] {
            auto model = m_state.lock();
            if (model && !m_open) {
                m_open = true;
                model->beginUndoableGesture();
            }
        });
        connect(slider, &QAbstractSlider::sliderReleased, this, [this] { close(); });
    }
    ~DragStep() override { close(); }

private:
    void close()
    {
        if (!std::exchange(m_open, false))
            return;
        if (auto model = m_state.lock())
            model->endUndoableGesture();
    }

    std::weak_ptr<EditorState> m_state;
    bool m_open = false;
};

} // namespace

std::function<void(const ItemChange&)> itemWriter(const std::weak_ptr<EditorState>& state, QUuid id,
                                                  EditorState::ItemEditStep step)
{
    return [state, id, step](const ItemChange& change) {
        if (auto model = state.lock())
            model->updateItem(id, change, step);
    };
}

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
    for (auto* slider : m_contentWidget->findChildren<QAbstractSlider*>())
        new DragStep(slider, m_state);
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
    std::weak_ptr<EditorState> weakState = state;
    const QUuid id = item->id();
    std::weak_ptr<TimelineItem> weakItem = item;
    QObject::connect(duration, &SliderGroup::moved, duration, [weakState, weakItem, id](double seconds) {
        auto model = weakState.lock();
        auto target = weakItem.lock();
        if (model && target)
            model->resizeItem(id, target->startTime(), seconds, std::nullopt);
    });
    column->addWidget(duration);

    auto* remove = new PanelButton(QStringLiteral("trash"), QObject::tr("Delete"), true, content);
    remove->setObjectName(QStringLiteral("deleteItem"));
    QObject::connect(remove, &QAbstractButton::clicked, remove, [weakState, id] {
        if (auto model = weakState.lock())
            model->deleteItem(id);
    });
    column->addWidget(remove);
}

} // namespace kelvara
