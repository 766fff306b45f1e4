#include "model/EditorLookEnums.h"

namespace kelvara {

std::optional<QString> assetName(DeviceFrame frame)
{
    switch (frame) {
    case DeviceFrame::none:
        return std::nullopt;
    case DeviceFrame::macbookPro16:
        return QStringLiteral("macbook-pro-16");
    case DeviceFrame::macbookPro13:
        return QStringLiteral("macbook-pro-13");
    case DeviceFrame::ipadAir:
        return QStringLiteral("ipad-air");
    case DeviceFrame::ipadMini:
        return QStringLiteral("ipad-mini");
    case DeviceFrame::iphone16:
        return QStringLiteral("iphone-16");
    case DeviceFrame::iphone16Plus:
        return QStringLiteral("iphone-16-plus");
    case DeviceFrame::iphone15:
        return QStringLiteral("iphone-15");
    case DeviceFrame::iphone15ProMax:
        return QStringLiteral("iphone-15-pro-max");
    }
    return std::nullopt;
}

namespace {

struct Gradient {
    double from[3];
    double to[3];
};

constexpr Gradient gradients[] = {
    {{0.85, 0.55, 0.35}, {0.35, 0.55, 0.85}}, // macOS
    {{0.55, 0.85, 0.55}, {0.35, 0.65, 0.45}}, // spring
    {{0.95, 0.45, 0.35}, {0.85, 0.55, 0.25}}, // sunset
    {{0.65, 0.35, 0.85}, {0.45, 0.25, 0.75}}, // radiance
    {{0.15, 0.35, 0.65}, {0.25, 0.55, 0.75}}, // ocean
    {{0.15, 0.45, 0.25}, {0.25, 0.55, 0.35}}, // forest
    {{0.98, 0.52, 0.64}, {0.30, 0.56, 0.94}}, // bigSur
    {{0.72, 0.47, 0.98}, {0.29, 0.65, 0.95}}, // monterey
    {{0.99, 0.53, 0.28}, {0.94, 0.20, 0.43}}, // ventura
    {{0.95, 0.68, 0.24}, {0.73, 0.26, 0.63}}, // sonoma
    {{0.08, 0.33, 0.18}, {0.17, 0.53, 0.33}}, // sequoia
    {{0.93, 0.56, 0.32}, {0.17, 0.09, 0.36}}, // mojave
    {{0.20, 0.48, 0.95}, {0.32, 0.80, 0.92}}, // tahoe
    {{0.32, 0.18, 0.48}, {0.18, 0.58, 0.68}}, // aurora
    {{0.46, 0.54, 0.62}, {0.22, 0.28, 0.36}}, // slate
    {{0.30, 0.30, 0.34}, {0.12, 0.12, 0.14}}, // graphite
    {{0.08, 0.12, 0.24}, {0.02, 0.03, 0.10}}, // midnight
    {{0.99, 0.80, 0.78}, {0.98, 0.82, 0.65}}, // dawn
    {{0.95, 0.52, 0.42}, {0.36, 0.18, 0.48}}, // dusk
    {{0.62, 0.92, 0.95}, {0.18, 0.55, 0.72}}, // aqua
    {{0.84, 0.76, 0.94}, {0.55, 0.48, 0.80}}, // lavender
    {{0.93, 0.86, 0.72}, {0.66, 0.55, 0.42}}, // sand
    {{0.56, 0.62, 0.70}, {0.18, 0.26, 0.38}}, // storm
};

static_assert(std::size(gradients) == EnumTable<WallpaperPreset>::entries.size());

QColor srgb(const double (&c)[3])
{
    return QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]), 1.0f);
}

} // namespace

std::vector<QColor> gradientColors(WallpaperPreset wallpaper)
{
    const auto& g = gradients[static_cast<std::size_t>(wallpaper)];
    return {srgb(g.from), srgb(g.to)};
}

QString iconName(EditorPanel panel)
{
    switch (panel) {
    case EditorPanel::screen:
        return QStringLiteral("rectangle.inset.filled");
    case EditorPanel::background:
        return QStringLiteral("photo");
    case EditorPanel::text:
        return QStringLiteral("textformat");
    case EditorPanel::annotations:
        return QStringLiteral("pencil.tip.crop.circle");
    case EditorPanel::effects:
        return QStringLiteral("wand.and.stars");
    case EditorPanel::webcam:
        return QStringLiteral("person.crop.square");
    case EditorPanel::audio:
        return QStringLiteral("speaker.wave.2");
    case EditorPanel::zoom:
        return QStringLiteral("command");
    case EditorPanel::cursor:
        return QStringLiteral("cursorarrow.and.square.on.square.dashed");
    case EditorPanel::sounds:
        return QStringLiteral("music.note");
    case EditorPanel::media:
        return QStringLiteral("tray.full");
    }
    return {};
}

} // namespace kelvara
