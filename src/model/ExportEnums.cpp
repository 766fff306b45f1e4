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

int widthCap(GIFSize size)
{
    return size == GIFSize::hd ? 960 : 640;
}

} // namespace kelvara
