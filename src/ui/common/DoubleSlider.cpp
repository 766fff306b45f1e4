#include "ui/common/DoubleSlider.h"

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

void DoubleSlider::positionChanged(int position)
{
    if (m_filling)
        return;
    m_value = sliderValueAt(position, QSlider::maximum(), m_minimum, m_maximum);
    emit doubleValueChanged(m_value);
}

} // namespace kelvara
