#include "platform/segmentation/NetworkOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kelvara::segmentation;

namespace {

std::vector<float> run(std::size_t n, auto op)
{
    std::vector<float> out(n, std::numeric_limits<float>::quiet_NaN());
    op(std::span<float>(out));
    return out;
}

} // namespace

TEST(NetworkOps, sameWindowsPutTheSmallerHalfOfThePaddingFirst)
{
    struct Case {
        int in, kernel, stride;
        Padding padding;
        int out, before;
    } cases[] = {
        {256, 3, 2, Padding::same, 128, 0}, // total 1: nothing before, one after
        {32, 5, 2, Padding::same, 16, 1},   // total 3
        {16, 5, 1, Padding::same, 16, 2},
        {9, 3, 2, Padding::same, 5, 1},
        {5, 3, 1, Padding::valid, 3, 0},
        {64, 64, 64, Padding::valid, 1, 0},
    };
    for (const Case& c : cases) {
        const Window w = windowAlong(c.in, c.kernel, c.stride, c.padding);
        EXPECT_EQ(w.outLength, c.out) << c.in << " " << c.kernel << " " << c.stride;
        EXPECT_EQ(w.before, c.before) << c.in << " " << c.kernel << " " << c.stride;
    }
}

TEST(NetworkOps, convolutionMatchesSumsWorkedByHand)
{
    // 4×4 picture of one channel, 1..16; two filters 3×3: all ones, and a single tap at the centre.
    std::vector<float> in(16);
    for (int i = 0; i < 16; ++i)
        in[std::size_t(i)] = float(i + 1);
    std::vector<float> ohwi(2 * 9, 0.0f);
    for (int i = 0; i < 9; ++i)
        ohwi[std::size_t(i)] = 1;
    ohwi[9 + 4] = 1;
    const float bias[] = {0.5f, -1};
    const ConvWeights w = convWeightsFromOhwi(ohwi, 2, 3, 3, 1, bias);

    // Stride 2, "same": a 2×2 output whose windows start at row/column 0 and 2; the padding is after.
    const auto out = run(8, [&](std::span<float> o) {
        conv2d(in, {4, 4, 1}, w, {2, 2}, Padding::same, Activation::none, o, {2, 2, 2});
    });
    // (0,0): rows 0-2, cols 0-2 = 1+2+3+5+6+7+9+10+11 = 54; centre tap 6.
    // (0,1): rows 0-2, cols 2-3 = 3+4+7+8+11+12 = 45; centre 8.
    // (1,0): rows 2-3, cols 0-2 = 9+10+11+13+14+15 = 72; centre 14.
    // (1,1): rows 2-3, cols 2-3 = 11+12+15+16 = 54; centre 16.
    const std::vector<float> expected = {54.5f, 5, 45.5f, 7, 72.5f, 13, 54.5f, 15};
    EXPECT_EQ(out, expected);

    // Stride 1 with two input channels and a 1×1 kernel: a per-pixel matrix product, then ReLU6.
    const float pixels[] = {1, 2, -3, 4};                 // two pixels of two channels
    const float weights[] = {1, 1, 2, -1, 10, 10};         // out0 = a+b, out1 = 2a-b, out2 = 10(a+b)
    const float noBias[] = {0, 0, 0};
    const ConvWeights pointwise = convWeightsFromOhwi(weights, 3, 1, 1, 2, noBias);
    const auto mixed = run(6, [&](std::span<float> o) {
        conv2d(pixels, {1, 2, 2}, pointwise, {1, 1}, Padding::valid, Activation::relu6, o, {1, 2, 3});
    });
    EXPECT_EQ(mixed, (std::vector<float>{3, 0, 6, 1, 0, 6}));
}

TEST(NetworkOps, depthwiseConvolutionKeepsEachChannelToItsOwnFilter)
{
    // 3×3 picture of two channels: channel 0 is 1..9, channel 1 is all 2.
    std::vector<float> in(18);
    for (int i = 0; i < 9; ++i) {
        in[std::size_t(2 * i)] = float(i + 1);
        in[std::size_t(2 * i + 1)] = 2;
    }
    // Channel 0: the tap right of centre; channel 1: every tap 1.
    std::vector<float> w(18, 0.0f);
    for (int t = 0; t < 9; ++t)
        w[std::size_t(2 * t + 1)] = 1;
    w[2 * 5] = 1;
    const float bias[] = {0, 1};
    const auto out = run(18, [&](std::span<float> o) {
        depthwiseConv2d(in, {3, 3, 2}, w, 3, 3, bias, {1, 1}, Padding::same, Activation::none, o, {3, 3, 2});
    });
    // Channel 0 takes its right neighbour (0 past the edge); channel 1 counts the taps inside × 2 + 1.
    const float right[] = {2, 3, 0, 5, 6, 0, 8, 9, 0};
    const float taps[] = {4, 6, 4, 6, 9, 6, 4, 6, 4};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(out[std::size_t(2 * i)], right[i]) << i;
        EXPECT_EQ(out[std::size_t(2 * i + 1)], 2 * taps[i] + 1) << i;
    }
}

