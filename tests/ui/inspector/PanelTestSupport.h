#pragma once

// What the inspector's panel tests share: finding a control and moving it as a hand does.

#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara::test {

// The child of `parent` named `name`; a test fails without it.
template <typename W>
W* child(QWidget& parent, const char* name)
{
    W* widget = parent.findChild<W*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// A hand on a slider: pressed on its handle, dragged in steps to `fraction` of its travel and let go.
inline void dragSlider(QSlider* slider, double fraction)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_All;
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QPoint from = handle.center();
    const QPoint to(groove.x() + handle.width() / 2 + int(std::lround(fraction * (groove.width() - handle.width()))), from.y());
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 4; ++i)
        QTest::mouseMove(slider, from + (to - from) * i / 4);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
}

} // namespace kelvara::test
