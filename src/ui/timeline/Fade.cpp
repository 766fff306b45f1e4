#include "ui/timeline/Fade.h"

#include <QWidget>

namespace kelvara::timeline {

Fade::Fade(QWidget* widget, double value) : QObject(widget), m_widget(widget), m_value(value), m_target(value)
{
    m_animation.setDuration(durationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_value = v.toDouble();
        if (m_widget)
            m_widget->update();
    });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        m_value = m_target;
        if (m_widget)
            m_widget->update();
        emit settled();
    });
}

void Fade::setTarget(double target)
{
    if (target == m_target)
        return;
    m_target = target;
    m_animation.stop();
    m_animation.setStartValue(m_value);
    m_animation.setEndValue(target);
    m_animation.start();
}

} // namespace kelvara::timeline
