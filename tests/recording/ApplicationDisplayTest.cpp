#include "recording/ApplicationDisplay.h"
#include "recording/CaptureSource.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(ApplicationDisplay, anAreaBelongsToTheDisplayItOverlapsMost)
{
    // Side by side, and a third display below the first whose top is at y = -1080 (above).
    const std::vector<ScreenDisplay> displays = {
        {7, QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), true},
        {9, QStringLiteral("HDMI-1"), QRect(1920, 0, 1280, 1024), false},
        {0, QStringLiteral("TOP"), QRect(0, -1080, 1920, 1080), false},
    };
    struct Case {
        QRect area;
        std::optional<std::uint32_t> display;
    };
    const Case cases[] = {
        {QRect(100, 100, 50, 50), 7},
        {QRect(2000, 10, 50, 50), 9},
        {QRect(1900, 10, 100, 50), 9},   // mostly on the right one
        {QRect(1870, 10, 100, 50), 7},   // equal overlap: the first listed
        {QRect(10, -200, 50, 50), 0},
        {QRect(3300, 10, 50, 50), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto display = displayHoldingArea(displays, c.area);
        EXPECT_EQ(display ? std::optional<std::uint32_t>(display->id) : std::nullopt, c.display)
            << c.area.x() << "," << c.area.y();
    }
}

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
