#include "ui/inspector/AnnotationsPanel.h"

#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "ui/common/Card.h"
#include "ui/common/ColorWell.h"
#include "ui/common/DoubleSlider.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/PanelControls.h"
#include "ui/common/PropertyBinding.h"
#include "ui/common/Rows.h"
#include "ui/common/ValueText.h"
#include "ui/inspector/SelectedItemCard.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kelvara {

namespace {

QString shapeName(AnnotationShape shape)
{
    for (const auto& entry : EnumTable<AnnotationShape>::entries)
        if (entry.value == shape)
            return QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size()));
    return {};
}

// A tile of the add grid: the shape's symbol over its name on a faint plate.
class ShapeButton : public QAbstractButton {
public:
    static constexpr int symbolSide = 14;
    static constexpr int gap = 3;
    static constexpr int padding = 8;

    ShapeButton(AnnotationShape shape, QWidget* parent) : QAbstractButton(parent), m_symbol(annotationShapeSymbol(shape))
    {
        setText(shapeName(shape));
        setFont(uiFont(8, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setMinimumWidth(10);
        setFixedHeight(padding + symbolSide + gap + fontMetrics().height() + padding);
    }
    const QString& symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(shape, palette::white(isDown() ? 0.1 : 0.05));
        const QColor ink = palette::white(0.6);
        paintSymbol(p, QRectF(0, padding, width(), symbolSide), m_symbol, symbolSide, ink);
        p.setPen(ink);
        p.drawText(QRectF(0, padding + symbolSide + gap, width(), fontMetrics().height()), Qt::AlignCenter, text());
    }

private:
    QString m_symbol;
};

QLabel* caption(const QString& text, int pixelSize, double opacity, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(pixelSize));
    setLabelColour(label, palette::white(opacity));
    return label;
}

} // namespace

