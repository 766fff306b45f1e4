#include "platform/segmentation/NetworkOps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace kelvara::segmentation {

namespace {

float activate(float v, Activation a)
{
    switch (a) {
    case Activation::none:
        return v;
    case Activation::relu:
        return std::max(v, 0.0f);
    case Activation::relu6:
        return std::clamp(v, 0.0f, 6.0f);
    }
    return v;
}

void activateAll(float* v, std::size_t n, Activation a)
{
    if (a == Activation::none)
        return;
    const float high = a == Activation::relu6 ? 6.0f : INFINITY;
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::min(std::max(v[i], 0.0f), high);
}

template <typename Combine>
void broadcastBinary(std::span<const float> a, Shape aShape, std::span<const float> b, Shape bShape, Activation activation,
                     std::span<float> out, Combine combine)
{
    if (aShape == bShape) {
        for (std::size_t i = 0; i < a.size(); ++i)
            out[i] = activate(combine(a[i], b[i]), activation);
        return;
    }
    const std::size_t c = std::size_t(aShape.channels);
    const std::size_t pixels = std::size_t(aShape.height) * std::size_t(aShape.width);
    for (std::size_t p = 0; p < pixels; ++p)
        for (std::size_t k = 0; k < c; ++k)
            out[p * c + k] = activate(combine(a[p * c + k], b[k]), activation);
}

} // namespace

Window windowAlong(int inLength, int kernel, int stride, Padding padding)
{
    if (padding == Padding::valid)
        return {(inLength - kernel) / stride + 1, 0};
    const int out = (inLength + stride - 1) / stride;
    const int total = std::max(0, (out - 1) * stride + kernel - inLength);
    return {out, total / 2};
}

ConvWeights convWeightsFromOhwi(std::span<const float> ohwi, int out, int kh, int kw, int in, std::span<const float> bias)
{
    ConvWeights w;
    w.outChannels = out;
    w.kernelHeight = kh;
    w.kernelWidth = kw;
    w.inChannels = in;
    w.weights.resize(std::size_t(out) * kh * kw * in);
    for (int o = 0; o < out; ++o)
        for (int y = 0; y < kh; ++y)
            for (int x = 0; x < kw; ++x)
                for (int i = 0; i < in; ++i)
                    w.weights[((std::size_t(y) * kw + x) * in + i) * out + o] = ohwi[((std::size_t(o) * kh + y) * kw + x) * in + i];
    w.bias.assign(bias.begin(), bias.end());
    return w;
}

void conv2d(std::span<const float> in, Shape inShape, const ConvWeights& w, Stride stride, Padding padding,
            Activation activation, std::span<float> out, Shape outShape)
{
    const int top = windowAlong(inShape.height, w.kernelHeight, stride.y, padding).before;
    const int left = windowAlong(inShape.width, w.kernelWidth, stride.x, padding).before;
    const int O = w.outChannels;
    const int I = w.inChannels;
    const float* bias = w.bias.data();
    for (int oy = 0; oy < outShape.height; ++oy) {
        for (int ox = 0; ox < outShape.width; ++ox) {
            float* acc = out.data() + (std::size_t(oy) * outShape.width + ox) * O;
            std::copy(bias, bias + O, acc);
            for (int ky = 0; ky < w.kernelHeight; ++ky) {
                const int iy = oy * stride.y - top + ky;
                if (iy < 0 || iy >= inShape.height)
                    continue;
                for (int kx = 0; kx < w.kernelWidth; ++kx) {
                    const int ix = ox * stride.x - left + kx;
                    if (ix < 0 || ix >= inShape.width)
                        continue;
                    const float* px = in.data() + (std::size_t(iy) * inShape.width + ix) * I;
                    const float* wk = w.weights.data() + (std::size_t(ky) * w.kernelWidth + kx) * I * O;
                    for (int i = 0; i < I; ++i) {
                        const float v = px[i];
                        const float* row = wk + std::size_t(i) * O;
                        for (int o = 0; o < O; ++o)
                            acc[o] += v * row[o];
                    }
                }
            }
            activateAll(acc, std::size_t(O), activation);
        }
    }
}

void depthwiseConv2d(std::span<const float> in, Shape inShape, std::span<const float> weights, int kh, int kw,
                     std::span<const float> bias, Stride stride, Padding padding, Activation activation,
                     std::span<float> out, Shape outShape)
{
    const int top = windowAlong(inShape.height, kh, stride.y, padding).before;
    const int left = windowAlong(inShape.width, kw, stride.x, padding).before;
    const int C = inShape.channels;
    for (int oy = 0; oy < outShape.height; ++oy) {
        for (int ox = 0; ox < outShape.width; ++ox) {
            float* acc = out.data() + (std::size_t(oy) * outShape.width + ox) * C;
            std::copy(bias.begin(), bias.end(), acc);
            for (int ky = 0; ky < kh; ++ky) {
                const int iy = oy * stride.y - top + ky;
                if (iy < 0 || iy >= inShape.height)
                    continue;
                for (int kx = 0; kx < kw; ++kx) {
                    const int ix = ox * stride.x - left + kx;
                    if (ix < 0 || ix >= inShape.width)
                        continue;
                    const float* px = in.data() + (std::size_t(iy) * inShape.width + ix) * C;
                    const float* wk = weights.data() + (std::size_t(ky) * kw + kx) * C;
                    for (int c = 0; c < C; ++c)
                        acc[c] += px[c] * wk[c];
                }
            }
            activateAll(acc, std::size_t(C), activation);
        }
    }
}

