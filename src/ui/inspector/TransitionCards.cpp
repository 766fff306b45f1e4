#include "ui/inspector/TransitionCards.h"

#include "core/EnumTable.h"
#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvara {

namespace {

constexpr int kRowSpacing = 8;
constexpr int kSymbolSide = 9;
constexpr int kDeleteSide = 10;

QColor rowText() { return palette::white(0.6); }

} // namespace

EffectRowLook transitionRowLook(const std::optional<TransitionData>& transition)
{
    if (!transition)
        return {QStringLiteral("sparkles"), QCoreApplication::translate("kelvara::TransitionType", "Transition"), {}};
    const std::string_view raw = toRaw(transition->type);
    return {iconName(transition->type), QCoreApplication::translate("kelvara::TransitionType", raw.data()), {}};
}

EffectRowLook speedRampRowLook(const SpeedSegment& segment)
{
    // A speed of exactly 1 counts as slow: only a faster segment gets the hare.
    return {segment.speed > 1 ? QStringLiteral("hare") : QStringLiteral("tortoise"),
            printfFormat("%.2gx", segment.speed), printfFormat("(%.1fs - %.1fs)", segment.startTime, segment.endTime)};
}

QString speedRampsTitle(std::size_t count)
{
    return QCoreApplication::translate("kelvara::SpeedRampsCard", "Speed Ramps (%1)").arg(QString::number(count));
}

EffectListRow::EffectListRow(QUuid id, bool withDetail, const QString& deleteHelp, QWidget* parent)
    : QWidget(parent), m_id(id), m_symbol(new QLabel(this)), m_text(new QLabel(this)), m_delete(new QToolButton(this))
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    m_symbol->setObjectName(QStringLiteral("rowSymbol"));
    m_symbol->setFixedSize(kSymbolSide, kSymbolSide);
    line->addWidget(m_symbol, 0, Qt::AlignVCenter);
    m_text->setObjectName(QStringLiteral("rowText"));
    m_text->setFont(withDetail ? uiFont(10, QFont::Medium, true) : uiFont(10));
    setLabelColour(m_text, rowText());
    line->addWidget(m_text, 0, Qt::AlignVCenter);
    if (withDetail) {
        m_detail = new QLabel(this);
        m_detail->setObjectName(QStringLiteral("rowDetail"));
        m_detail->setFont(uiFont(8, QFont::Normal, true));
        setLabelColour(m_detail, palette::white(0.3));
        line->addWidget(m_detail, 0, Qt::AlignVCenter);
    }
    line->addStretch(1);
    auto* remove = static_cast<QToolButton*>(m_delete);
    remove->setObjectName(QStringLiteral("rowDelete"));
    remove->setAutoRaise(true);
    remove->setToolTip(deleteHelp);
    remove->setIcon(QIcon(symbolPixmap(QStringLiteral("xmark.circle"), QSize(kDeleteSide, kDeleteSide),
                                       palette::destructive(0.6), devicePixelRatioF())));
    remove->setIconSize(QSize(kDeleteSide, kDeleteSide));
    connect(remove, &QToolButton::clicked, this, [this] { emit deleteClicked(m_id); });
    line->addWidget(remove, 0, Qt::AlignVCenter);
}

void EffectListRow::fill(const EffectRowLook& look)
{
    if (look.symbol != m_look.symbol)
        m_symbol->setPixmap(symbolPixmap(look.symbol, QSize(kSymbolSide, kSymbolSide), rowText(), devicePixelRatioF()));
    if (look.text != m_look.text)
        m_text->setText(look.text);
    if (m_detail && look.detail != m_look.detail)
        m_detail->setText(look.detail);
    m_look = look;
}

EffectListCard::EffectListCard(const std::shared_ptr<EditorState>& state, QWidget* parent) : Card(parent), m_state(state)
{
    contentLayout()->setSpacing(kRowSpacing);
}

std::vector<EffectListRow*> EffectListCard::rows() const { return m_rows; }

