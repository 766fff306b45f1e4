#include "platform/capture/DisplaySession.h"
#include "platform/capture/PortalScreenGrabber.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kelvara {
namespace {

TEST(DisplaySessionTest, TheSessionTypeDecidesAndAWaylandSocketOtherwise)
{
    struct Case {
        const char* sessionType;
        const char* waylandDisplay;
        DisplaySessionKind expected;
    };
    const Case cases[] = {
        {"wayland", "", DisplaySessionKind::wayland},
        {"Wayland", "wayland-0", DisplaySessionKind::wayland},
        {"x11", "wayland-0", DisplaySessionKind::x11},  // an X11 session that left a Wayland socket named
        {"x11", "", DisplaySessionKind::x11},
        {"", "wayland-1", DisplaySessionKind::wayland},
        {"tty", "/run/user/1000/wayland-0", DisplaySessionKind::wayland},
        {"", "", DisplaySessionKind::x11},
        {"", "   ", DisplaySessionKind::x11},
        {"mir", "", DisplaySessionKind::x11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displaySessionKind(QString::fromLatin1(c.sessionType), QString::fromLatin1(c.waylandDisplay)), c.expected)
            << "XDG_SESSION_TYPE=" << c.sessionType << " WAYLAND_DISPLAY=" << c.waylandDisplay;
}

// One 3x2 picture in each layout the stream may use, with a stride wider than its rows, comes out
// as the same BGRA pixels.
TEST(PortalScreenGrabberTest, EveryStreamLayoutConvertsToTheSamePixels)
{
    struct Colour {
        std::uint8_t r, g, b;
    };
    const std::array<Colour, 6> colours{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}, {200, 100, 50}, {1, 2, 3}}};
    constexpr int width = 3;
    constexpr int height = 2;
    constexpr int sourceStride = width * 4 + 8;
    using Layout = PortalScreenGrabber::PixelLayout;
    for (const Layout layout : {Layout::bgrx, Layout::rgbx, Layout::xrgb}) {
        std::vector<std::uint8_t> source(std::size_t(sourceStride) * height, 0xee);
        for (int i = 0; i < width * height; ++i) {
            std::uint8_t* p = source.data() + (i / width) * sourceStride + (i % width) * 4;
            const Colour c = colours[std::size_t(i)];
            switch (layout) {
            case Layout::bgrx: p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0x77; break;
            case Layout::rgbx: p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0x77; break;
            case Layout::xrgb: p[0] = 0x77, p[1] = c.r, p[2] = c.g, p[3] = c.b; break;
            }
        }
        constexpr int targetStride = width * 4 + 4;
        std::vector<std::uint8_t> target(std::size_t(targetStride) * height, 0x55);
        PortalScreenGrabber::convertToBGRA(layout, source.data(), sourceStride, target.data(), targetStride, width, height);
        for (int i = 0; i < width * height; ++i) {
            const std::uint8_t* p = target.data() + (i / width) * targetStride + (i % width) * 4;
            const Colour c = colours[std::size_t(i)];
            EXPECT_EQ(p[0], c.b) << "layout " << int(layout) << " pixel " << i;
            EXPECT_EQ(p[1], c.g) << "layout " << int(layout) << " pixel " << i;
            EXPECT_EQ(p[2], c.r) << "layout " << int(layout) << " pixel " << i;
        }
        // The padding at the end of each target row is left alone.
        for (int y = 0; y < height; ++y)
            for (int x = width * 4; x < targetStride; ++x)
                EXPECT_EQ(target[std::size_t(y * targetStride + x)], 0x55);
    }
}

} // namespace
} // namespace kelvara