void transposeConv2dBias(std::span<const float> in, Shape inShape, std::span<const float> weights, int outChannels,
                         int kh, int kw, std::span<const float> bias, Stride stride, Padding padding,
                         std::span<float> out, Shape outShape)
{
    const auto before = [&](int inLength, int kernel, int s, int outLength) {
        return padding == Padding::same ? std::max(0, (inLength - 1) * s + kernel - outLength) / 2 : 0;
    };
    const int top = before(inShape.height, kh, stride.y, outShape.height);
    const int left = before(inShape.width, kw, stride.x, outShape.width);
    const int I = inShape.channels;
    const int O = outChannels;
    for (std::size_t p = 0; p < std::size_t(outShape.height) * outShape.width; ++p)
        std::copy(bias.begin(), bias.end(), out.data() + p * O);
    for (int iy = 0; iy < inShape.height; ++iy) {
        for (int ix = 0; ix < inShape.width; ++ix) {
            const float* px = in.data() + (std::size_t(iy) * inShape.width + ix) * I;
            for (int ky = 0; ky < kh; ++ky) {
                const int oy = iy * stride.y - top + ky;
                if (oy < 0 || oy >= outShape.height)
                    continue;
                for (int kx = 0; kx < kw; ++kx) {
                    const int ox = ix * stride.x - left + kx;
                    if (ox < 0 || ox >= outShape.width)
                        continue;
                    float* dst = out.data() + (std::size_t(oy) * outShape.width + ox) * O;
                    for (int o = 0; o < O; ++o) {
                        const float* wr = weights.data() + ((std::size_t(o) * kh + ky) * kw + kx) * I;
                        float sum = 0;
                        for (int i = 0; i < I; ++i)
                            sum += px[i] * wr[i];
                        dst[o] += sum;
                    }
                }
            }
        }
    }
}

void add(std::span<const float> a, Shape aShape, std::span<const float> b, Shape bShape, Activation activation,
         std::span<float> out)
{
    broadcastBinary(a, aShape, b, bShape, activation, out, [](float x, float y) { return x + y; });
}

void multiply(std::span<const float> a, Shape aShape, std::span<const float> b, Shape bShape, Activation activation,
              std::span<float> out)
{
    broadcastBinary(a, aShape, b, bShape, activation, out, [](float x, float y) { return x * y; });
}

void globalAverage(std::span<const float> in, Shape inShape, std::span<float> out)
{
    const std::size_t c = std::size_t(inShape.channels);
    const std::size_t pixels = std::size_t(inShape.height) * std::size_t(inShape.width);
    std::fill(out.begin(), out.begin() + std::ptrdiff_t(c), 0.0f);
    for (std::size_t p = 0; p < pixels; ++p)
        for (std::size_t k = 0; k < c; ++k)
            out[k] += in[p * c + k];
    for (std::size_t k = 0; k < c; ++k)
        out[k] /= float(pixels);
}

void resizeBilinear(std::span<const float> in, Shape inShape, std::span<float> out, Shape outShape, bool alignCorners,
                    bool halfPixelCentres)
{
    const auto scaleOf = [&](int inLength, int outLength) {
        return alignCorners && outLength > 1 ? float(inLength - 1) / float(outLength - 1) : float(inLength) / float(outLength);
    };
    struct Tap {
        float at;
        int low;
        int high;
    };
    const auto tap = [&](int value, float scale, int inLength) {
        const float at = halfPixelCentres ? (float(value) + 0.5f) * scale - 0.5f : float(value) * scale;
        return Tap{at, std::max(int(std::floor(at)), 0), std::min(int(std::ceil(at)), inLength - 1)};
    };
    const float sy = scaleOf(inShape.height, outShape.height);
    const float sx = scaleOf(inShape.width, outShape.width);
    const int C = inShape.channels;
    const auto px = [&](int y, int x) { return in.data() + (std::size_t(y) * inShape.width + x) * C; };
    for (int y = 0; y < outShape.height; ++y) {
        const Tap ty = tap(y, sy, inShape.height);
        const float dy = ty.at - float(ty.low);
        for (int x = 0; x < outShape.width; ++x) {
            const Tap tx = tap(x, sx, inShape.width);
            const float dx = tx.at - float(tx.low);
            const float* a = px(ty.low, tx.low);
            const float* b = px(ty.high, tx.low);
            const float* c = px(ty.low, tx.high);
            const float* d = px(ty.high, tx.high);
            float* dst = out.data() + (std::size_t(y) * outShape.width + x) * C;
            for (int k = 0; k < C; ++k)
                dst[k] = a[k] * (1 - dy) * (1 - dx) + b[k] * dy * (1 - dx) + c[k] * (1 - dy) * dx + d[k] * dy * dx;
        }
    }
}

void relu(std::span<const float> in, std::span<float> out)
{
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = std::max(in[i], 0.0f);
}

void hardSwish(std::span<const float> in, std::span<float> out)
{
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float x = in[i];
        out[i] = x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) / 6.0f;
    }
}

void logistic(std::span<const float> in, std::span<float> out)
{
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = 1.0f / (1.0f + std::exp(-in[i]));
}

float halfToFloat(unsigned short half)
{
    const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise it.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while ((mantissa & 0x400u) == 0);
            bits = sign | (std::uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3ffu) << 13);
        }
    } else if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

} // namespace kelvara::segmentation
