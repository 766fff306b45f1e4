#include "model/ExportConfig.h"
#include "model/ExportEnums.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace kelvara;

namespace {

struct OutputSizeCase {
    ExportQuality quality;
    int width;
    int height;
    int expectedWidth;
    int expectedHeight;
};

TEST(ExportQuality, OutputSizeScalesToTheHeightCapWithAnEvenWidth)
{
    const OutputSizeCase cases[] = {
        // 16:10 source at each cap.
        OutputSizeCase{ExportQuality::fhd1080, 3840, 2400, 1728, 1080},
        OutputSizeCase{ExportQuality::hd720, 3840, 2400, 1152, 720},
        OutputSizeCase{ExportQuality::uhd4k, 3840, 2400, 3456, 2160},
        // (720 / 1864) × 2880 = 1112.4 is cut, not rounded.
        OutputSizeCase{ExportQuality::hd720, 2880, 1864, 1112, 720},
        // 1919.2 is cut to 1919, which is odd and becomes 1920.
        OutputSizeCase{ExportQuality::fhd1080, 1921, 1081, 1920, 1080},
        // At or under the cap nothing changes, odd sizes included.
        OutputSizeCase{ExportQuality::fhd1080, 1280, 800, 1280, 800},
        OutputSizeCase{ExportQuality::uhd4k, 2560, 1600, 2560, 1600},
        OutputSizeCase{ExportQuality::hd720, 1281, 720, 1281, 720},
        OutputSizeCase{ExportQuality::hd720, 999, 333, 999, 333},
        // 16:9 and a portrait source.
        OutputSizeCase{ExportQuality::hd720, 1920, 1080, 1280, 720},
        OutputSizeCase{ExportQuality::fhd1080, 1080, 1920, 608, 1080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(toRaw(c.quality)) << " " << c.width << "x" << c.height);
        const auto size = outputSize(c.quality, c.width, c.height);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width(), c.expectedWidth);
        EXPECT_EQ(size->height(), c.expectedHeight);
    }
}

TEST(ExportQuality, OriginalHasNoOutputSize)
{
    EXPECT_FALSE(outputSize(ExportQuality::original, 3840, 2400).has_value());
    EXPECT_FALSE(outputSize(ExportQuality::original, 2, 2).has_value());
}

TEST(ExportEnums, RawValuesParseExactly)
{
    EXPECT_EQ(fromRaw<GIFSize>(std::string_view("HD")), GIFSize::hd);
    EXPECT_EQ(fromRaw<GIFSize>(std::string_view("Standard")), GIFSize::standard);
    EXPECT_EQ(fromRaw<ExportCompression>(std::string_view("Web (Low)")), ExportCompression::webLow);
    EXPECT_EQ(fromRaw<ExportQuality>(std::string_view("4K")), ExportQuality::uhd4k);
    EXPECT_EQ(fromRaw<ExportFormat>(std::string_view("MOV")), ExportFormat::mov);
    for (std::string_view wrong : {"hd", "Hd", "standard", "HD ", " HD", ""})
        EXPECT_FALSE(fromRaw<GIFSize>(wrong).has_value()) << wrong;
    for (std::string_view wrong : {"mp4", "Mp4", "MP4 ", "M"})
        EXPECT_FALSE(fromRaw<ExportFormat>(wrong).has_value()) << wrong;
    for (std::string_view wrong : {"4k", "1080P", "original", "Web(Low)", "social media"}) {
        EXPECT_FALSE(fromRaw<ExportQuality>(wrong).has_value()) << wrong;
        EXPECT_FALSE(fromRaw<ExportCompression>(wrong).has_value()) << wrong;
    }
}

TEST(ExportEnums, BitRateFactorsAndWidthCaps)
{
    EXPECT_EQ(bitRateFactor(ExportCompression::studio), 2.0);
    EXPECT_EQ(bitRateFactor(ExportCompression::socialMedia), 1.0);
    EXPECT_EQ(bitRateFactor(ExportCompression::web), 0.5);
    EXPECT_EQ(bitRateFactor(ExportCompression::webLow), 0.25);
    EXPECT_EQ(widthCap(GIFSize::standard), 640);
    EXPECT_EQ(widthCap(GIFSize::hd), 960);
}

TEST(AspectRatio, RatiosAreExactQuotients)
{
    EXPECT_FALSE(ratio(AspectRatio::original).has_value());
    EXPECT_EQ(ratio(AspectRatio::vertical), 0.5625);
    EXPECT_EQ(ratio(AspectRatio::widescreen), 1.7777777777777777);
    EXPECT_EQ(ratio(AspectRatio::ultrawide), 21.0 / 9.0);
    EXPECT_EQ(ratio(AspectRatio::portrait45), 0.8);
    EXPECT_EQ(fromRaw<AspectRatio>(std::string_view("9:16")), AspectRatio::vertical);
    EXPECT_FALSE(fromRaw<AspectRatio>(std::string_view("9/16")).has_value());
    EXPECT_FALSE(fromRaw<AspectRatio>(std::string_view("original")).has_value());
}

TEST(BackgroundStyle, WallpapersMapByPositionAndRawValue)
{
    EXPECT_EQ(backgroundStyleFromWallpaper(WallpaperPreset::bigSur), BackgroundStyle::bigSur);
    EXPECT_EQ(static_cast<int>(BackgroundStyle::bigSur), 12);
    const auto styles = allCases<BackgroundStyle>();
    ASSERT_EQ(styles.size(), 30u);
    EXPECT_EQ(styles.back(), BackgroundStyle::customImage);
    for (auto wallpaper : allCases<WallpaperPreset>()) {
        const auto style = backgroundStyleFromWallpaper(wallpaper);
        EXPECT_EQ(toRaw(style), toRaw(wallpaper));
        EXPECT_EQ(fromRaw<BackgroundStyle>(toRaw(wallpaper)), style);
    }
    EXPECT_EQ(fromRaw<BackgroundStyle>(std::string_view("Custom Image")), BackgroundStyle::customImage);
    EXPECT_FALSE(fromRaw<BackgroundStyle>(std::string_view("dark")).has_value());
}

TEST(ExportConfig, CopiesAreDetachedFromTheirSource)
{
    ExportConfig config;
    ExportOverlayItem overlay;
    overlay.type = QStringLiteral("Blur");
    overlay.startTime = 1;
    overlay.duration = 2;
    overlay.blurKeyframes = std::vector<BlurKeyframe>{{0, 0.1, 0.1, 0.2, 0.2}};
    config.overlayItems.push_back(overlay);
    CameraExportConfig second;
    second.position = QStringLiteral("Top Left");
    second.size = 0.2;
    config.camera2 = second;

    ExportConfig copy = config;
    config.overlayItems.front().blurKeyframes->front().x = 0.9;
    config.camera2->size = 0.5;
    EXPECT_EQ(copy.overlayItems.front().blurKeyframes->front().x, 0.1);
    EXPECT_EQ(copy.camera2->size, 0.2);
    EXPECT_FALSE(copy.overlayItems.front().text.has_value());
}

} // namespace
