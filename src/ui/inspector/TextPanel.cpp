#include "ui/inspector/TextPanel.h"

#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "ui/common/ColorWell.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/ValueText.h"
#include "ui/inspector/SelectedItemCard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace kelvara {

namespace {

struct WeightChoice {
    const char* stored;
    const char* shown;
};
constexpr WeightChoice kWeights[] = {
    {"regular", QT_TRANSLATE_NOOP("TextPanel", "Regular")}, {"medium", QT_TRANSLATE_NOOP("TextPanel", "Medium")},
    {"semibold", QT_TRANSLATE_NOOP("TextPanel", "Semibold")}, {"bold", QT_TRANSLATE_NOOP("TextPanel", "Bold")},
    {"heavy", QT_TRANSLATE_NOOP("TextPanel", "Heavy")},
};

QString oneDecimalSeconds(double seconds)
{
    return printfFormat("%.1fs", seconds);
}

template <typename E>
QComboBox* enumCombo(QWidget* parent, int width)
{
    auto* combo = new QComboBox(parent);
    combo->setFixedWidth(width);
    for (const auto& entry : EnumTable<E>::entries)
        combo->addItem(QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size())), static_cast<int>(entry.value));
    return combo;
}

// Label at the left in white 50 %, the control at the right.
QWidget* controlRow(const QString& label, QWidget* control, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(label, row);
    caption->setFont(uiFont(10));
    setLabelColour(caption, palette::labelText());
    line->addWidget(caption);
    line->addStretch(1);
    control->setParent(row);
    line->addWidget(control);
    return row;
}

// One text item in the list: painted, with the selection's accent plate.
class TextItemRow : public QWidget {
public:
    TextItemRow(std::shared_ptr<TimelineItem> item, std::function<void()> tapped, QWidget* parent)
        : QWidget(parent), m_item(std::move(item)), m_tapped(std::move(tapped))
    {
        setFixedHeight(22);
        setCursor(Qt::PointingHandCursor);
        const auto& payload = m_item->textOverlay();
        m_text = payload ? payload->text : tr("Text");
        // Labelled, so the start is not taken for the item's length.
        m_start = tr("at %1").arg(oneDecimalSeconds(m_item->startTime()));
        setToolTip(tr("Starts at %1 and lasts %2").arg(oneDecimalSeconds(m_item->startTime()), oneDecimalSeconds(m_item->duration())));
        setAccessibleName(m_text);
        setAccessibleDescription(toolTip());
    }
    QString startLabel() const { return m_start; }
    const QUuid& id() const { return m_item->id(); }
    void setSelected(bool selected)
    {
        if (m_selected != selected) {
            m_selected = selected;
            update();
        }
    }
    bool isSelected() const { return m_selected; }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_selected) {
            QColor plate = palette::accent();
            plate.setAlphaF(0.15f);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 4, 4);
            p.fillPath(shape, plate);
        }
        const QRect inner = rect().adjusted(6, 3, -6, -3);
        paintSymbol(p, QRectF(inner.left(), inner.top(), 10, inner.height()), QStringLiteral("textformat"), 9, palette::white(0.4));
        p.setFont(uiFont(8, QFont::Normal, true));
        const int startWidth = p.fontMetrics().horizontalAdvance(m_start);
        p.setPen(palette::white(0.3));
        p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, m_start);
        p.setFont(uiFont(10));
        p.setPen(palette::white(0.7));
        const QRect textRect = inner.adjusted(16, 0, -(startWidth + 8), 0);
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(m_text, Qt::ElideRight, textRect.width()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_tapped();
    }

private:
    std::shared_ptr<TimelineItem> m_item;
    std::function<void()> m_tapped;
    QString m_text;
    QString m_start;
    bool m_selected = false;
};

} // namespace

