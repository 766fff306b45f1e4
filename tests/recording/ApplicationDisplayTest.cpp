#include "recording/ApplicationDisplay.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(ApplicationDisplay, aScreenIsItsOutputByNameElseByGeometry)
{
    const std::vector<ScreenDisplay> displays = {
        {7, QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), true},
        {9, QStringLiteral("HDMI-1"), QRect(1920, 0, 1280, 1024), false},
    };
    struct Case {
        const char* name;
        QRect geometry;
        std::optional<std::uint32_t> display;
    };
    const Case cases[] = {
        {"HDMI-1", QRect(1920, 0, 1280, 1024), 9},
        {"HDMI-1", QRect(0, 0, 640, 512), 9},  // scaled: the name decides
        {"", QRect(1920, 0, 1280, 1024), 9},
        {"VGA-1", QRect(0, 0, 1920, 1080), 7},
        {"VGA-1", QRect(0, 0, 800, 600), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayForScreen(displays, QString::fromLatin1(c.name), c.geometry), c.display) << c.name;
    EXPECT_EQ(displayForScreen({}, QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080)), std::nullopt);
    // Without windows of a GUI application there is nothing to tell.
    EXPECT_EQ(applicationDisplayID(displays), std::nullopt);
}

} // namespace
} // namespace kelvara
