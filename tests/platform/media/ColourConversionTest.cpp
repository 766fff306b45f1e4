#include "platform/media/ColourConversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace kelvara::media;

namespace {

struct Yuv {
    int y, cb, cr;
};

struct Picture {
    int width, height;
    std::vector<std::uint8_t> y, cb, cr;
    std::uint8_t* planes[3];
    int strides[3];
    Picture(int w, int h) : width(w), height(h), y(size_t(w * h)), cb(size_t(w * h / 4)), cr(size_t(w * h / 4))
    {
        planes[0] = y.data();
        planes[1] = cb.data();
        planes[2] = cr.data();
        strides[0] = w;
        strides[1] = strides[2] = w / 2;
    }
};

// BGRA rows with `padding` spare bytes each, every pixel from `colourAt`.
template <typename F>
std::vector<std::uint32_t> bgra(int width, int height, int padding, F colourAt)
{
    const int stride = width + padding;
    std::vector<std::uint32_t> pixels(size_t(stride * height), 0xdeadbeefu);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[size_t(y * stride + x)] = colourAt(x, y);
    return pixels;
}

} // namespace

TEST(ColourConversion, givesTheBt709LimitedRangeValues)
{
    // 100% colour bars in BT.709, 8-bit limited range.
    const std::pair<std::uint32_t, Yuv> colours[] = {
        {0xff000000, {16, 128, 128}},  {0xffffffff, {235, 128, 128}}, {0xffff0000, {63, 102, 240}},
        {0xff00ff00, {173, 42, 26}},   {0xff0000ff, {32, 240, 118}},  {0xffffff00, {219, 16, 138}},
        {0xff00ffff, {188, 154, 16}},  {0xffff00ff, {78, 214, 230}},  {0xff808080, {126, 128, 128}},
        {0x00ff0000, {63, 102, 240}},   // alpha is ignored
    };
    // Sizes that are and are not whole vectors, with and without padding at the row ends.
    const int sizes[][3] = {{2, 2, 0}, {34, 6, 3}, {64, 2, 0}, {130, 4, 1}};
    for (const auto& [pixel, want] : colours) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << std::hex << pixel << std::dec << " " << size[0] << "x" << size[1]);
            const auto source = bgra(size[0], size[1], size[2], [pixel = pixel](int, int) { return pixel; });
            Picture out(size[0], size[1]);
            convertBgraToYuv420(reinterpret_cast<const uchar*>(source.data()), qsizetype(size[0] + size[2]) * 4, size[0],
                                size[1], out.planes, out.strides);
            for (auto v : out.y)
                ASSERT_LE(std::abs(v - want.y), 1);
            for (auto v : out.cb)
                ASSERT_LE(std::abs(v - want.cb), 1);
            for (auto v : out.cr)
                ASSERT_LE(std::abs(v - want.cr), 1);
        }
    }
}

TEST(ColourConversion, chromaIsTheMeanOfEachBlockAndLumaStaysPerPixel)
{
    // Each 2x2 block: red on its top row, black below; the next block white and blue.
    const auto source = bgra(4, 2, 0, [](int x, int y) -> std::uint32_t {
        if (x < 2)
            return y == 0 ? 0xffff0000 : 0xff000000;
        return y == 0 ? 0xffffffff : 0xff0000ff;
    });
    Picture out(4, 2);
    convertBgraToYuv420(reinterpret_cast<const uchar*>(source.data()), 16, 4, 2, out.planes, out.strides);
    EXPECT_EQ(out.y, (std::vector<std::uint8_t>{63, 63, 235, 235, 16, 16, 32, 32}));
    EXPECT_NEAR(out.cb[0], (102 + 128) / 2.0, 1);
    EXPECT_NEAR(out.cr[0], (240 + 128) / 2.0, 1);
    EXPECT_NEAR(out.cb[1], (128 + 240) / 2.0, 1);
    EXPECT_NEAR(out.cr[1], (128 + 118) / 2.0, 1);
}
