#pragma once

// The editor's look vocabularies. The case order is fixed: background styles map onto wallpapers
// by position, and the inspector shows its panels in this order.

#include "core/EnumTable.h"

#include <QColor>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace kelvara {

enum class CameraSlot { primary, secondary };

template <>
struct IntEnumTable<CameraSlot> {
    static constexpr std::array<IntEnumEntry<CameraSlot>, 2> entries{{
        {CameraSlot::primary, 0},
        {CameraSlot::secondary, 1},
    }};
};

enum class DeviceFrame {
    none,
    macbookPro16,
    macbookPro13,
    ipadAir,
    ipadMini,
    iphone16,
    iphone16Plus,
    iphone15,
    iphone15ProMax,
};

template <>
struct EnumTable<DeviceFrame> {
    static constexpr std::array<EnumEntry<DeviceFrame>, 9> entries{{
        {DeviceFrame::none, "None"},
        {DeviceFrame::macbookPro16, "MacBook Pro 16"},
        {DeviceFrame::macbookPro13, "MacBook Pro 13"},
        {DeviceFrame::ipadAir, "iPad Air"},
        {DeviceFrame::ipadMini, "iPad Mini"},
        {DeviceFrame::iphone16, "iPhone 16"},
        {DeviceFrame::iphone16Plus, "iPhone 16 Plus"},
        {DeviceFrame::iphone15, "iPhone 15"},
        {DeviceFrame::iphone15ProMax, "iPhone 15 Pro Max"},
    }};
};

// The image asset of the bezel; no value for `none`.
std::optional<QString> assetName(DeviceFrame frame);

enum class BackgroundType { wallpaper, gradient, color, image };

template <>
struct EnumTable<BackgroundType> {
    static constexpr std::array<EnumEntry<BackgroundType>, 4> entries{{
        {BackgroundType::wallpaper, "Wallpaper"},
        {BackgroundType::gradient, "Gradient"},
        {BackgroundType::color, "Color"},
        {BackgroundType::image, "Image"},
    }};
};

enum class WallpaperPreset {
    macOS,
    spring,
    sunset,
    radiance,
    ocean,
    forest,
    bigSur,
    monterey,
    ventura,
    sonoma,
    sequoia,
    mojave,
    tahoe,
    aurora,
    slate,
    graphite,
    midnight,
    dawn,
    dusk,
    aqua,
    lavender,
    sand,
    storm,
};

template <>
struct EnumTable<WallpaperPreset> {
    static constexpr std::array<EnumEntry<WallpaperPreset>, 23> entries{{
        {WallpaperPreset::macOS, "macOS"},
        {WallpaperPreset::spring, "Spring"},
        {WallpaperPreset::sunset, "Sunset"},
        {WallpaperPreset::radiance, "Radiance"},
        {WallpaperPreset::ocean, "Ocean"},
        {WallpaperPreset::forest, "Forest"},
        {WallpaperPreset::bigSur, "Big Sur"},
        {WallpaperPreset::monterey, "Monterey"},
        {WallpaperPreset::ventura, "Ventura"},
        {WallpaperPreset::sonoma, "Sonoma"},
        {WallpaperPreset::sequoia, "Sequoia"},
        {WallpaperPreset::mojave, "Mojave"},
        {WallpaperPreset::tahoe, "Tahoe"},
        {WallpaperPreset::aurora, "Aurora"},
        {WallpaperPreset::slate, "Slate"},
        {WallpaperPreset::graphite, "Graphite"},
        {WallpaperPreset::midnight, "Midnight"},
        {WallpaperPreset::dawn, "Dawn"},
        {WallpaperPreset::dusk, "Dusk"},
        {WallpaperPreset::aqua, "Aqua"},
        {WallpaperPreset::lavender, "Lavender"},
        {WallpaperPreset::sand, "Sand"},
        {WallpaperPreset::storm, "Storm"},
    }};
};

// Two opaque sRGB colours: start, then end.
std::vector<QColor> gradientColors(WallpaperPreset wallpaper);

enum class EditorPanel { screen, background, text, annotations, effects, webcam, audio, zoom, cursor, sounds, media };

template <>
struct EnumTable<EditorPanel> {
    static constexpr std::array<EnumEntry<EditorPanel>, 11> entries{{
        {EditorPanel::screen, "Screen"},
        {EditorPanel::background, "Background"},
        {EditorPanel::text, "Text"},
        {EditorPanel::annotations, "Annotations"},
        {EditorPanel::effects, "Effects"},
        {EditorPanel::webcam, "Webcam"},
        {EditorPanel::audio, "Audio"},
        {EditorPanel::zoom, "Zoom"},
        {EditorPanel::cursor, "Cursor"},
        {EditorPanel::sounds, "Sounds"},
        {EditorPanel::media, "Media"},
    }};
};

// The symbol shown on the panel's tab.
QString iconName(EditorPanel panel);

enum class WebcamPosition { bottomLeft, bottomRight, topLeft, topRight };

template <>
struct EnumTable<WebcamPosition> {
    static constexpr std::array<EnumEntry<WebcamPosition>, 4> entries{{
        {WebcamPosition::bottomLeft, "Bottom Left"},
        {WebcamPosition::bottomRight, "Bottom Right"},
        {WebcamPosition::topLeft, "Top Left"},
        {WebcamPosition::topRight, "Top Right"},
    }};
};

enum class WebcamAspect { native, square, portrait, landscape };

template <>
struct EnumTable<WebcamAspect> {
    static constexpr std::array<EnumEntry<WebcamAspect>, 4> entries{{
        {WebcamAspect::native, "Native"},
        {WebcamAspect::square, "1:1"},
        {WebcamAspect::portrait, "4:5"},
        {WebcamAspect::landscape, "16:9"},
    }};
};

} // namespace kelvara
