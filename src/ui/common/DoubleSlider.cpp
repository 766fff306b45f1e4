#include "ui/common/DoubleSlider.h"

#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace kelvara {

double sliderValueAt(int position, int steps, double minimum, double maximum)
{
    if (steps <= 0 || position <= 0)
        return minimum;
    if (position >= steps)
        return maximum;
    return minimum + (maximum - minimum) * (static_cast<double>(position) / steps);
}

int sliderPositionFor(double value, int steps, double minimum, double maximum)
{
    if (steps <= 0 || !(maximum > minimum) || !std::isfinite(value))
        return 0;
    const double t = (value - minimum) / (maximum - minimum);
    return static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * steps));
}

namespace {

// Qt's slider asks the style for its jumping buttons without naming itself, so the press being
// handled says whether it jumps: only a press of a slider's track, never of its handle.
bool pressOffHandle = false;

class SliderJumpStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return pressOffHandle ? int(Qt::LeftButton) : 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

} // namespace

QStyle* withSliderJumps(QStyle* base)
{
    return new SliderJumpStyle(base);
}

DoubleSlider::DoubleSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, 1000);
    connect(this, &QSlider::valueChanged, this, &DoubleSlider::positionChanged);
}

void DoubleSlider::setDoubleRange(double minimum, double maximum, int steps)
{
    m_minimum = minimum;
    m_maximum = maximum;
    m_filling = true;
    setRange(0, std::max(1, steps));
    setValue(sliderPositionFor(m_value, maximum - minimum > 0 ? QSlider::maximum() : 0, minimum, maximum));
    m_filling = false;
}

void DoubleSlider::setDoubleValue(double value)
{
    m_value = value;
    m_filling = true;
    setValue(sliderPositionFor(value, QSlider::maximum(), m_minimum, m_maximum));
    m_filling = false;
}

void DoubleSlider::mousePressEvent(QMouseEvent* event)
{
    // Qt's own press does the jump when the style asks for it, so focus, the pressed signals and
    // the drag that follows are Qt's.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    pressOffHandle = event->button() == Qt::LeftButton && !handle.contains(event->position().toPoint());
    QSlider::mousePressEvent(event);
    pressOffHandle = false;
}

void DoubleSlider::positionChanged(int position)
{
    if (m_filling)
        return;
    m_value = sliderValueAt(position, QSlider::maximum(), m_minimum, m_maximum);
    emit doubleValueChanged(m_value);
}

} // namespace kelvara
