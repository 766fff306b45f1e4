#include "export/CanvasAssembly.h"
#include "model/ExportConfig.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// The chosen picture is drawn while it can be read; a picture that is gone gives the chosen
// wallpaper preset's gradient.
TEST(CanvasBackground, AnUnreadablePictureFallsBackToThePreset)
{
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const auto storm = gradientColors(WallpaperPreset::storm);
    struct Case {
        const char* name;
        QImage image;
        std::optional<BackgroundStyle> fallback;
        BackgroundDescription::Kind kind;
        QColor start;
    } cases[] = {
        {"readable", picture, BackgroundStyle::storm, BackgroundDescription::Kind::image, QColor()},
        {"gone, with the preset", QImage(), BackgroundStyle::storm, BackgroundDescription::Kind::gradient, storm.at(0)},
    };
    for (const Case& c : cases) {
        ExportConfig config;
        config.background = BackgroundStyle::customImage;
        config.backgroundImageFallback = c.fallback;
        const BackgroundDescription b = exportBackground(config, c.image, 1.0);
        EXPECT_EQ(b.kind, c.kind) << c.name;
        if (c.start.isValid()) {
            EXPECT_EQ(b.gradientStart, c.start) << c.name;
        }
    }
}

} // namespace
} // namespace kelvara
