#pragma once

// Slider groups and toggle rows bound to the model's properties.

#include "core/Property.h"
#include "ui/common/PropertyBinding.h"
#include "ui/inspector/CanvasControls.h"

#include <functional>

namespace kelvara {

// A slider group bound to a double property: filled from the model, writing each move once.
SliderGroup* boundSliderGroup(Property<double>& property, const QString& label, double minimum, double maximum,
                              std::function<QString(double)> text, QWidget* parent);

// A toggle row bound to a Boolean property.
ToggleRow* boundToggleRow(Property<bool>& property, const QString& title, QWidget* parent);

} // namespace kelvara
