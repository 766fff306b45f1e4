#pragma once

// The export job's closed vocabularies: container, size cap, bit-rate level, GIF width cap, canvas
// shape and background style. Their raw strings are stored by project files, presets and the settings.

#include "core/EnumTable.h"
#include "model/EditorLookEnums.h"

#include <QSize>

#include <array>
#include <cstddef>
#include <optional>

namespace kelvara {

enum class ExportFormat { mov, mp4, gif };

enum class ExportQuality { original, uhd4k, fhd1080, hd720 };

enum class ExportCompression { studio, socialMedia, web, webLow };

enum class GIFSize { standard, hd };

template <>
struct EnumTable<ExportFormat> {
    static constexpr std::array<EnumEntry<ExportFormat>, 3> entries{{
        {ExportFormat::mov, "MOV"},
        {ExportFormat::mp4, "MP4"},
        {ExportFormat::gif, "GIF"},
    }};
};

template <>
struct EnumTable<ExportQuality> {
    static constexpr std::array<EnumEntry<ExportQuality>, 4> entries{{
        {ExportQuality::original, "Original"},
        {ExportQuality::uhd4k, "4K"},
        {ExportQuality::fhd1080, "1080p"},
        {ExportQuality::hd720, "720p"},
    }};
};

template <>
struct EnumTable<ExportCompression> {
    static constexpr std::array<EnumEntry<ExportCompression>, 4> entries{{
        {ExportCompression::studio, "Studio"},
        {ExportCompression::socialMedia, "Social Media"},
        {ExportCompression::web, "Web"},
        {ExportCompression::webLow, "Web (Low)"},
    }};
};

template <>
struct EnumTable<GIFSize> {
    static constexpr std::array<EnumEntry<GIFSize>, 2> entries{{
        {GIFSize::standard, "Standard"},
        {GIFSize::hd, "HD"},
    }};
};

enum class AspectRatio { original, widescreen, classic, ultrawide, square, vertical, portrait34, portrait45 };

template <>
struct EnumTable<AspectRatio> {
    static constexpr std::array<EnumEntry<AspectRatio>, 8> entries{{
        {AspectRatio::original, "Original"},
        {AspectRatio::widescreen, "16:9"},
        {AspectRatio::classic, "4:3"},
        {AspectRatio::ultrawide, "21:9"},
        {AspectRatio::square, "1:1"},
        {AspectRatio::vertical, "9:16"},
        {AspectRatio::portrait34, "3:4"},
        {AspectRatio::portrait45, "4:5"},
    }};
};

// Width / height; no value for `original`, the recording's own shape.
std::optional<double> ratio(AspectRatio aspectRatio);

// The six drawn backgrounds, the wallpapers in their own order, then a chosen image.
enum class BackgroundStyle {
    none,
    darkGradient,
    lightGradient,
    purple,
    blue,
    green,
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
    customImage,
};

template <>
struct EnumTable<BackgroundStyle> {
    // The wallpapers keep their own raw values, shifted past the six drawn backgrounds.
    static constexpr auto entries = [] {
        constexpr auto& wallpapers = EnumTable<WallpaperPreset>::entries;
        constexpr std::size_t firstWallpaper = 6;
        std::array<EnumEntry<BackgroundStyle>, firstWallpaper + wallpapers.size() + 1> out{{
            {BackgroundStyle::none, "None"},
            {BackgroundStyle::darkGradient, "Dark"},
            {BackgroundStyle::lightGradient, "Light"},
            {BackgroundStyle::purple, "Purple"},
            {BackgroundStyle::blue, "Blue"},
            {BackgroundStyle::green, "Green"},
        }};
        for (std::size_t i = 0; i < wallpapers.size(); ++i)
            out[firstWallpaper + i] = {
                static_cast<BackgroundStyle>(firstWallpaper + static_cast<std::size_t>(wallpapers[i].value)), wallpapers[i].raw};
        out.back() = {BackgroundStyle::customImage, "Custom Image"};
        return out;
    }();
    static_assert(static_cast<std::size_t>(BackgroundStyle::customImage) + 1 == entries.size());
    static_assert(entries[static_cast<std::size_t>(BackgroundStyle::macOS)].raw == "macOS");
};

// The background style at the wallpaper's position plus 6; the raw values agree.
BackgroundStyle backgroundStyleFromWallpaper(WallpaperPreset wallpaper);

// The height cap of a quality; no value for `original`.
std::optional<int> heightCap(ExportQuality quality);

// Output size in pixels for a source of width × height; no value for `original`. A source no
// taller than the cap is kept as it is; a taller one is scaled to the cap with an even width.
std::optional<QSize> outputSize(ExportQuality quality, int width, int height);

// Multiplier of the base bit rate.
double bitRateFactor(ExportCompression compression);

// Width cap of a GIF export in pixels.
int widthCap(GIFSize size);

} // namespace kelvara
