#pragma once

// The export job's closed vocabularies: container, size cap, bit-rate level and GIF width cap.
// Their raw strings are stored by project files, presets and the settings.

#include "core/EnumTable.h"

#include <QSize>

#include <array>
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
