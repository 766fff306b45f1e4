#pragma once

// Named camera transforms offered in menus and the inspector. No stored form.

#include "core/EnumTable.h"
#include "model/CameraTransform.h"

#include <QString>

#include <array>

namespace kelvara {

enum class CameraPreset { straight, cinematic, isometric, dutch, showcase };

template <>
struct EnumTable<CameraPreset> {
    static constexpr std::array<EnumEntry<CameraPreset>, 5> entries{{
        {CameraPreset::straight, "straight"},
        {CameraPreset::cinematic, "cinematic"},
        {CameraPreset::isometric, "isometric"},
        {CameraPreset::dutch, "dutch"},
        {CameraPreset::showcase, "showcase"},
    }};
};

QString displayName(CameraPreset preset);
CameraTransform transform(CameraPreset preset);

} // namespace kelvara
