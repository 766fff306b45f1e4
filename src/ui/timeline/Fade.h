#pragma once

// A value that eases to each new target over 0.12 s (ease-out), repainting its widget on every
// step: the hover tile of the header buttons and the drop outline of the clip track.

#include <QObject>
#include <QVariantAnimation>

class QWidget;

namespace kelvara::timeline {

class Fade : public QObject {
    Q_OBJECT
public:
    static constexpr int durationMs = 120;

    explicit Fade(QWidget* widget, double value = 0);

    double value() const { return m_value; }
    double target() const { return m_target; }
    bool isRunning() const { return m_animation.state() == QAbstractAnimation::Running; }
    // Starts easing from the value shown now; a target already set changes nothing.
    void setTarget(double target);

    // Emitted when the value has reached its target.
    Q_SIGNAL void settled();

private:
    QWidget* m_widget;
    QVariantAnimation m_animation;
    double m_value;
    double m_target;
};

} // namespace kelvara::timeline
