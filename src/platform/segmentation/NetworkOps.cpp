#include "platform/segmentation/NetworkOps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/VectorClones.h"

// Vectors of eight floats through GCC's vector extensions, each hot loop built for AVX2 and for
// any x86-64. The helpers passing them are always inlined, so the ABI note does not apply.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#define KELVARA_INLINE inline __attribute__((always_inline))

namespace kelvara::segmentation {

namespace {

typedef float Vec8 __attribute__((vector_size(32)));

KELVARA_INLINE Vec8 load8(const float* p)
{
    Vec8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

KELVARA_INLINE void store8(float* p, Vec8 v)
{
    std::memcpy(p, &v, sizeof v);
}

// `pixels` rows of `I` inputs times the [I][O] weights: P pixels and V × 8 outputs at a time, the
// sums kept in registers over the whole input.
template <int P, int V>
KELVARA_INLINE void pointwiseBlock(const float* in, int I, const float* w, const float* bias, int O, int o, float* out)
{
    Vec8 acc[P][V];
    for (int v = 0; v < V; ++v) {
        const Vec8 b = load8(bias + o + 8 * v);
        for (int p = 0; p < P; ++p)
            acc[p][v] = b;
    }
    for (int i = 0; i < I; ++i) {
        Vec8 wv[V];
        for (int v = 0; v < V; ++v)
            wv[v] = load8(w + std::size_t(i) * O + o + 8 * v);
        for (int p = 0; p < P; ++p) {
            const float x = in[std::size_t(p) * I + i];
            for (int v = 0; v < V; ++v)
                acc[p][v] += x * wv[v];
        }
    }
    for (int p = 0; p < P; ++p)
        for (int v = 0; v < V; ++v)
            store8(out + std::size_t(p) * O + o + 8 * v, acc[p][v]);
}

template <int P>
KELVARA_INLINE void pointwiseTile(const float* in, int I, const float* w, const float* bias, int O, float* out)
{
    int o = 0;
    for (; o + 16 <= O; o += 16)
        pointwiseBlock<P, 2>(in, I, w, bias, O, o, out);
    for (; o + 8 <= O; o += 8)
        pointwiseBlock<P, 1>(in, I, w, bias, O, o, out);
    for (; o < O; ++o)
        for (int p = 0; p < P; ++p) {
            float sum = bias[o];
            for (int i = 0; i < I; ++i)
                sum += in[std::size_t(p) * I + i] * w[std::size_t(i) * O + o];
            out[std::size_t(p) * O + o] = sum;
        }
}

// Channels c to c + 8V of one depthwise output pixel, over the taps (y0..y1, x0..x1) of the window
// that starts at (iy, ix).
template <int V>
KELVARA_INLINE void depthwiseBlock(const float* in, Shape inShape, const float* weights, int kw, const float* bias, int y0,
                                   int y1, int x0, int x1, int iy, int ix, int c, float* out)
{
    const int C = inShape.channels;
    Vec8 acc[V];
    for (int v = 0; v < V; ++v)
        acc[v] = load8(bias + c + 8 * v);
    // Rows and taps start at the window's first tap inside the picture: a window hanging over the
    // left edge would otherwise point before the input.
    for (int ky = y0; ky < y1; ++ky) {
        const float* row = in + (std::size_t(iy + ky) * inShape.width + std::size_t(ix + x0)) * C + c;
        const float* taps = weights + (std::size_t(ky) * kw + std::size_t(x0)) * C + c;
        for (int kx = 0; kx < x1 - x0; ++kx)
            for (int v = 0; v < V; ++v)
                acc[v] += load8(row + std::size_t(kx) * C + 8 * v) * load8(taps + std::size_t(kx) * C + 8 * v);
    }
    for (int v = 0; v < V; ++v)
        store8(out + c + 8 * v, acc[v]);
}

// One output pixel of a convolution whose window starts at (y, x), possibly outside the picture:
// V × 8 output channels at a time, kept in registers over every tap.
template <int V>
KELVARA_INLINE void convolveBlock(const float* in, Shape inShape, const ConvWeights& w, int y, int x, int o, float* out)
{
    const int I = w.inChannels;
    const int O = w.outChannels;
    Vec8 acc[V];
    for (int v = 0; v < V; ++v)
        acc[v] = load8(w.bias.data() + o + 8 * v);
    for (int ky = std::max(0, -y); ky < std::min(w.kernelHeight, inShape.height - y); ++ky)
        for (int kx = std::max(0, -x); kx < std::min(w.kernelWidth, inShape.width - x); ++kx) {
            const float* px = in + (std::size_t(y + ky) * inShape.width + std::size_t(x + kx)) * I;
            const float* wk = w.weights.data() + (std::size_t(ky) * w.kernelWidth + kx) * I * O + o;
            for (int i = 0; i < I; ++i)
                for (int v = 0; v < V; ++v)
                    acc[v] += px[i] * load8(wk + std::size_t(i) * O + 8 * v);
        }
    for (int v = 0; v < V; ++v)
        store8(out + o + 8 * v, acc[v]);
}

KELVARA_INLINE void convolvePixel(const float* in, Shape inShape, const ConvWeights& w, int y, int x, float* out)
{
    const int I = w.inChannels;
    const int O = w.outChannels;
    int o = 0;
    for (; o + 16 <= O; o += 16)
        convolveBlock<2>(in, inShape, w, y, x, o, out);
    for (; o + 8 <= O; o += 8)
        convolveBlock<1>(in, inShape, w, y, x, o, out);
    for (; o < O; ++o) {
        float sum = w.bias[std::size_t(o)];
        for (int ky = std::max(0, -y); ky < std::min(w.kernelHeight, inShape.height - y); ++ky)
            for (int kx = std::max(0, -x); kx < std::min(w.kernelWidth, inShape.width - x); ++kx)
                for (int i = 0; i < I; ++i)
                    sum += in[(std::size_t(y + ky) * inShape.width + std::size_t(x + kx)) * I + std::size_t(i)]
                           * w.weights[((std::size_t(ky) * w.kernelWidth + kx) * I + i) * O + o];
        out[o] = sum;
    }
}

KELVARA_VECTOR_CLONES
void pointwise(const float* in, std::size_t pixels, int I, const float* w, const float* bias, int O, float* out)
{
    std::size_t p = 0;
    // Six pixels by sixteen outputs keep twelve sums in registers, the most that leaves room
    // for the weights.
    for (; p + 6 <= pixels; p += 6)
        pointwiseTile<6>(in + p * std::size_t(I), I, w, bias, O, out + p * std::size_t(O));
    for (; p + 4 <= pixels; p += 4)
        pointwiseTile<4>(in + p * std::size_t(I), I, w, bias, O, out + p * std::size_t(O));
    for (; p < pixels; ++p)
        pointwiseTile<1>(in + p * std::size_t(I), I, w, bias, O, out + p * std::size_t(O));
}

KELVARA_INLINE void activateAll(float* v, std::size_t n, Activation a)
{
    if (a == Activation::none)
        return;
    const float high = a == Activation::relu6 ? 6.0f : INFINITY;
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::min(std::max(v[i], 0.0f), high);
}

template <typename Combine>
KELVARA_INLINE void broadcastBinary(std::span<const float> a, Shape aShape, std::span<const float> b, Shape bShape,
                                    Activation activation, std::span<float> out, Combine combine)
{
    if (aShape == bShape) {
        for (std::size_t i = 0; i < a.size(); ++i)
            out[i] = combine(a[i], b[i]);
    } else {
        const std::size_t c = std::size_t(aShape.channels);
        const std::size_t pixels = std::size_t(aShape.height) * std::size_t(aShape.width);
        for (std::size_t p = 0; p < pixels; ++p)
            for (std::size_t k = 0; k < c; ++k)
                out[p * c + k] = combine(a[p * c + k], b[k]);
    }
    activateAll(out.data(), a.size(), activation);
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

KELVARA_VECTOR_CLONES
void conv2d(std::span<const float> in, Shape inShape, const ConvWeights& w, Stride stride, Padding padding,
            Activation activation, std::span<float> out, Shape outShape)
{
    if (w.kernelHeight == 1 && w.kernelWidth == 1 && stride.x == 1 && stride.y == 1) {
        pointwise(in.data(), std::size_t(inShape.height) * std::size_t(inShape.width), w.inChannels, w.weights.data(),
                  w.bias.data(), w.outChannels, out.data());
        activateAll(out.data(), outShape.count(), activation);
        return;
    }
    const int top = windowAlong(inShape.height, w.kernelHeight, stride.y, padding).before;
    const int left = windowAlong(inShape.width, w.kernelWidth, stride.x, padding).before;
    for (int oy = 0; oy < outShape.height; ++oy)
        for (int ox = 0; ox < outShape.width; ++ox)
            convolvePixel(in.data(), inShape, w, oy * stride.y - top, ox * stride.x - left,
                          out.data() + (std::size_t(oy) * outShape.width + ox) * w.outChannels);
    activateAll(out.data(), outShape.count(), activation);
}

KELVARA_VECTOR_CLONES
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
            const int y0 = std::max(0, top - oy * stride.y);
            const int y1 = std::min(kh, inShape.height + top - oy * stride.y);
            const int x0 = std::max(0, left - ox * stride.x);
            const int x1 = std::min(kw, inShape.width + left - ox * stride.x);
            const int iy = oy * stride.y - top;
            const int ix = ox * stride.x - left;
            int c = 0;
            for (; c + 32 <= C; c += 32)
                depthwiseBlock<4>(in.data(), inShape, weights.data(), kw, bias.data(), y0, y1, x0, x1, iy, ix, c, acc);
            for (; c + 8 <= C; c += 8)
                depthwiseBlock<1>(in.data(), inShape, weights.data(), kw, bias.data(), y0, y1, x0, x1, iy, ix, c, acc);
            for (; c < C; ++c) {
                float sum = bias[std::size_t(c)];
                for (int ky = y0; ky < y1; ++ky)
                    for (int kx = x0; kx < x1; ++kx)
                        sum += in[(std::size_t(iy + ky) * inShape.width + std::size_t(ix + kx)) * C + std::size_t(c)]
                               * weights[(std::size_t(ky) * kw + kx) * C + std::size_t(c)];
                acc[c] = sum;
            }
            activateAll(acc, std::size_t(C), activation);
        }
    }
}

KELVARA_VECTOR_CLONES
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

KELVARA_VECTOR_CLONES
void add(std::span<const float> a, Shape aShape, std::span<const float> b, Shape bShape, Activation activation,
         std::span<float> out)
{
    broadcastBinary(a, aShape, b, bShape, activation, out, [](float x, float y) { return x + y; });
}

KELVARA_VECTOR_CLONES
void multiply(std::span<const float> a, Shape aShape, std::span<const float> b, Shape bShape, Activation activation,
              std::span<float> out)
{
    broadcastBinary(a, aShape, b, bShape, activation, out, [](float x, float y) { return x * y; });
}

KELVARA_VECTOR_CLONES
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

KELVARA_VECTOR_CLONES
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

KELVARA_VECTOR_CLONES
void relu(std::span<const float> in, std::span<float> out)
{
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = std::max(in[i], 0.0f);
}

KELVARA_VECTOR_CLONES
void hardSwish(std::span<const float> in, std::span<float> out)
{
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float x = in[i];
        out[i] = x * std::min(std::max(x + 3.0f, 0.0f), 6.0f) / 6.0f;
    }
}

KELVARA_VECTOR_CLONES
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
