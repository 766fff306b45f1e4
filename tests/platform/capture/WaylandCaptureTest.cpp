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

// One 3x2 picture in each layout the stream or its pointer bitmaps may use, with a stride wider
// than its rows, comes out as the same BGRA pixels; a layout with alpha keeps it (a pointer's
// shape is matched against the theme by it), one without is opaque.
TEST(PortalScreenGrabberTest, EveryStreamLayoutConvertsToTheSamePixels)
{
    struct Colour {
        std::uint8_t r, g, b, a;
    };
    const std::array<Colour, 6> colours{{{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}, {10, 20, 30, 40}, {200, 100, 50, 1}, {1, 2, 3, 254}}};
    constexpr int width = 3;
    constexpr int height = 2;
    constexpr int sourceStride = width * 4 + 8;
    using Layout = PortalScreenGrabber::PixelLayout;
    struct Case {
        Layout layout;
        const char* name;
        std::array<char, 4> order;  // the bytes of a source pixel
        bool alpha;
    };
    const Case cases[] = {
        {Layout::bgrx, "BGRx", {'b', 'g', 'r', 'x'}, false}, {Layout::rgbx, "RGBx", {'r', 'g', 'b', 'x'}, false},
        {Layout::xrgb, "xRGB", {'x', 'r', 'g', 'b'}, false}, {Layout::xbgr, "xBGR", {'x', 'b', 'g', 'r'}, false},
        {Layout::bgra, "BGRA", {'b', 'g', 'r', 'a'}, true},  {Layout::rgba, "RGBA", {'r', 'g', 'b', 'a'}, true},
        {Layout::argb, "ARGB", {'a', 'r', 'g', 'b'}, true},  {Layout::abgr, "ABGR", {'a', 'b', 'g', 'r'}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> source(std::size_t(sourceStride) * height, 0xee);
        for (int i = 0; i < width * height; ++i) {
            std::uint8_t* p = source.data() + (i / width) * sourceStride + (i % width) * 4;
            const Colour colour = colours[std::size_t(i)];
            for (int byte = 0; byte < 4; ++byte)
                switch (c.order[std::size_t(byte)]) {
                case 'r': p[byte] = colour.r; break;
                case 'g': p[byte] = colour.g; break;
                case 'b': p[byte] = colour.b; break;
                case 'a': p[byte] = colour.a; break;
                default: p[byte] = 0x77; break;
                }
        }
        constexpr int targetStride = width * 4 + 4;
        std::vector<std::uint8_t> target(std::size_t(targetStride) * height, 0x55);
        PortalScreenGrabber::convertToBGRA(c.layout, source.data(), sourceStride, target.data(), targetStride, width, height);
        for (int i = 0; i < width * height; ++i) {
            const std::uint8_t* p = target.data() + (i / width) * targetStride + (i % width) * 4;
            const Colour colour = colours[std::size_t(i)];
            EXPECT_EQ(p[0], colour.b) << c.name << " pixel " << i;
            EXPECT_EQ(p[1], colour.g) << c.name << " pixel " << i;
            EXPECT_EQ(p[2], colour.r) << c.name << " pixel " << i;
            if (c.alpha) {
                EXPECT_EQ(p[3], colour.a) << c.name << " pixel " << i << ": alpha kept";
            } else if (c.layout != Layout::bgrx) {
                EXPECT_EQ(p[3], 0xff) << c.name << " pixel " << i << ": opaque";
            }
        }
        // The padding at the end of each target row is left alone.
        for (int y = 0; y < height; ++y)
            for (int x = width * 4; x < targetStride; ++x)
                EXPECT_EQ(target[std::size_t(y * targetStride + x)], 0x55) << c.name;
    }
}

} // namespace
} // namespace kelvara
