#include "ui/common/Rows.h"

#include "core/MainThread.h"
#include "ui/common/Palette.h"
#include "ui/common/ValueText.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <memory>
#include <utility>

namespace kelvara {

namespace {

void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

} // namespace

void loadFontsAhead(QObject* context, std::vector<QFont> fonts, std::function<bool()> wanted)
{
    auto list = std::make_shared<const std::vector<QFont>>(std::move(fonts));
    // Measuring text loads the font's face and its shaping, which a window's first layout needs.
    runInTurns(context, int(list->size()), std::move(wanted),
               [list](int turn) { QFontMetricsF((*list)[std::size_t(turn)]).horizontalAdvance(QStringLiteral("Ag 0:9")); });
}

QFont uiFont(int pixelSize, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QLabel* makeSectionHeader(const QString& title, QWidget* parent)
{
    auto* label = new QLabel(title, parent);
    QFont font = uiFont(11, QFont::DemiBold);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    label->setFont(font);
    setTextColour(label, palette::valueText());
    return label;
}

LabelValueRow::LabelValueRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(label, this)), m_value(new QLabel(value, this))
{
    m_label->setFont(uiFont(11, QFont::Medium));
    setTextColour(m_label, palette::labelText());
    m_value->setFont(uiFont(11, QFont::Medium, true));
    setTextColour(m_value, palette::valueText());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_label);
    row->addStretch(1);
    row->addWidget(m_value);
}

void LabelValueRow::setValueText(const QString& value) { m_value->setText(value); }
QString LabelValueRow::valueText() const { return m_value->text(); }

Switch::Switch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize Switch::sizeHint() const { return {28, 16}; }

void Switch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(0, 0, 28, 16).translated((width() - 28) / 2.0, (height() - 16) / 2.0);
    QColor fill = isChecked() ? palette::accent() : palette::white(0.15);
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.4f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, 8, 8);
    const double knob = 12;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : palette::white(0.5));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

ToggleRow::ToggleRow(const QString& title, QWidget* parent) : QWidget(parent), m_switch(new Switch(this))
{
    auto* label = new QLabel(title, this);
    label->setFont(uiFont(12, QFont::Medium));
    setTextColour(label, palette::toggleLabelText());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label);
    row->addStretch(1);
    row->addWidget(m_switch);
}

double progressFillWidth(double trackWidth, double progress)
{
    return std::max(trackWidth * std::clamp(progress, 0.0, 1.0), 2.0);
}

ProgressRow::ProgressRow(QWidget* parent)
    : QWidget(parent), m_text(new QLabel(tr("Enhancing audio…"), this)), m_percent(new QLabel(this)),
      m_animation(new QVariantAnimation(this))
{
    m_text->setFont(uiFont(11, QFont::Medium));
    setTextColour(m_text, palette::labelText());
    m_percent->setFont(uiFont(11, QFont::Medium, true));
    setTextColour(m_percent, palette::valueText());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    auto* line = new QHBoxLayout;
    line->addWidget(m_text);
    line->addStretch(1);
    line->addWidget(m_percent);
    column->addLayout(line);
    m_animation->setDuration(150);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shown = v.toDouble();
        update();
    });
    setProgress(0);
}

void ProgressRow::setProgress(double progress)
{
    m_target = progress;
    m_percent->setText(percentText());
    m_animation->stop();
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(progress);
    m_animation->start();
}

QString ProgressRow::percentText() const { return valueText::percent(m_target); }

void ProgressRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, height() - 4, width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(palette::white(0.08));
    p.drawRoundedRect(track, 2, 2);
    QColor fill = palette::accent();
    fill.setAlphaF(0.85f);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(track.left(), track.top(), progressFillWidth(track.width(), m_shown), 4), 2, 2);
}

} // namespace kelvara