void EffectListCard::syncRows(const std::vector<Wanted>& wanted)
{
    QVBoxLayout* column = contentLayout();
    std::vector<EffectListRow*> old = std::move(m_rows);
    std::vector<EffectListRow*> next;
    next.reserve(wanted.size());
    for (const Wanted& entry : wanted) {
        // A damaged project may repeat an id: each occurrence takes its own row.
        auto it = std::find_if(old.begin(), old.end(), [&entry](EffectListRow* row) { return row && row->id() == entry.id; });
        EffectListRow* row = nullptr;
        if (it != old.end()) {
            row = std::exchange(*it, nullptr);
        } else {
            row = makeRow(entry.id);
            ++m_made;
        }
        row->fill(entry.look);
        next.push_back(row);
    }
    for (EffectListRow* gone : old) {
        if (!gone)
            continue;
        // The row's own delete button may be the click that is running now.
        column->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    for (std::size_t i = 0; i < next.size(); ++i) {
        const int place = m_fixedLines + static_cast<int>(i);
        if (column->indexOf(next[i]) != place) {
            column->removeWidget(next[i]);
            column->insertWidget(place, next[i]);
        }
    }
    m_rows = std::move(next);
}

TransitionsCard::TransitionsCard(const std::shared_ptr<EditorState>& state, QWidget* parent) : EffectListCard(state, parent)
{
    setObjectName(QStringLiteral("transitionsSection"));
    contentLayout()->addWidget(makeSectionHeader(tr("Transitions"), this));
    auto* hint = makeNote(tr("Transitions come with the project, at its cut points. Delete one here to remove it."), 9, 0.4, this);
    hint->setObjectName(QStringLiteral("transitionsHint"));
    contentLayout()->addWidget(hint);
    m_fixedLines = 2;
    observeWhileAlive(state->cutRegions, this, [this] { refresh(); });
    observeWhileAlive(state->timelineItems, this, [this] { refresh(); });
    refresh();
}

void TransitionsCard::refresh()
{
    auto state = m_state.lock();
    if (!state)
        return;
    // Transitions stay on the timeline without a cut, but the card goes with the last cut.
    setVisible(!state->cutRegions().empty());
    m_itemWatch.clear();
    std::vector<Wanted> wanted;
    for (const auto& item : state->timelineItems()) {
        // An item that turns into or out of a transition joins or leaves the list.
        m_itemWatch += item->type.observe([this] { refresh(); });
        if (item->type() != TimelineItemType::transition)
            continue;
        m_itemWatch += item->transition.observe([this] { refresh(); });
        wanted.push_back({item->id(), transitionRowLook(item->transition())});
    }
    syncRows(wanted);
}

EffectListRow* TransitionsCard::makeRow(QUuid id)
{
    auto* row = new EffectListRow(id, false, tr("Delete Transition"), this);
    row->setObjectName(QStringLiteral("transitionRow"));
    connect(row, &EffectListRow::deleteClicked, this, [weak = m_state](QUuid which) {
        if (auto model = weak.lock())
            model->deleteItem(which);
    });
    return row;
}

SpeedRampsCard::SpeedRampsCard(const std::shared_ptr<EditorState>& state, QWidget* parent)
    : EffectListCard(state, parent), m_header(makeSectionHeader(QString(), this))
{
    setObjectName(QStringLiteral("speedRampsSection"));
    contentLayout()->addWidget(m_header);
    m_fixedLines = 1;
    observeWhileAlive(state->speedSegments, this, [this] { refresh(); });
    refresh();
}

void SpeedRampsCard::refresh()
{
    auto state = m_state.lock();
    if (!state)
        return;
    const auto& segments = state->speedSegments();
    setVisible(!segments.empty());
    m_header->setText(speedRampsTitle(segments.size()));
    std::vector<Wanted> wanted;
    wanted.reserve(segments.size());
    for (const SpeedSegment& segment : segments)
        wanted.push_back({segment.id, speedRampRowLook(segment)});
    syncRows(wanted);
}

EffectListRow* SpeedRampsCard::makeRow(QUuid id)
{
    auto* row = new EffectListRow(id, true, tr("Delete Speed Ramp"), this);
    row->setObjectName(QStringLiteral("speedRampRow"));
    connect(row, &EffectListRow::deleteClicked, this, [weak = m_state](QUuid which) {
        if (auto model = weak.lock())
            model->removeSpeedSegment(which);
    });
    return row;
}

} // namespace kelvara
