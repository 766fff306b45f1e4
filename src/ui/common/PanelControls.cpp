#include "ui/common/PanelControls.h"

#include "ui/common/DoubleSlider.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/common/Rows.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kelvara {

namespace {

constexpr int kIconSide = 12;
constexpr int kIconGap = 6;
constexpr int kVerticalPadding = 6;

QColor destructiveRed(double opacity)
{
    return palette::destructive(opacity);
}

} // namespace

QLabel* makeColouredLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

void setLabelColour(QWidget* widget, const QColor& colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

SliderGroup::SliderGroup(const QString& label, double minimum, double maximum, std::function<QString(double)> format,
                         QWidget* parent)
    : QWidget(parent), m_row(new LabelValueRow(label, QString(), this)), m_slider(new DoubleSlider(this)),
      m_format(std::move(format))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(m_row);
    column->addWidget(m_slider);
    m_slider->setDoubleRange(minimum, maximum);
    QPalette tint = m_slider->palette();
    QColor accent = palette::accent();
    accent.setAlphaF(0.7f);
    tint.setColor(QPalette::Highlight, accent);
    m_slider->setPalette(tint);
    connect(m_slider, &DoubleSlider::doubleValueChanged, this, [this](double value) {
        if (m_format)
            m_row->setValueText(m_format(value));
        emit moved(value);
    });
    setValue(minimum);
}

SliderGroup::SliderGroup(const QString& label, double minimum, double maximum, QWidget* parent)
    : SliderGroup(label, minimum, maximum, nullptr, parent)
{
}

void SliderGroup::setValue(double value)
{
    m_slider->setDoubleValue(value);
    if (m_format)
        m_row->setValueText(m_format(value));
}

double SliderGroup::value() const { return m_slider->doubleValue(); }
QString SliderGroup::valueText() const { return m_row->valueText(); }

PanelButton::PanelButton(const QString& symbol, const QString& title, bool destructive, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_destructive(destructive)
{
    setText(title);
    setFont(uiFont(destructive ? 10 : 11, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PanelButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {kIconSide + kIconGap + metrics.horizontalAdvance(text()) + 16,
            std::max(kIconSide, metrics.height()) + 2 * kVerticalPadding};
}

void PanelButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = m_destructive ? destructiveRed(1.0) : palette::accent();
    QColor plate = ink;
    plate.setAlphaF(isDown() ? 0.2f : 0.1f);
    if (!isEnabled())
        ink.setAlphaF(0.35f);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    p.fillPath(shape, plate);

    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int total = kIconSide + kIconGap + textWidth;
    const int left = (width() - total) / 2;
    paintSymbol(p, QRectF(left, (height() - kIconSide) / 2.0, kIconSide, kIconSide), m_symbol, kIconSide, ink);
    p.setPen(ink);
    p.drawText(QRect(left + kIconSide + kIconGap, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

QLabel* makeNote(const QString& text, int pixelSize, double opacity, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(pixelSize));
    label->setWordWrap(true);
    setLabelColour(label, palette::white(opacity));
    return label;
}

QWidget* makeRule(double opacity, QWidget* parent)
{
    auto* rule = new QWidget(parent);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette p = rule->palette();
    p.setColor(QPalette::Window, palette::white(opacity));
    rule->setPalette(p);
    return rule;
}

} // namespace kelvara