TEST(NetworkOps, transposedConvolutionSpreadsEachInputOverItsOwnBlock)
{
    // 2×2 input of two channels; one output channel; 2×2 kernel, stride 2: every input pixel fills
    // its own 2×2 block of the 4×4 output with (a·k0 + b·k1) + bias.
    const float in[] = {1, 0, 2, 0, 0, 1, 3, 1}; // (a, b) per pixel
    // [out][ky][kx][in]: input channel 0 weighs 1,2,3,4 over the kernel, channel 1 10,20,30,40.
    const float w[] = {1, 10, 2, 20, 3, 30, 4, 40};
    const float bias[] = {0.25f};
    const auto out = run(16, [&](std::span<float> o) {
        transposeConv2dBias(in, {2, 2, 2}, w, 1, 2, 2, bias, {2, 2}, Padding::same, o, {4, 4, 1});
    });
    const std::vector<float> expected = {
        1.25f, 2.25f,  2.25f,  4.25f,  //
        3.25f, 4.25f,  6.25f,  8.25f,  //
        10.25f, 20.25f, 13.25f, 26.25f, //
        30.25f, 40.25f, 39.25f, 52.25f,
    };
    EXPECT_EQ(out, expected);
}

TEST(NetworkOps, elementwiseOperationsBroadcastOneValuePerChannel)
{
    const float a[] = {1, 2, 3, 4, 5, 6}; // 1×3 pixels of 2 channels
    const float same[] = {1, 1, 1, 1, 1, -10};
    const float perChannel[] = {10, -1};
    EXPECT_EQ(run(6, [&](std::span<float> o) { add(a, {1, 3, 2}, same, {1, 3, 2}, Activation::relu, o); }),
              (std::vector<float>{2, 3, 4, 5, 6, 0}));
    EXPECT_EQ(run(6, [&](std::span<float> o) { multiply(a, {1, 3, 2}, perChannel, {1, 1, 2}, Activation::none, o); }),
              (std::vector<float>{10, -2, 30, -4, 50, -6}));
    EXPECT_EQ(run(2, [&](std::span<float> o) { globalAverage(a, {1, 3, 2}, o); }), (std::vector<float>{3, 4}));
}

TEST(NetworkOps, bilinearResizingWithHalfPixelCentresMatchesWorkedValues)
{
    const float row[] = {0, 10};
    // Output x at (x + 0.5)/2 - 0.5 of the input: -0.25 (clamped to 0), 0.25, 0.75, 1.25 (clamped to 1).
    EXPECT_EQ(run(4, [&](std::span<float> o) { resizeBilinear(row, {1, 2, 1}, o, {1, 4, 1}, false, true); }),
              (std::vector<float>{0, 2.5f, 7.5f, 10}));
    // Without half-pixel centres: x/2 → 0, 0.5, 1, 1.5 (the last holds the edge).
    EXPECT_EQ(run(4, [&](std::span<float> o) { resizeBilinear(row, {1, 2, 1}, o, {1, 4, 1}, false, false); }),
              (std::vector<float>{0, 5, 10, 10}));
    // Corners aligned: 0, 1/3, 2/3, 1 of the way.
    const auto aligned = run(4, [&](std::span<float> o) { resizeBilinear(row, {1, 2, 1}, o, {1, 4, 1}, true, false); });
    EXPECT_FLOAT_EQ(aligned[1], 10.0f / 3);
    EXPECT_FLOAT_EQ(aligned[3], 10);
    // Both axes at once: 2×2 into 4×4, output (1,1) lies 0.25 of the way along each axis.
    const float square[] = {0, 4, 8, 12};
    const auto grown = run(16, [&](std::span<float> o) { resizeBilinear(square, {2, 2, 1}, o, {4, 4, 1}, false, true); });
    EXPECT_FLOAT_EQ(grown[5], 0.75f * 0.25f * 4 + 0.25f * 0.75f * 8 + 0.0625f * 12);
    EXPECT_FLOAT_EQ(grown[15], 12);
}

TEST(NetworkOps, activationsMatchTheirFormulas)
{
    const float x[] = {-4, -3, -1, 0, 1, 3, 4};
    const auto hs = run(7, [&](std::span<float> o) { hardSwish(x, o); });
    const float expected[] = {0, 0, -1.0f / 3, 0, 2.0f / 3, 3, 4};
    for (int i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ(hs[std::size_t(i)], expected[i]) << x[i];
    EXPECT_EQ(run(7, [&](std::span<float> o) { relu(x, o); }), (std::vector<float>{0, 0, 0, 0, 1, 3, 4}));
    const auto s = run(7, [&](std::span<float> o) { logistic(x, o); });
    EXPECT_FLOAT_EQ(s[3], 0.5f);
    EXPECT_FLOAT_EQ(s[4], 1 / (1 + std::exp(-1.0f)));
    EXPECT_NEAR(s[0] + s[6], 1.0f, 1e-6);
}

TEST(NetworkOps, halfPrecisionWidensExactly)
{
    struct Case {
        unsigned short half;
        float value;
    } cases[] = {
        {0x3c00, 1.0f}, {0xc000, -2.0f}, {0x7bff, 65504.0f}, {0x0001, std::ldexp(1.0f, -24)},
        {0x03ff, std::ldexp(1023.0f, -24)}, {0x0400, std::ldexp(1.0f, -14)}, {0x3555, 0.333251953125f},
        {0x8000, -0.0f}, {0x7c00, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(halfToFloat(c.half), c.value) << std::hex << c.half;
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));
}
