#include "model/CameraTrack.h"
#include "model/EditorLookEnums.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace kelvara;

namespace {

TEST(EditorLookEnums, ParsersAreExactAndCaseSensitive)
{
    EXPECT_EQ(fromRaw<DeviceFrame>(std::string_view("iPhone 15 Pro Max")), DeviceFrame::iphone15ProMax);
    EXPECT_EQ(assetName(DeviceFrame::iphone15ProMax), QStringLiteral("iphone-15-pro-max"));
    for (std::string_view wrong : {"iphone 15 Pro Max", "IPhone 15 Pro Max", "iPhone 15 pro max", "iPhone 15 Pro MAX",
                                   "iPhone 15 Pro Max ", "iphone15ProMax"})
        EXPECT_FALSE(fromRaw<DeviceFrame>(wrong).has_value()) << wrong;
    EXPECT_FALSE(assetName(DeviceFrame::none).has_value());
    for (auto frame : allCases<DeviceFrame>())
        EXPECT_EQ(assetName(frame).has_value(), frame != DeviceFrame::none);

    EXPECT_EQ(fromRaw<CameraSlot>(0), CameraSlot::primary);
    EXPECT_EQ(fromRaw<CameraSlot>(1), CameraSlot::secondary);
    EXPECT_FALSE(fromRaw<CameraSlot>(2).has_value());
    EXPECT_FALSE(fromRaw<CameraSlot>(-1).has_value());

    EXPECT_EQ(fromRaw<WebcamAspect>(std::string_view("4:5")), WebcamAspect::portrait);
    EXPECT_FALSE(fromRaw<WebcamAspect>(std::string_view("native")).has_value());
    EXPECT_EQ(fromRaw<WebcamPosition>(std::string_view("Top Right")), WebcamPosition::topRight);
    EXPECT_EQ(fromRaw<WallpaperPreset>(std::string_view("Big Sur")), WallpaperPreset::bigSur);
    EXPECT_FALSE(fromRaw<WallpaperPreset>(std::string_view("MacOS")).has_value());
    EXPECT_EQ(fromRaw<BackgroundType>(std::string_view("Color")), BackgroundType::color);
}

TEST(EditorLookEnums, TablesKeepTheirOrder)
{
    const auto panels = allCases<EditorPanel>();
    ASSERT_EQ(panels.size(), 11u);
    EXPECT_EQ(panels.front(), EditorPanel::screen);
    EXPECT_EQ(panels.back(), EditorPanel::media);
    EXPECT_EQ(iconName(EditorPanel::cursor), QStringLiteral("cursorarrow.and.square.on.square.dashed"));
    EXPECT_EQ(toRaw(EditorPanel::annotations), "Annotations");

    const auto wallpapers = allCases<WallpaperPreset>();
    ASSERT_EQ(wallpapers.size(), 23u);
    EXPECT_EQ(wallpapers[6], WallpaperPreset::bigSur);
    EXPECT_EQ(wallpapers.back(), WallpaperPreset::storm);
}

TEST(WallpaperPreset, GradientsAreTwoOpaqueStops)
{
    const auto graphite = gradientColors(WallpaperPreset::graphite);
    ASSERT_EQ(graphite.size(), 2u);
    EXPECT_NEAR(graphite[0].redF(), 0.30, 1e-4);
    EXPECT_NEAR(graphite[0].greenF(), 0.30, 1e-4);
    EXPECT_NEAR(graphite[0].blueF(), 0.34, 1e-4);
    EXPECT_NEAR(graphite[1].redF(), 0.12, 1e-4);
    EXPECT_NEAR(graphite[1].greenF(), 0.12, 1e-4);
    EXPECT_NEAR(graphite[1].blueF(), 0.14, 1e-4);

    const auto storm = gradientColors(WallpaperPreset::storm);
    EXPECT_NEAR(storm[1].blueF(), 0.38, 1e-4);
    for (auto wallpaper : allCases<WallpaperPreset>()) {
        const auto colors = gradientColors(wallpaper);
        ASSERT_EQ(colors.size(), 2u);
        EXPECT_EQ(colors[0].alphaF(), 1.0f);
        EXPECT_EQ(colors[1].alphaF(), 1.0f);
        EXPECT_NE(colors[0], colors[1]);
    }
}

} // namespace