AnnotationsPanel::AnnotationsPanel(const std::shared_ptr<EditorState>& state, QWidget* parent)
    : QWidget(parent), m_state(state),
      m_editorCard(new SelectedItemCard(
          state,
          [](const TimelineItem& item) { return item.type() == TimelineItemType::annotation && item.annotation().has_value(); },
          [this](const std::shared_ptr<TimelineItem>& item) { return buildEditor(item); }, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* addCard = new Card(this);
    addCard->contentLayout()->setSpacing(6);
    addCard->contentLayout()->addWidget(makeSectionHeader(tr("Add Annotation"), addCard));
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    std::weak_ptr<EditorState> weak = state;
    int index = 0;
    for (const auto& entry : EnumTable<AnnotationShape>::entries) {
        auto* button = new ShapeButton(entry.value, addCard);
        button->setObjectName(QStringLiteral("addAnnotation"));
        const AnnotationShape shape = entry.value;
        connect(button, &QAbstractButton::clicked, this, [weak, shape] {
            if (auto model = weak.lock())
                model->addAnnotation(shape);
        });
        grid->addWidget(button, index / 3, index % 3);
        ++index;
    }
    addCard->contentLayout()->addLayout(grid);
    column->addWidget(addCard);
    m_editorCard->setObjectName(QStringLiteral("annotationEditor"));
    m_editorCard->contentLayout()->setSpacing(10);
    column->addWidget(m_editorCard);
}

QWidget* AnnotationsPanel::buildEditor(const std::shared_ptr<TimelineItem>& item)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = makeSectionHeader(QString(), content);
    column->addWidget(header);

    auto row = [content](const QString& label, QWidget* control) {
        auto* line = new QHBoxLayout;
        line->addWidget(caption(label, 10, 0.5, content));
        line->addStretch(1);
        line->addWidget(control);
        return line;
    };
    auto* shape = new QComboBox(content);
    shape->setObjectName(QStringLiteral("annotationShape"));
    shape->setFixedWidth(110);
    for (const auto& entry : EnumTable<AnnotationShape>::entries)
        shape->addItem(shapeName(entry.value), static_cast<int>(entry.value));
    column->addLayout(row(tr("Shape"), shape));
    auto* colour = new ColorWell(content);
    colour->setObjectName(QStringLiteral("annotationColor"));
    column->addLayout(row(tr("Color"), colour));

    auto* textBlock = new QWidget(content);
    textBlock->setObjectName(QStringLiteral("calloutBlock"));
    auto* textColumn = new QVBoxLayout(textBlock);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(4);
    textColumn->addWidget(caption(tr("Text"), 10, 0.5, textBlock));
    auto* callout = new QLineEdit(textBlock);
    callout->setObjectName(QStringLiteral("calloutText"));
    callout->setPlaceholderText(tr("Callout text"));
    callout->setFont(uiFont(11));
    textColumn->addWidget(callout);
    column->addWidget(textBlock);

    auto* lineWidth = new SliderGroup(tr("Line Width"), 1, 10, [](double v) { return printfFormat("%.0f", v); }, content);
    lineWidth->setObjectName(QStringLiteral("lineWidth"));
    column->addWidget(lineWidth);
    auto* fill = new SliderGroup(tr("Fill Opacity"), 0, 1, valueText::percent, content);
    fill->setObjectName(QStringLiteral("fillOpacity"));
    column->addWidget(fill);

    column->addWidget(caption(tr("Position"), 10, 0.5, content));
    auto* points = new QGridLayout;
    points->setHorizontalSpacing(8);
    points->setVerticalSpacing(2);
    points->addWidget(caption(tr("Start"), 8, 0.3, content), 0, 0, 1, 2);
    points->addWidget(caption(tr("End"), 8, 0.3, content), 0, 2, 1, 2);
    DoubleSlider* pointSliders[4];
    const char* names[4] = {"startX", "startY", "endX", "endY"};
    for (int i = 0; i < 4; ++i) {
        pointSliders[i] = new DoubleSlider(content);
        pointSliders[i]->setObjectName(QLatin1String(names[i]));
        pointSliders[i]->setDoubleRange(0, 1);
        points->addWidget(caption(i % 2 == 0 ? QStringLiteral("X") : QStringLiteral("Y"), 8, 0.3, content), 1 + i % 2, (i / 2) * 2);
        points->addWidget(pointSliders[i], 1 + i % 2, (i / 2) * 2 + 1);
    }
    column->addLayout(points);

    addItemDurationAndDelete(column, content, m_state, item, 30);

    bindProperty(item->annotation, content, [=](const std::optional<AnnotationData>& data) {
        if (!data)
            return;
        const QSignalBlocker b1(shape), b2(callout);
        header->setText(tr("Edit %1").arg(shapeName(data->shape)));
        shape->setCurrentIndex(shape->findData(static_cast<int>(data->shape)));
        colour->setColor(data->color);
        textBlock->setVisible(data->shape == AnnotationShape::callout);
        if (callout->text() != data->calloutText)
            callout->setText(data->calloutText);
        lineWidth->setValue(data->lineWidth);
        fill->setValue(data->fillOpacity);
        const double values[4] = {data->startX, data->startY, data->endX, data->endY};
        for (int i = 0; i < 4; ++i)
            pointSliders[i]->setDoubleValue(values[i]);
    });

    const auto write = payloadWriter(m_state, item->id(), &TimelineItemContents::annotation);
    // The shape and the name that shows it are one change.
    connect(shape, &QComboBox::activated, content, [change = itemWriter(m_state, item->id()), shape](int index) {
        const auto chosen = static_cast<AnnotationShape>(shape->itemData(index).toInt());
        change([chosen](TimelineItemContents& contents) {
            contents.annotation->shape = chosen;
            contents.label = shapeName(chosen);
        });
    });
    connect(colour, &ColorWell::colorPicked, content, [write](const QColor& c) { write([&](AnnotationData& d) { d.color = c; }); });
    const auto type = itemWriter(m_state, item->id(), EditorState::ItemEditStep::typing);
    connect(callout, &QLineEdit::textEdited, content, [type](const QString& text) {
        type([&](TimelineItemContents& contents) { contents.annotation->calloutText = text; });
    });
    connect(lineWidth, &SliderGroup::moved, content, [write](double v) { write([v](AnnotationData& d) { d.lineWidth = v; }); });
    connect(fill, &SliderGroup::moved, content, [write](double v) { write([v](AnnotationData& d) { d.fillOpacity = v; }); });
    double AnnotationData::*fields[4] = {&AnnotationData::startX, &AnnotationData::startY, &AnnotationData::endX,
                                         &AnnotationData::endY};
    for (int i = 0; i < 4; ++i) {
        const auto field = fields[i];
        connect(pointSliders[i], &DoubleSlider::doubleValueChanged, content,
                [write, field](double v) { write([v, field](AnnotationData& d) { d.*field = v; }); });
    }
    return content;
}

} // namespace kelvara
