#include "render/PersonCutout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvara {

namespace {

constexpr int kRadius = 2;        // of the guided filter's box, in mask cells
constexpr float kEpsilon = 0.01f; // how strong an edge of the picture must be to be followed
constexpr float kLow = 0.25f;     // the soft threshold: transparent below, opaque above
constexpr float kHigh = 0.75f;

float brightness(QRgb p)
{
    return (0.299f * float(qRed(p)) + 0.587f * float(qGreen(p)) + 0.114f * float(qBlue(p))) * (1.0f / 255.0f);
}

// The mean over the (2r + 1)² box around each cell, the box cut at the grid's edges.
std::vector<float> boxMean(const std::vector<float>& v, int w, int h, int r)
{
    std::vector<double> sums(std::size_t(w + 1) * std::size_t(h + 1), 0.0);
    const auto at = [&](int x, int y) -> double& { return sums[std::size_t(y) * std::size_t(w + 1) + std::size_t(x)]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x + 1, y + 1) = v[std::size_t(y) * std::size_t(w) + std::size_t(x)] + at(x, y + 1) + at(x + 1, y) - at(x, y);
    std::vector<float> out(v.size());
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - r);
        const int y1 = std::min(h, y + r + 1);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - r);
            const int x1 = std::min(w, x + r + 1);
            const double sum = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
            out[std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(sum / double((y1 - y0) * (x1 - x0)));
        }
    }
    return out;
}

// Where full-size pixel i falls between two cells of a grid of `cells` along a side of `pixels`.
struct Tap {
    int low;
    int high;
    float weight; // of `high`
};

std::vector<Tap> taps(int pixels, int cells)
{
    std::vector<Tap> out(static_cast<std::size_t>(pixels));
    const float scale = float(cells) / float(pixels);
    for (int i = 0; i < pixels; ++i) {
        const float at = std::clamp((float(i) + 0.5f) * scale - 0.5f, 0.0f, float(cells - 1));
        const int low = std::min(int(at), cells - 1);
        out[std::size_t(i)] = {low, std::min(low + 1, cells - 1), at - float(low)};
    }
    return out;
}

} // namespace

QImage cutOutPerson(const QImage& picture, const PersonMask& mask)
{
    QImage out = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (out.isNull() || mask.isNull() || mask.values.size() != std::size_t(mask.width) * std::size_t(mask.height))
        return out;
    const int W = out.width();
    const int H = out.height();
    const int w = mask.width;
    const int h = mask.height;

    // The picture's brightness on the mask's grid: the mean of the pixels under each cell.
    std::vector<float> guide(mask.values.size(), 0.0f);
    std::vector<int> counts(mask.values.size(), 0);
    for (int y = 0; y < H; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(out.constScanLine(y));
        const std::size_t cy = std::size_t(std::int64_t(y) * h / H) * std::size_t(w);
        for (int x = 0; x < W; ++x) {
            const std::size_t cell = cy + std::size_t(std::int64_t(x) * w / W);
            guide[cell] += brightness(row[x]);
            ++counts[cell];
        }
    }
    // A picture smaller than the grid leaves cells without pixels; they get a middle brightness.
    for (std::size_t i = 0; i < guide.size(); ++i)
        guide[i] = counts[i] ? guide[i] / float(counts[i]) : 0.5f;

    // The guided filter's linear model per cell: mask ≈ a · brightness + b over each box.
    std::vector<float> guideSquared(guide.size());
    std::vector<float> product(guide.size());
    for (std::size_t i = 0; i < guide.size(); ++i) {
        guideSquared[i] = guide[i] * guide[i];
        product[i] = guide[i] * mask.values[i];
    }
    const std::vector<float> meanGuide = boxMean(guide, w, h, kRadius);
    const std::vector<float> meanMask = boxMean(mask.values, w, h, kRadius);
    const std::vector<float> meanSquared = boxMean(guideSquared, w, h, kRadius);
    const std::vector<float> meanProduct = boxMean(product, w, h, kRadius);
    std::vector<float> a(guide.size());
    std::vector<float> b(guide.size());
    for (std::size_t i = 0; i < guide.size(); ++i) {
        const float variance = meanSquared[i] - meanGuide[i] * meanGuide[i];
        const float covariance = meanProduct[i] - meanGuide[i] * meanMask[i];
        a[i] = covariance / (variance + kEpsilon);
        b[i] = meanMask[i] - a[i] * meanGuide[i];
    }
    const std::vector<float> meanA = boxMean(a, w, h, kRadius);
    const std::vector<float> meanB = boxMean(b, w, h, kRadius);

    // At full size: the interpolated model applied to each pixel's own brightness.
    const std::vector<Tap> columns = taps(W, w);
    const std::vector<Tap> rows = taps(H, h);
    const auto lerp = [&](const std::vector<float>& grid, const Tap& ty, const Tap& tx) {
        const float* r0 = grid.data() + std::size_t(ty.low) * std::size_t(w);
        const float* r1 = grid.data() + std::size_t(ty.high) * std::size_t(w);
        const float top = r0[tx.low] + (r0[tx.high] - r0[tx.low]) * tx.weight;
        const float bottom = r1[tx.low] + (r1[tx.high] - r1[tx.low]) * tx.weight;
        return top + (bottom - top) * ty.weight;
    };
    for (int y = 0; y < H; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        const Tap& ty = rows[std::size_t(y)];
        for (int x = 0; x < W; ++x) {
            const Tap& tx = columns[std::size_t(x)];
            const QRgb p = row[x];
            const float q = lerp(meanA, ty, tx) * brightness(p) + lerp(meanB, ty, tx);
            const float t = std::clamp((q - kLow) / (kHigh - kLow), 0.0f, 1.0f);
            const float alpha = t * t * (3 - 2 * t);
            const auto scaled = [&](int c) { return int(float(c) * alpha + 0.5f); };
            row[x] = qRgba(scaled(qRed(p)), scaled(qGreen(p)), scaled(qBlue(p)), scaled(qAlpha(p)));
        }
    }
    return out;
}

} // namespace kelvara
