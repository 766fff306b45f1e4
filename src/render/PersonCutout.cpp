#include "render/PersonCutout.h"

#include "core/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// The loops over every pixel are built for AVX2 and for any x86-64 (vector types stay in this file).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace kelvara {

namespace {

constexpr int kRadius = 2;        // of the guided filter's box, in mask cells
constexpr float kEpsilon = 0.01f; // how strong an edge of the picture must be to be followed
constexpr float kLow = 0.25f;     // the soft threshold: transparent below, opaque above
constexpr float kHigh = 0.75f;

// The weighted sum of the channels brightness is read as, for single floats or vectors of them.
template <typename T>
inline T luma(T red, T green, T blue)
{
    return 0.299f * red + 0.587f * green + 0.114f * blue;
}

float brightness(QRgb p)
{
    return luma(float(qRed(p)), float(qGreen(p)), float(qBlue(p))) * (1.0f / 255.0f);
}

// The brightness of each pixel of a row.
KELVARA_VECTOR_CLONES
void rowBrightness(const QRgb* from, int width, float* out)
{
    for (int x = 0; x < width; ++x)
        out[x] = brightness(from[x]);
}

typedef float Floats8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));

// The soft threshold of the model's value: 0 below kLow, 1 above kHigh, smooth between.
template <typename T>
inline T threshold(T value)
{
    T t = (value - kLow) * (1.0f / (kHigh - kLow));
    t = t > 0.0f ? t : T{} + 0.0f;
    t = t < 1.0f ? t : T{} + 1.0f;
    return t * t * (3.0f - 2.0f * t);
}

// One row of a drawn picture, in place: each pixel scaled by the threshold of a · brightness + b,
// its brightness taken from its colour before premultiplication. Eight pixels at a time.
KELVARA_VECTOR_CLONES
void cutRow(QRgb* row, int width, const float* A, const float* B)
{
    const auto channel = [](Ints8 p, int shift) { return __builtin_convertvector((p >> shift) & 0xff, Floats8); };
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Ints8 p;
        Floats8 a;
        Floats8 b;
        std::memcpy(&p, row + x, sizeof p);
        std::memcpy(&a, A + x, sizeof a);
        std::memcpy(&b, B + x, sizeof b);
        const Floats8 red = channel(p, 16);
        const Floats8 green = channel(p, 8);
        const Floats8 blue = channel(p, 0);
        const Floats8 opacity = channel(p, 24);
        const Floats8 covered = opacity > 0.0f ? opacity : Floats8{} + 1.0f;
        const Floats8 light = luma(red, green, blue) / covered;
        // Exactly 1 inside the person, where the pixel is kept as it is.
        const Floats8 alpha = threshold(a * light + b);
        const auto scaled = [&](Floats8 c) { return __builtin_convertvector(c * alpha + 0.5f, Ints8); };
        const Ints8 out = (scaled(opacity) << 24) | (scaled(red) << 16) | (scaled(green) << 8) | scaled(blue);
        std::memcpy(row + x, &out, sizeof out);
    }
    for (; x < width; ++x) {
        const QRgb p = row[x];
        const float covered = qAlpha(p) > 0 ? float(qAlpha(p)) : 1.0f;
        const float light = luma(float(qRed(p)), float(qGreen(p)), float(qBlue(p))) / covered;
        const float alpha = threshold(A[x] * light + B[x]);
        const auto scaled = [&](int c) { return std::uint32_t(int(float(c) * alpha + 0.5f)); };
        row[x] = (scaled(qAlpha(p)) << 24) | (scaled(qRed(p)) << 16) | (scaled(qGreen(p)) << 8) | scaled(qBlue(p));
    }
}

// Where a picture coordinate falls between the matte's cells, centres aligned and clamped to the
// outer cells, as linearTaps places samples.
LinearTap tapAt(double pictureCoordinate, double pictureLength, int cells)
{
    const double at = std::clamp(pictureCoordinate * cells / pictureLength - 0.5, 0.0, double(cells - 1));
    const int low = std::min(int(at), cells - 1);
    return {low, std::min(low + 1, cells - 1), float(at - low)};
}

