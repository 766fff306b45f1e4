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

// The mean over the (2r + 1)² box around each cell, the box cut at the grid's edges: running sums
// along each row, then running sums of those down the columns. Only a row of sums besides the
// result is kept, so nothing large is cleared or faulted in on every frame.
std::vector<float> boxMean(const std::vector<float>& v, int w, int h, int r)
{
    std::vector<float> across(v.size());
    for (int y = 0; y < h; ++y) {
        const float* in = v.data() + std::size_t(y) * std::size_t(w);
        float* out = across.data() + std::size_t(y) * std::size_t(w);
        double sum = 0;
        for (int x = 0; x < std::min(r, w); ++x)
            sum += in[x];
        for (int x = 0; x < w; ++x) {
            if (x + r < w)
                sum += in[x + r];
            if (x - r - 1 >= 0)
                sum -= in[x - r - 1];
            out[x] = float(sum);
        }
    }
    std::vector<double> columns(std::size_t(w), 0.0);
    const auto addRow = [&](int y, double sign) {
        const float* row = across.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            columns[std::size_t(x)] += sign * row[x];
    };
    for (int y = 0; y < std::min(r, h); ++y)
        addRow(y, 1);
    std::vector<float> out(v.size());
    for (int y = 0; y < h; ++y) {
        if (y + r < h)
            addRow(y + r, 1);
        if (y - r - 1 >= 0)
            addRow(y - r - 1, -1);
        const int rowsIn = std::min(h, y + r + 1) - std::max(0, y - r);
        float* row = out.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            const int columnsIn = std::min(w, x + r + 1) - std::max(0, x - r);
            row[x] = float(columns[std::size_t(x)] / double(rowsIn * columnsIn));
        }
    }
    return out;
}

} // namespace

QImage cutOutPerson(const QImage& picture, const PersonMask& mask)
{
    if (picture.isNull() || mask.isNull() || mask.values.size() != std::size_t(mask.width) * std::size_t(mask.height))
        return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Camera frames come opaque or premultiplied: read as they are, written once into the result.
    const QImage source = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32_Premultiplied
                              ? picture
                              : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    const int W = out.width();
    const int H = out.height();
    const int w = mask.width;
    const int h = mask.height;

    // The picture's brightness on the mask's grid: the mean of the pixels under each cell.
    std::vector<float> guide(mask.values.size(), 0.0f);
    std::vector<int> counts(mask.values.size(), 0);
    std::vector<int> cellOfColumn(static_cast<std::size_t>(W));
    for (int x = 0; x < W; ++x)
        cellOfColumn[std::size_t(x)] = int(std::int64_t(x) * w / W);
    for (int y = 0; y < H; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        const std::size_t cy = std::size_t(std::int64_t(y) * h / H) * std::size_t(w);
        for (int x = 0; x < W; ++x) {
            const std::size_t cell = cy + std::size_t(cellOfColumn[std::size_t(x)]);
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
    std::vector<float> meanA = boxMean(a, w, h, kRadius);
    std::vector<float> meanB = boxMean(b, w, h, kRadius);
    // Values too small to matter would be subnormal in the products below, many times slower.
    for (std::vector<float>* grid : {&meanA, &meanB})
        for (float& v : *grid)
            v = std::abs(v) < 1e-12f ? 0.0f : v;

    // At full size: the interpolated model applied to each pixel's own brightness.
    const std::vector<LinearTap> columns = linearTaps(W, w);
    const std::vector<LinearTap> rows = linearTaps(H, h);
    std::vector<float> rowA(static_cast<std::size_t>(w));
    std::vector<float> rowB(static_cast<std::size_t>(w));
    for (int y = 0; y < H; ++y) {
        // The model's coefficients interpolated down to this row once, then along it per pixel.
        const LinearTap& ty = rows[std::size_t(y)];
        for (int x = 0; x < w; ++x) {
            const std::size_t low = std::size_t(ty.low) * std::size_t(w) + std::size_t(x);
            const std::size_t high = std::size_t(ty.high) * std::size_t(w) + std::size_t(x);
            rowA[std::size_t(x)] = meanA[low] + (meanA[high] - meanA[low]) * ty.weight;
            rowB[std::size_t(x)] = meanB[low] + (meanB[high] - meanB[low]) * ty.weight;
        }
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < W; ++x) {
            const LinearTap& tx = columns[std::size_t(x)];
            const float a = rowA[std::size_t(tx.low)] + (rowA[std::size_t(tx.high)] - rowA[std::size_t(tx.low)]) * tx.weight;
            const float b = rowB[std::size_t(tx.low)] + (rowB[std::size_t(tx.high)] - rowB[std::size_t(tx.low)]) * tx.weight;
            const QRgb p = from[x];
            const float t = std::clamp((a * brightness(p) + b - kLow) * (1.0f / (kHigh - kLow)), 0.0f, 1.0f);
            const float alpha = t * t * (3 - 2 * t);
            if (alpha >= 1.0f) {
                row[x] = p;
                continue;
            }
            const auto scaled = [&](std::uint32_t c) { return std::uint32_t(float(c) * alpha + 0.5f); };
            row[x] = (scaled(qAlpha(p)) << 24) | (scaled(qRed(p)) << 16) | (scaled(qGreen(p)) << 8) | scaled(qBlue(p));
        }
    }
    return out;
}

} // namespace kelvara
