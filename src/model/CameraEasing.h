#pragma once

// Easing curves of camera moves; stored as the case name.

#include "core/EnumTable.h"

#include <array>

namespace kelvara {

enum class CameraEasing { linear, easeIn, easeOut, easeInOut, smootherstep };

template <>
struct EnumTable<CameraEasing> {
    static constexpr std::array<EnumEntry<CameraEasing>, 5> entries{{
        {CameraEasing::linear, "linear"},
        {CameraEasing::easeIn, "easeIn"},
        {CameraEasing::easeOut, "easeOut"},
        {CameraEasing::easeInOut, "easeInOut"},
        {CameraEasing::smootherstep, "smootherstep"},
    }};
};

// The eased value of a progress; the progress is clamped to [0, 1] first.
double apply(CameraEasing easing, double progress);

} // namespace kelvara
