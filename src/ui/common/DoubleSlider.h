#pragma once

// A horizontal slider over a range of doubles. Its ends give exactly the range's ends (no
// rounding through steps), and a value set from outside the range is kept and reported as it is
// until the user moves the slider.

#include <QSlider>

class QStyle;

namespace kelvara {

// The value at step `position` of `steps` over [minimum, maximum]; the ends are exact.
double sliderValueAt(int position, int steps, double minimum, double maximum);
// The step nearest to `value`, clamped to [0, steps].
int sliderPositionFor(double value, int steps, double minimum, double maximum);

// `base` made to let a press on a slider's track jump the handle to the pressed value, as users
// expect of a media editor; a press on the handle drags it from where it is.
QStyle* withSliderJumps(QStyle* base);

class DoubleSlider : public QSlider {
    Q_OBJECT
public:
    explicit DoubleSlider(QWidget* parent = nullptr);

    void setDoubleRange(double minimum, double maximum, int steps = 1000);
    void setDoubleValue(double value);
    double doubleValue() const { return m_value; }
    double minimumValue() const { return m_minimum; }
    double maximumValue() const { return m_maximum; }

signals:
    // Only for the user's moves, never for `setDoubleValue`.
    void doubleValueChanged(double value);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void positionChanged(int position);

    double m_minimum = 0;
    double m_maximum = 1;
    double m_value = 0;
    bool m_filling = false;
};

} // namespace kelvara