TextPanel::TextPanel(const std::shared_ptr<EditorState>& state, std::function<void(double)> seek, QWidget* parent)
    : QWidget(parent), m_state(state), m_seek(std::move(seek)),
      m_editorCard(new SelectedItemCard(
          state,
          [](const TimelineItem& item) { return item.type() == TimelineItemType::textOverlay && item.textOverlay().has_value(); },
          [this](const std::shared_ptr<TimelineItem>& item) { return buildEditor(item); }, this)),
      m_listCard(new Card(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* addCard = new Card(this);
    auto* add = new PanelButton(QStringLiteral("plus.circle.fill"), tr("Add Text Overlay"), false, addCard);
    add->setObjectName(QStringLiteral("addTextOverlay"));
    std::weak_ptr<EditorState> weak = state;
    connect(add, &QAbstractButton::clicked, this, [weak] {
        if (auto model = weak.lock())
            model->addTextOverlay();
    });
    addCard->contentLayout()->addWidget(add);
    column->addWidget(addCard);

    m_editorCard->setObjectName(QStringLiteral("textItemEditor"));
    m_editorCard->contentLayout()->setSpacing(10);
    column->addWidget(m_editorCard);
    m_listCard->setObjectName(QStringLiteral("textItemList"));
    m_listCard->contentLayout()->setSpacing(0);
    column->addWidget(m_listCard);

    observeWhileAlive(state->timelineItems, this, [this] { rebuildList(); });
    observeWhileAlive(state->selectedItemID, this, [this] { markSelectedRow(); });
    rebuildList();
}

QWidget* TextPanel::buildEditor(const std::shared_ptr<TimelineItem>& item)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("textEditor"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeSectionHeader(tr("Edit Text"), content));

    auto* text = new QLineEdit(content);
    text->setObjectName(QStringLiteral("textField"));
    text->setPlaceholderText(tr("Text"));
    text->setFont(uiFont(11));
    column->addWidget(text);
    auto* fontSize = new SliderGroup(tr("Font Size"), 12, 120, valueText::points, content);
    fontSize->setObjectName(QStringLiteral("fontSize"));
    column->addWidget(fontSize);
    auto* weight = new QComboBox;
    weight->setObjectName(QStringLiteral("fontWeight"));
    weight->setFixedWidth(110);
    for (const auto& choice : kWeights)
        weight->addItem(tr(choice.shown), QString::fromLatin1(choice.stored));
    column->addWidget(controlRow(tr("Weight"), weight, content));
    auto* colour = new ColorWell;
    colour->setObjectName(QStringLiteral("textColor"));
    column->addWidget(controlRow(tr("Color"), colour, content));
    auto* background = new Switch;
    background->setObjectName(QStringLiteral("background"));
    column->addWidget(controlRow(tr("Background"), background, content));
    auto* backgroundOpacity = new SliderGroup(tr("BG Opacity"), 0.1, 1, valueText::percent, content);
    backgroundOpacity->setObjectName(QStringLiteral("backgroundOpacity"));
    column->addWidget(backgroundOpacity);
    auto* position = enumCombo<OverlayPosition>(nullptr, 130);
    position->setObjectName(QStringLiteral("position"));
    column->addWidget(controlRow(tr("Position"), position, content));
    auto* shadow = new Switch;
    shadow->setObjectName(QStringLiteral("shadow"));
    column->addWidget(controlRow(tr("Shadow"), shadow, content));
    auto* outline = new Switch;
    outline->setObjectName(QStringLiteral("outline"));
    column->addWidget(controlRow(tr("Outline"), outline, content));
    auto* animation = enumCombo<OverlayAnimation>(nullptr, 110);
    animation->setObjectName(QStringLiteral("animationIn"));
    column->addWidget(controlRow(tr("Animate In"), animation, content));
    addItemDurationAndDelete(column, content, m_state, item, 30);

    bindProperty(item->textOverlay, content, [=](const std::optional<TextOverlayData>& data) {
        if (!data)
            return;
        const QSignalBlocker b1(text), b2(weight), b3(background), b4(position), b5(shadow), b6(outline), b7(animation);
        // An equal text is left alone, so typing keeps the cursor where it is.
        if (text->text() != data->text)
            text->setText(data->text);
        fontSize->setValue(data->fontSize);
        weight->setCurrentIndex(weight->findData(data->fontWeight));
        colour->setColor(data->textColor);
        background->setChecked(data->backgroundColor.has_value());
        backgroundOpacity->setVisible(data->backgroundColor.has_value());
        backgroundOpacity->setValue(data->backgroundOpacity);
        position->setCurrentIndex(position->findData(static_cast<int>(data->position)));
        shadow->setChecked(data->shadowEnabled);
        outline->setChecked(data->outlineEnabled);
        animation->setCurrentIndex(animation->findData(static_cast<int>(data->animationIn)));
    });

    const auto write = payloadWriter(m_state, item->id(), &TimelineItemContents::textOverlay);
    // A typed word is one undo step.
    const auto type = itemWriter(m_state, item->id(), EditorState::ItemEditStep::typing);
    connect(text, &QLineEdit::textEdited, content, [type](const QString& value) {
        type([&](TimelineItemContents& contents) { contents.textOverlay->text = value; });
    });
    connect(fontSize, &SliderGroup::moved, content, [write](double v) { write([v](auto& d) { d.fontSize = v; }); });
    connect(weight, &QComboBox::activated, content, [write, weight](int index) {
        const QString stored = weight->itemData(index).toString();
        write([&](auto& d) { d.fontWeight = stored; });
    });
    connect(colour, &ColorWell::colorPicked, content, [write](const QColor& c) { write([&](auto& d) { d.textColor = c; }); });
    connect(background, &QAbstractButton::toggled, content, [write](bool on) {
        write([on](auto& d) {
            if (on)
                d.backgroundColor = QColor::fromRgbF(0, 0, 0, 0.6f);
            else
                d.backgroundColor.reset();
        });
    });
    connect(backgroundOpacity, &SliderGroup::moved, content,
            [write](double v) { write([v](auto& d) { d.backgroundOpacity = v; }); });
    connect(position, &QComboBox::activated, content, [write, position](int index) {
        const auto chosen = static_cast<OverlayPosition>(position->itemData(index).toInt());
        write([chosen](auto& d) { d.position = chosen; });
    });
    connect(shadow, &QAbstractButton::toggled, content, [write](bool on) { write([on](auto& d) { d.shadowEnabled = on; }); });
    connect(outline, &QAbstractButton::toggled, content, [write](bool on) { write([on](auto& d) { d.outlineEnabled = on; }); });
    connect(animation, &QComboBox::activated, content, [write, animation](int index) {
        const auto chosen = static_cast<OverlayAnimation>(animation->itemData(index).toInt());
        write([chosen](auto& d) { d.animationIn = chosen; });
    });
    return content;
}

