#pragma once

// Slider groups and toggle rows bound to the model's properties.

#include "editor/EditorState.h"
#include "ui/common/PropertyBinding.h"
#include "ui/inspector/CanvasControls.h"

#include <functional>

namespace kelvara {

// A slider group bound to a setting of the model: filled from it, writing each move once through
// the model's door for settings.
SliderGroup* boundSliderGroup(EditorState& state, SettingProperty<double> EditorState::*setting, const QString& label,
                              double minimum, double maximum, std::function<QString(double)> text, QWidget* parent);

// A toggle row bound to a Boolean setting.
ToggleRow* boundToggleRow(EditorState& state, SettingProperty<bool> EditorState::*setting, const QString& title,
                          QWidget* parent);

} // namespace kelvara
