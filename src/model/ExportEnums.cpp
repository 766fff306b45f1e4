#include "model/ExportEnums.h"

namespace kelvara {

std::optional<int> heightCap(ExportQuality quality)
{
    switch (quality) {
    case ExportQuality::original:
        return std::nullopt;
    case ExportQuality::uhd4k:
        return 2160;
    case ExportQuality::fhd1080:
        return 1080;
    case ExportQuality::hd720:
        return 720;
    }
    return std::nullopt;
}

std::optional<QSize> outputSize(ExportQuality quality, int width, int height)
{
    const auto cap = heightCap(quality);
    if (!cap)
        return std::nullopt;
    if (height <= *cap)
        return QSize(width, height);
    // Quotient first, then the product: the order decides where the width is cut.
    const double scaled = (static_cast<double>(*cap) / static_cast<double>(height)) * static_cast<double>(width);
    int newWidth = static_cast<int>(scaled);
    if (newWidth % 2 != 0)
        newWidth += 1;
    return QSize(newWidth, *cap);
}

double bitRateFactor(ExportCompression compression)
{
    switch (compression) {
    case ExportCompression::studio:
        return 2.0;
    case ExportCompression::socialMedia:
        return 1.0;
    case ExportCompression::web:
        return 0.5;
    case ExportCompression::webLow:
        return 0.25;
    }
    return 1.0;
}

std::optional<double> ratio(AspectRatio aspectRatio)
{
    switch (aspectRatio) {
    case AspectRatio::original:
        return std::nullopt;
    case AspectRatio::widescreen:
        return 16.0 / 9.0;
    case AspectRatio::classic:
        return 4.0 / 3.0;
    case AspectRatio::ultrawide:
        return 21.0 / 9.0;
    case AspectRatio::square:
        return 1.0;
    case AspectRatio::vertical:
        return 9.0 / 16.0;
    case AspectRatio::portrait34:
        return 3.0 / 4.0;
    case AspectRatio::portrait45:
        return 4.0 / 5.0;
    }
    return std::nullopt;
}

BackgroundStyle backgroundStyleFromWallpaper(WallpaperPreset wallpaper)
{
    constexpr int firstWallpaper = static_cast<int>(BackgroundStyle::macOS);
    static_assert(firstWallpaper == 6);
    static_assert(static_cast<int>(BackgroundStyle::storm) - firstWallpaper == static_cast<int>(WallpaperPreset::storm));
    return static_cast<BackgroundStyle>(static_cast<int>(wallpaper) + firstWallpaper);
}

int widthCap(GIFSize size)
{
    return size == GIFSize::hd ? 960 : 640;
}

} // namespace kelvara