void TextPanel::scheduleListRebuild()
{
    // Many changes in one turn (a drag, typing) remake the list once.
    if (m_listRebuildPending)
        return;
    m_listRebuildPending = true;
    QMetaObject::invokeMethod(this, [this] { rebuildList(); }, Qt::QueuedConnection);
}

void TextPanel::rebuildList()
{
    m_listRebuildPending = false;
    auto state = m_state.lock();
    // No row's own event changes the items, so the old rows can go at once.
    delete std::exchange(m_listContent, nullptr);
    std::vector<std::shared_ptr<TimelineItem>> texts;
    if (state)
        for (const auto& item : state->timelineItems())
            if (item->type() == TimelineItemType::textOverlay)
                texts.push_back(item);
    m_listCard->setVisible(!texts.empty());
    if (texts.empty())
        return;
    m_listContent = new QWidget(m_listCard);
    auto* column = new QVBoxLayout(m_listContent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(makeSectionHeader(tr("Text Items (%1)").arg(texts.size()), m_listContent));
    std::weak_ptr<EditorState> weak = state;
    for (const auto& item : texts) {
        const QUuid id = item->id();
        const double start = item->startTime();
        auto* row = new TextItemRow(item, [this, weak, id, start] {
            if (auto model = weak.lock()) {
                model->selectItem(id);
                if (m_seek)
                    m_seek(start);
            }
        }, m_listContent);
        row->setObjectName(QStringLiteral("textItemRow"));
        column->addWidget(row);
        // The row's words, start time and length follow the item.
        observeWhileAlive(item->textOverlay, row, [this] { scheduleListRebuild(); });
        observeWhileAlive(item->startTime, row, [this] { scheduleListRebuild(); });
        observeWhileAlive(item->duration, row, [this] { scheduleListRebuild(); });
        observeWhileAlive(item->type, row, [this] { scheduleListRebuild(); });
    }
    m_listCard->contentLayout()->addWidget(m_listContent);
    markSelectedRow();
}

void TextPanel::markSelectedRow()
{
    auto state = m_state.lock();
    if (!m_listContent || !state)
        return;
    for (QWidget* widget : m_listContent->findChildren<QWidget*>(QStringLiteral("textItemRow"))) {
        auto* row = static_cast<TextItemRow*>(widget);
        row->setSelected(state->selectedItemID() == row->id());
    }
}

} // namespace kelvara
