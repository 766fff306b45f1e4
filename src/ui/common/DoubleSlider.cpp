#include "ui/common/DoubleSlider.h"

#include <QMouseEvent>
#include <QStyle>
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

int DoubleSlider::positionAt(QPoint at) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    // The handle's centre goes under the pointer.
    return QStyle::sliderValueFromPosition(QSlider::minimum(), QSlider::maximum(), at.x() - groove.x() - handle.width() / 2,
                                           groove.width() - handle.width(), option.upsideDown);
}

void DoubleSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled() && !m_trackDrag) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        if (!handle.contains(event->position().toPoint())) {
            m_trackDrag = true;
            // Down first: whoever makes a drag one undo step sees the jump as part of it.
            setSliderDown(true);
            setSliderPosition(positionAt(event->position().toPoint()));
            event->accept();
            return;
        }
    }
    QSlider::mousePressEvent(event);
}

void DoubleSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_trackDrag)
        return QSlider::mouseMoveEvent(event);
    setSliderPosition(positionAt(event->position().toPoint()));
    event->accept();
}

void DoubleSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_trackDrag)
        return QSlider::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    m_trackDrag = false;
    setSliderPosition(positionAt(event->position().toPoint()));
    setSliderDown(false);
    event->accept();
}

} // namespace kelvara
