#include "export/CanvasAssembly.h"

#include "export/ExportRenderSetup.h"

#include <array>
#include <cmath>

namespace kelvara {

namespace {

struct ColourPair {
    std::array<double, 3> start;
    std::array<double, 3> end;
};

// The drawn styles ahead of the wallpapers; the wallpapers' colours are the model's own.
constexpr std::array<ColourPair, 5> drawnStyles{{
    {{0.08, 0.08, 0.12}, {0.18, 0.16, 0.22}}, // darkGradient
    {{0.92, 0.92, 0.94}, {0.98, 0.98, 1.0}},  // lightGradient
    {{0.25, 0.1, 0.45}, {0.5, 0.2, 0.6}},     // purple
    {{0.08, 0.15, 0.4}, {0.15, 0.3, 0.55}},   // blue
    {{0.08, 0.3, 0.2}, {0.15, 0.45, 0.3}},    // green
}};

QColor colour(const std::array<double, 3>& c)
{
    return exportColour(c[0], c[1], c[2]);
}

BackgroundDescription gradient(QColor start, QColor end)
{
    BackgroundDescription b;
    b.kind = BackgroundDescription::Kind::gradient;
    b.gradientStart = start;
    b.gradientEnd = end;
    b.gradientFrom = QPointF(0, 1);
    b.gradientTo = QPointF(1, 0);
    return b;
}

} // namespace

BackgroundDescription exportBackground(BackgroundStyle style, const QImage& customImage)
{
    const auto index = static_cast<std::size_t>(style);
    constexpr auto firstDrawn = static_cast<std::size_t>(BackgroundStyle::darkGradient);
    constexpr auto firstWallpaper = static_cast<std::size_t>(BackgroundStyle::macOS);
    if (style == BackgroundStyle::customImage && !customImage.isNull() && customImage.width() > 0
        && customImage.height() > 0) {
        BackgroundDescription b;
        b.kind = BackgroundDescription::Kind::image;
        b.image = customImage;
        return b;
    }
    if (index >= firstDrawn && index < firstWallpaper) {
        const ColourPair& c = drawnStyles[index - firstDrawn];
        return gradient(colour(c.start), colour(c.end));
    }
    if (index >= firstWallpaper && style != BackgroundStyle::customImage) {
        const auto colours = gradientColors(static_cast<WallpaperPreset>(index - firstWallpaper));
        return gradient(colours.at(0), colours.at(1));
    }
    return gradient(colour(drawnStyles[0].start), colour(drawnStyles[0].end));
}

BackgroundDescription exportBackground(const ExportConfig& config, const QImage& customImage,
                                       double pixelsPerRecordedPixel)
{
    // A picture that is gone or damaged leaves the preset rather than a colour nobody chose.
    const bool pictureMissing = config.background == BackgroundStyle::customImage && customImage.isNull();
    BackgroundDescription b = exportBackground(
        pictureMissing && config.backgroundImageFallback ? *config.backgroundImageFallback : config.background, customImage);
    if (config.background != BackgroundStyle::none) {
        if (const auto& solid = config.backgroundSolidColor) {
            b = BackgroundDescription{};
            b.kind = BackgroundDescription::Kind::solid;
            b.colour = colour(*solid);
        } else if (config.backgroundGradientStart && config.backgroundGradientEnd) {
            b = gradient(colour(*config.backgroundGradientStart), colour(*config.backgroundGradientEnd));
            b.gradientFrom = QPointF(0, 0);
            b.gradientTo = QPointF(1, 1);
        }
    }
    const double blur = config.backgroundBlur * pixelsPerRecordedPixel;
    b.blurRadius = blur > 0 && std::isfinite(blur) ? blur : 0.0;
    return b;
}

BackgroundDescription frameBase(bool backgroundNeeded, bool fitNeeded, const BackgroundDescription& background)
{
    if (backgroundNeeded)
        return background;
    BackgroundDescription b;
    if (fitNeeded) {
        b.kind = BackgroundDescription::Kind::solid;
        b.colour = Qt::black;
    }
    return b;
}

std::vector<CanvasLayer> stackFirstLayers(ScreenLayer screen, std::optional<BubbleLayer> firstWebcam, double firstProgress)
{
    std::vector<CanvasLayer> layers;
    const bool screenOnTop = firstProgress >= 0.5;
    if (!screenOnTop)
        layers.emplace_back(std::move(screen));
    if (firstWebcam)
        layers.emplace_back(std::move(*firstWebcam));
    if (screenOnTop)
        layers.emplace_back(std::move(screen));
    return layers;
}

} // namespace kelvara