// The mean over the (2r + 1)² box around each cell, the box cut at the grid's edges: running sums
// along each row (into `across`), then running sums of those down the columns (into `out`).
void boxMean(const std::vector<float>& v, int w, int h, int r, std::vector<float>& across, std::vector<float>& out)
{
    across.resize(v.size());
    for (int y = 0; y < h; ++y) {
        const float* in = v.data() + std::size_t(y) * std::size_t(w);
        float* sums = across.data() + std::size_t(y) * std::size_t(w);
        double sum = 0;
        for (int x = 0; x < std::min(r, w); ++x)
            sum += in[x];
        for (int x = 0; x < w; ++x) {
            if (x + r < w)
                sum += in[x + r];
            if (x - r - 1 >= 0)
                sum -= in[x - r - 1];
            sums[x] = float(sum);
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
    out.resize(v.size());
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
}

// The grids a matte is worked out in, kept by each thread from one camera frame to the next:
// allocated afresh, grids this size come straight from the system and are cleared page by page
// on every frame.
struct MatteScratch {
    std::vector<float> guide, squared, product, meanGuide, meanMask, meanSquared, meanProduct, a, b, across, light;
    std::vector<int> counts, cellOfColumn;
};

} // namespace

PersonMatte personMatte(const QImage& picture, const PersonMask& mask)
{
    if (picture.isNull() || mask.isNull() || mask.values.size() != std::size_t(mask.width) * std::size_t(mask.height))
        return {};
    // Camera frames come opaque or premultiplied: read as they are.
    const QImage source = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32_Premultiplied
                              ? picture
                              : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int W = source.width();
    const int H = source.height();
    const int w = mask.width;
    const int h = mask.height;

    thread_local MatteScratch scratch;
    MatteScratch& m = scratch;
    const std::size_t cells = mask.values.size();

    // The picture's brightness on the mask's grid: the mean of the pixels under each cell.
    m.guide.assign(cells, 0.0f);
    m.counts.assign(cells, 0);
    m.cellOfColumn.resize(std::size_t(W));
    for (int x = 0; x < W; ++x)
        m.cellOfColumn[std::size_t(x)] = int(std::int64_t(x) * w / W);
    m.light.resize(std::size_t(W));
    for (int y = 0; y < H; ++y) {
        rowBrightness(reinterpret_cast<const QRgb*>(source.constScanLine(y)), W, m.light.data());
        const std::size_t cy = std::size_t(std::int64_t(y) * h / H) * std::size_t(w);
        for (int x = 0; x < W; ++x) {
            const std::size_t cell = cy + std::size_t(m.cellOfColumn[std::size_t(x)]);
            m.guide[cell] += m.light[std::size_t(x)];
            ++m.counts[cell];
        }
    }
    // A picture smaller than the grid leaves cells without pixels; they get a middle brightness.
    for (std::size_t i = 0; i < cells; ++i)
        m.guide[i] = m.counts[i] ? m.guide[i] / float(m.counts[i]) : 0.5f;

    // The guided filter's linear model per cell: mask ≈ a · brightness + b over each box.
    m.squared.resize(cells);
    m.product.resize(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        m.squared[i] = m.guide[i] * m.guide[i];
        m.product[i] = m.guide[i] * mask.values[i];
    }
    boxMean(m.guide, w, h, kRadius, m.across, m.meanGuide);
    boxMean(mask.values, w, h, kRadius, m.across, m.meanMask);
    boxMean(m.squared, w, h, kRadius, m.across, m.meanSquared);
    boxMean(m.product, w, h, kRadius, m.across, m.meanProduct);
    m.a.resize(cells);
    m.b.resize(cells);
    for (std::size_t i = 0; i < cells; ++i) {
        const float variance = m.meanSquared[i] - m.meanGuide[i] * m.meanGuide[i];
        const float covariance = m.meanProduct[i] - m.meanGuide[i] * m.meanMask[i];
        m.a[i] = covariance / (variance + kEpsilon);
        m.b[i] = m.meanMask[i] - m.a[i] * m.meanGuide[i];
    }
    PersonMatte matte{w, h, {}, {}};
    boxMean(m.a, w, h, kRadius, m.across, matte.a);
    boxMean(m.b, w, h, kRadius, m.across, matte.b);
    // Values too small to matter would be subnormal in the products below, many times slower.
    for (std::vector<float>* grid : {&matte.a, &matte.b})
        for (float& v : *grid)
            v = std::abs(v) < 1e-12f ? 0.0f : v;
    return matte;
}

void applyPersonMatte(QImage& drawn, const PersonMatte& matte, QSizeF pictureSize, const QTransform& toPicture)
{
    if (matte.isNull() || drawn.isNull() || drawn.format() != QImage::Format_ARGB32_Premultiplied
        || matte.a.size() != std::size_t(matte.width) * std::size_t(matte.height) || matte.b.size() != matte.a.size()
        || !(pictureSize.width() > 0) || !(pictureSize.height() > 0))
        return;
    const int W = drawn.width();
    const int w = matte.width;
    std::vector<float> rowA(static_cast<std::size_t>(w));
    std::vector<float> rowB(static_cast<std::size_t>(w));
    std::vector<float> A(static_cast<std::size_t>(W));
    std::vector<float> B(static_cast<std::size_t>(W));
    // The model at one cell-grid point: interpolated between two rows, then two columns.
    const auto along = [&](const LinearTap& tx, std::size_t x) {
        A[x] = rowA[std::size_t(tx.low)] + (rowA[std::size_t(tx.high)] - rowA[std::size_t(tx.low)]) * tx.weight;
        B[x] = rowB[std::size_t(tx.low)] + (rowB[std::size_t(tx.high)] - rowB[std::size_t(tx.low)]) * tx.weight;
    };
    const auto down = [&](const LinearTap& ty) {
        for (int x = 0; x < w; ++x) {
            const std::size_t lo = std::size_t(ty.low) * std::size_t(w) + std::size_t(x);
            const std::size_t hi = std::size_t(ty.high) * std::size_t(w) + std::size_t(x);
            rowA[std::size_t(x)] = matte.a[lo] + (matte.a[hi] - matte.a[lo]) * ty.weight;
            rowB[std::size_t(x)] = matte.b[lo] + (matte.b[hi] - matte.b[lo]) * ty.weight;
        }
    };
    // A map that keeps rows as rows and columns as columns (scaling, mirroring, moving: how pictures
    // are drawn) reads each    // row of the model once; any other map reads it per pixel.
    const bool rowsStay = toPicture.m12() == 0 && toPicture.m21() == 0 && toPicture.m13() == 0 && toPicture.m23() == 0;
    std::vector<LinearTap> columns;
    if (rowsStay) {
        columns.reserve(std::size_t(W));
        for (int x = 0; x < W; ++x)
            columns.push_back(tapAt(toPicture.map(QPointF(x + 0.5, 0.5)).x(), pictureSize.width(), w));
    }
    for (int y = 0; y < drawn.height(); ++y) {
        if (rowsStay) {
            down(tapAt(toPicture.map(QPointF(0.5, y + 0.5)).y(), pictureSize.height(), matte.height));
            for (int x = 0; x < W; ++x)
                along(columns[std::size_t(x)], std::size_t(x));
        } else {
            for (int x = 0; x < W; ++x) {
                const QPointF at = toPicture.map(QPointF(x + 0.5, y + 0.5));
                down(tapAt(at.y(), pictureSize.height(), matte.height));
                along(tapAt(at.x(), pictureSize.width(), w), std::size_t(x));
            }
        }
        cutRow(reinterpret_cast<QRgb*>(drawn.scanLine(y)), W, A.data(), B.data());
    }
}

} // namespace kelvara
