#include "render/Blur.h"

#include "render/Composite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kelvara {

namespace {

// A working picture: premultiplied ARGB, one 32-bit word per pixel, rows packed.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> px;

    Plane(int w, int h) : width(w), height(h), px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0) {}
    std::uint32_t* row(int y) { return px.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width); }
    const std::uint32_t* row(int y) const
    {
        return px.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    }
};

inline int clampInt(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The pixels of `area` with the picture's edge repeated outward.
Plane fetchClamped(const QImage& image, QRect area)
{
    Plane plane(area.width(), area.height());
    const int w = image.width();
    const int h = image.height();
    std::vector<int> columns(static_cast<std::size_t>(area.width()));
    for (int x = 0; x < area.width(); ++x)
        columns[static_cast<std::size_t>(x)] = clampInt(area.left() + x, 0, w - 1);
    // The columns that lie on the picture are copied as they are; only those past it repeat the edge.
    const int onFrom = std::clamp(-area.left(), 0, area.width());
    const int onTo = std::clamp(w - area.left(), onFrom, area.width());
    for (int y = 0; y < area.height(); ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(image.constScanLine(clampInt(area.top() + y, 0, h - 1)));
        std::uint32_t* dst = plane.row(y);
        for (int x = 0; x < onFrom; ++x)
            dst[x] = src[columns[static_cast<std::size_t>(x)]];
        std::copy(src + (area.left() + onFrom), src + (area.left() + onTo), dst + onFrom);
        for (int x = onTo; x < area.width(); ++x)
            dst[x] = src[columns[static_cast<std::size_t>(x)]];
    }
    return plane;
}

QImage toImage(const Plane& plane, int offsetX, int offsetY, int width, int height)
{
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* src = plane.row(y + offsetY) + offsetX;
        std::copy(src, src + width, reinterpret_cast<std::uint32_t*>(out.scanLine(y)));
    }
    return out;
}

inline void addPixel(std::uint32_t p, std::uint32_t* s)
{
    s[0] += p & 0xff;
    s[1] += (p >> 8) & 0xff;
    s[2] += (p >> 16) & 0xff;
    s[3] += p >> 24;
}

inline void subPixel(std::uint32_t p, std::uint32_t* s)
{
    s[0] -= p & 0xff;
    s[1] -= (p >> 8) & 0xff;
    s[2] -= (p >> 16) & 0xff;
    s[3] -= p >> 24;
}

// sum × scale / 2^24, rounded.
inline std::uint32_t packScaled(const std::uint32_t* s, std::uint64_t scale)
{
    constexpr std::uint64_t half = 1u << 23;
    const auto c = [&](int i) { return static_cast<std::uint32_t>((s[i] * scale + half) >> 24); };
    return c(0) | (c(1) << 8) | (c(2) << 16) | (c(3) << 24);
}

#if defined(__x86_64__) || defined(__i386__)
bool hasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// The four channels of a pixel in 32-bit lanes.
[[gnu::target("avx2")]] inline __m128i widen(std::uint32_t p)
{
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(p)));
}

// The channel sums × scale / 2^24, rounded, as one pixel. The product stays below 2^32 since
// every sum is at most 255 × (2r + 1) and scale 2^24 / (2r + 1), so 32-bit lanes give what
// packScaled gives.
[[gnu::target("avx2")]] inline std::uint32_t packLanes(__m128i sums, __m128i scale, __m128i half)
{
    const __m128i c = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(sums, scale), half), 24);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(c, c), c)));
}

[[gnu::target("avx2")]] void boxRowAvx2(std::uint32_t* row, const std::uint32_t* line, int w, int r, std::uint32_t scale)
{
    const __m128i k = _mm_set1_epi32(static_cast<int>(scale));
    const __m128i half = _mm_set1_epi32(1 << 23);
    __m128i s = _mm_setzero_si128();
    for (int i = -r; i <= r; ++i)
        s = _mm_add_epi32(s, widen(line[clampInt(i, 0, w - 1)]));
    for (int x = 0; x < w; ++x) {
        row[x] = packLanes(s, k, half);
        s = _mm_add_epi32(s, widen(line[std::min(x + r + 1, w - 1)]));
        s = _mm_sub_epi32(s, widen(line[std::max(x - r, 0)]));
    }
}

// One row of the column pass: each of `w` pixels out of its column's sums, which then take in
// `in` and let go of `gone`; two pixels per step.
[[gnu::target("avx2")]] void boxColumnStepAvx2(std::uint32_t* out, const std::uint32_t* in, const std::uint32_t* gone,
                                               std::uint32_t* sums, int w, std::uint32_t scale)
{
    const __m256i k = _mm256_set1_epi32(static_cast<int>(scale));
    const __m256i half = _mm256_set1_epi32(1 << 23);
    int x = 0;
    for (; x + 2 <= w; x += 2) {
        auto* at = reinterpret_cast<__m256i*>(sums + static_cast<std::size_t>(x) * 4);
        __m256i s = _mm256_loadu_si256(at);
        const __m256i c = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(s, k), half), 24);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(c, c), c);
        const auto first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
        const auto second = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
        out[x] = first;
        out[x + 1] = second;
        const __m256i add = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)));
        const __m256i sub = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gone + x)));
        s = _mm256_sub_epi32(_mm256_add_epi32(s, add), sub);
        _mm256_storeu_si256(at, s);
    }
    for (; x < w; ++x) {
        std::uint32_t* s = sums + static_cast<std::size_t>(x) * 4;
        out[x] = packScaled(s, scale);
        addPixel(in[x], s);
        subPixel(gone[x], s);
    }
}
#endif

// A box of 2r + 1 pixels along each row; the row's ends repeat.
void boxRows(Plane& p, int r, std::vector<std::uint32_t>& line)
{
    if (r <= 0)
        return;
    const std::uint64_t scale = (std::uint64_t{1} << 24) / static_cast<std::uint64_t>(2 * r + 1);
    const int w = p.width;
    line.resize(static_cast<std::size_t>(w));
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = hasAvx2();
#endif
    for (int y = 0; y < p.height; ++y) {
        std::uint32_t* row = p.row(y);
        std::copy(row, row + w, line.begin());
#if defined(__x86_64__) || defined(__i386__)
        if (avx2) {
            boxRowAvx2(row, line.data(), w, r, static_cast<std::uint32_t>(scale));
            continue;
        }
#endif
        std::uint32_t s[4] = {0, 0, 0, 0};
        for (int i = -r; i <= r; ++i)
            addPixel(line[static_cast<std::size_t>(clampInt(i, 0, w - 1))], s);
        for (int x = 0; x < w; ++x) {
            row[x] = packScaled(s, scale);
            addPixel(line[static_cast<std::size_t>(std::min(x + r + 1, w - 1))], s);
            subPixel(line[static_cast<std::size_t>(std::max(x - r, 0))], s);
        }
    }
}

// The same down the columns, with running sums per column so that rows are read in order.
void boxColumns(Plane& p, int r, std::vector<std::uint32_t>& sums, Plane& scratch)
{
    if (r <= 0)
        return;
    const std::uint64_t scale = (std::uint64_t{1} << 24) / static_cast<std::uint64_t>(2 * r + 1);
    const int w = p.width;
    const int h = p.height;
    sums.assign(static_cast<std::size_t>(w) * 4, 0);
    for (int i = -r; i <= r; ++i) {
        const std::uint32_t* row = p.row(clampInt(i, 0, h - 1));
        for (int x = 0; x < w; ++x)
            addPixel(row[x], &sums[static_cast<std::size_t>(x) * 4]);
    }
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = hasAvx2();
#endif
    for (int y = 0; y < h; ++y) {
        std::uint32_t* out = scratch.row(y);
        const std::uint32_t* in = p.row(std::min(y + r + 1, h - 1));
        const std::uint32_t* gone = p.row(std::max(y - r, 0));
#if defined(__x86_64__) || defined(__i386__)
        if (avx2) {
            boxColumnStepAvx2(out, in, gone, sums.data(), w, static_cast<std::uint32_t>(scale));
            continue;
        }
#endif
        for (int x = 0; x < w; ++x) {
            std::uint32_t* s = &sums[static_cast<std::size_t>(x) * 4];
            out[x] = packScaled(s, scale);
            addPixel(in[x], s);
            subPixel(gone[x], s);
        }
    }
    std::swap(p.px, scratch.px);
}

// Radii of three boxes whose sequence approximates a Gaussian of `sigma`.
std::array<int, 3> boxRadii(double sigma)
{
    constexpr int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
    const int m = static_cast<int>(std::lround(mIdeal));
    std::array<int, 3> radii{};
    for (int i = 0; i < n; ++i)
        radii[static_cast<std::size_t>(i)] = ((i < m ? wl : wu) - 1) / 2;
    return radii;
}

// Normalised 16-bit weights of a sampled Gaussian, remembered per thread for the last few radii.
const std::vector<std::uint32_t>& gaussianKernel(double sigma)
{
    struct Entry {
        double sigma = -1;
        std::vector<std::uint32_t> weights;
    };
    thread_local std::array<Entry, 4> entries;
    thread_local std::size_t next = 0;
    for (const Entry& e : entries)
        if (e.sigma == sigma)
            return e.weights;
    Entry& e = entries[next];
    next = (next + 1) % entries.size();
    const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
    std::vector<double> w(static_cast<std::size_t>(2 * r + 1));
    double total = 0;
    for (int i = -r; i <= r; ++i) {
        w[static_cast<std::size_t>(i + r)] = std::exp(-(i * i) / (2 * sigma * sigma));
        total += w[static_cast<std::size_t>(i + r)];
    }
    e.sigma = sigma;
    e.weights.resize(w.size());
    for (std::size_t i = 0; i < w.size(); ++i)
        e.weights[i] = static_cast<std::uint32_t>(std::lround(w[i] / total * 65536.0));
    return e.weights;
}

inline std::uint32_t packWeighted(const std::uint32_t* s)
{
    const auto c = [&](int i) { return std::min<std::uint32_t>((s[i] + 32768) >> 16, 255); };
    return c(0) | (c(1) << 8) | (c(2) << 16) | (c(3) << 24);
}

inline void addWeighted(std::uint32_t p, std::uint32_t weight, std::uint32_t* s)
{
    s[0] += (p & 0xff) * weight;
    s[1] += ((p >> 8) & 0xff) * weight;
    s[2] += ((p >> 16) & 0xff) * weight;
    s[3] += (p >> 24) * weight;
}

void gaussianExact(Plane& p, double sigma)
{
    const auto& k = gaussianKernel(sigma);
    const int r = static_cast<int>(k.size() / 2);
    const int w = p.width;
    const int h = p.height;
    Plane tmp(w, h);
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* row = p.row(y);
        std::uint32_t* out = tmp.row(y);
        for (int x = 0; x < w; ++x) {
            std::uint32_t s[4] = {0, 0, 0, 0};
            for (int i = -r; i <= r; ++i)
                addWeighted(row[clampInt(x + i, 0, w - 1)], k[static_cast<std::size_t>(i + r)], s);
            out[x] = packWeighted(s);
        }
    }
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int i = -r; i <= r; ++i) {
            const std::uint32_t* row = tmp.row(clampInt(y + i, 0, h - 1));
            const std::uint32_t weight = k[static_cast<std::size_t>(i + r)];
            for (int x = 0; x < w; ++x)
                addWeighted(row[x], weight, &sums[static_cast<std::size_t>(x) * 4]);
        }
        std::uint32_t* out = p.row(y);
        for (int x = 0; x < w; ++x)
            out[x] = packWeighted(&sums[static_cast<std::size_t>(x) * 4]);
    }
}

void boxGaussian(Plane& p, double sigma)
{
    std::vector<std::uint32_t> line;
    std::vector<std::uint32_t> sums;
    Plane scratch(p.width, p.height);
    for (int r : boxRadii(sigma)) {
        boxRows(p, r, line);
        boxColumns(p, r, sums, scratch);
    }
}

// Mean of each f × f block (blocks cut by the plane's edge average what they hold).
Plane reduced(const Plane& p, int f)
{
    Plane out((p.width + f - 1) / f, (p.height + f - 1) / f);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(out.width) * 4);
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(out.width));
    for (int by = 0; by < out.height; ++by) {
        std::fill(sums.begin(), sums.end(), 0u);
        std::fill(counts.begin(), counts.end(), 0u);
        for (int y = by * f; y < std::min((by + 1) * f, p.height); ++y) {
            const std::uint32_t* row = p.row(y);
            for (int bx = 0, x = 0; bx < out.width; ++bx) {
                std::uint32_t* s = &sums[static_cast<std::size_t>(bx) * 4];
                const int end = std::min(x + f, p.width);
                counts[static_cast<std::size_t>(bx)] += static_cast<std::uint32_t>(end - x);
                for (; x < end; ++x)
                    addPixel(row[x], s);
            }
        }
        std::uint32_t* dst = out.row(by);
        for (int bx = 0; bx < out.width; ++bx) {
            const std::uint64_t scale = (std::uint64_t{1} << 24) / counts[static_cast<std::size_t>(bx)];
            dst[bx] = packScaled(&sums[static_cast<std::size_t>(bx) * 4], scale);
        }
    }
    return out;
}

// The `window` of a plane reduced by f, enlarged back bilinearly onto the full grid.
QImage enlargedWindow(const Plane& small, int f, QRect window)
{
    QImage out(window.size(), QImage::Format_ARGB32_Premultiplied);
    const int w = window.width();
    std::vector<int> x0(static_cast<std::size_t>(w));
    std::vector<std::uint32_t> fx(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const double u = (window.left() + x + 0.5) / f - 0.5;
        const int i = static_cast<int>(std::floor(u));
        x0[static_cast<std::size_t>(x)] = i;
        fx[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(std::lround((u - i) * 256));
    }
    for (int y = 0; y < window.height(); ++y) {
        const double v = (window.top() + y + 0.5) / f - 0.5;
        const int j = static_cast<int>(std::floor(v));
        const auto fy = static_cast<std::uint32_t>(std::lround((v - j) * 256));
        const std::uint32_t* r0 = small.row(clampInt(j, 0, small.height - 1));
        const std::uint32_t* r1 = small.row(clampInt(j + 1, 0, small.height - 1));
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int i = x0[static_cast<std::size_t>(x)];
            const int a = clampInt(i, 0, small.width - 1);
            const int b = clampInt(i + 1, 0, small.width - 1);
            const std::uint32_t wx = fx[static_cast<std::size_t>(x)];
            const std::uint32_t top = interpolate256(r0[a], 256 - wx, r0[b], wx);
            const std::uint32_t bottom = interpolate256(r1[a], 256 - wx, r1[b], wx);
            dst[x] = interpolate256(top, 256 - fy, bottom, fy);
        }
    }
    return out;
}

// The plane blurred, and the `window` of it handed out. Large radii are blurred on a grid reduced
// by f (the rest of the blur there), and only the window is enlarged back.
QImage blurredWindow(Plane& p, double sigma, QRect window)
{
    if (!(sigma > 0.05) || p.width == 0 || p.height == 0)
        return toImage(p, window.left(), window.top(), window.width(), window.height());
    if (sigma < 2.5) {
        gaussianExact(p, sigma);
        return toImage(p, window.left(), window.top(), window.width(), window.height());
    }
    const int f = sigma > 6 ? static_cast<int>(std::floor(sigma / 3)) : 1;
    if (f <= 1) {
        boxGaussian(p, sigma);
        return toImage(p, window.left(), window.top(), window.width(), window.height());
    }
    Plane small = reduced(p, f);
    const double rest = std::sqrt(std::max(sigma * sigma - (f * f - 1) / 12.0, 1.0)) / f;
    if (rest < 2.5)
        gaussianExact(small, rest);
    else
        boxGaussian(small, rest);
    return enlargedWindow(small, f, window);
}

} // namespace

int shadowMargin(double sigma)
{
    return sigma > 0 ? static_cast<int>(std::ceil(3 * sigma)) + 1 : 0;
}

QImage blurredArea(const QImage& source, QRect area, double sigma)
{
    if (area.isEmpty() || source.isNull())
        return {};
    const QImage src = source.format() == QImage::Format_ARGB32_Premultiplied
                           ? source
                           : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Beyond the picture's own size a wider blur changes next to nothing but would cost memory.
    sigma = std::min(sigma, static_cast<double>(std::max({src.width(), src.height(), area.width(), area.height()})));
    const int m = shadowMargin(sigma);
    Plane plane = fetchClamped(src, area.adjusted(-m, -m, m, m));
    return blurredWindow(plane, sigma, QRect(m, m, area.width(), area.height()));
}

QImage blurredWithMargin(const QImage& image, double sigma)
{
    const QImage src = image.format() == QImage::Format_ARGB32_Premultiplied
                           ? image
                           : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    sigma = std::min(sigma, static_cast<double>(std::max({src.width(), src.height(), 64})));
    const int m = shadowMargin(sigma);
    Plane plane(src.width() + 2 * m, src.height() + 2 * m);
    for (int y = 0; y < src.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y));
        std::copy(row, row + src.width(), plane.row(y + m) + m);
    }
    return blurredWindow(plane, sigma, QRect(0, 0, plane.width, plane.height));
}

QImage pixelatedArea(const QImage& source, QRect area, double cellSize, QPointF gridCentre)
{
    if (area.isEmpty() || source.isNull())
        return {};
    const QImage src = source.format() == QImage::Format_ARGB32_Premultiplied
                           ? source
                           : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double c = std::max(cellSize, 1.0);
    const auto cellOf = [&](int pixel, double centre) {
        return static_cast<int>(std::floor((pixel + 0.5 - centre) / c + 0.5));
    };
    // First and one-past-last pixel of cell k along an axis.
    const auto cellStart = [&](int k, double centre) {
        return static_cast<int>(std::ceil(centre + (k - 0.5) * c - 0.5));
    };
    QImage out(area.size(), QImage::Format_ARGB32_Premultiplied);
    const int kx0 = cellOf(area.left(), gridCentre.x());
    const int kx1 = cellOf(area.right(), gridCentre.x());
    const int ky0 = cellOf(area.top(), gridCentre.y());
    const int ky1 = cellOf(area.bottom(), gridCentre.y());
    for (int ky = ky0; ky <= ky1; ++ky) {
        const int cy0 = cellStart(ky, gridCentre.y());
        const int cy1 = cellStart(ky + 1, gridCentre.y());
        for (int kx = kx0; kx <= kx1; ++kx) {
            const int cx0 = cellStart(kx, gridCentre.x());
            const int cx1 = cellStart(kx + 1, gridCentre.x());
            // The mean over the part of the cell that lies on the picture; off the picture, the
            // nearest edge pixels stand in.
            std::uint64_t s[4] = {0, 0, 0, 0};
            std::uint64_t n = 0;
            const int sy0 = clampInt(cy0, 0, src.height() - 1);
            const int sy1 = clampInt(cy1 - 1, 0, src.height() - 1);
            const int sx0 = clampInt(cx0, 0, src.width() - 1);
            const int sx1 = clampInt(cx1 - 1, 0, src.width() - 1);
            for (int y = sy0; y <= sy1; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(src.constScanLine(y));
                for (int x = sx0; x <= sx1; ++x) {
                    const std::uint32_t p = row[x];
                    s[0] += p & 0xff;
                    s[1] += (p >> 8) & 0xff;
                    s[2] += (p >> 16) & 0xff;
                    s[3] += p >> 24;
                    ++n;
                }
            }
            const auto mean = [&](int i) { return static_cast<std::uint32_t>((s[i] + n / 2) / std::max<std::uint64_t>(n, 1)); };
            const std::uint32_t colour = mean(0) | (mean(1) << 8) | (mean(2) << 16) | (mean(3) << 24);
            const int fy0 = std::max(cy0, area.top()) - area.top();
            const int fy1 = std::min(cy1, area.bottom() + 1) - area.top();
            const int fx0 = std::max(cx0, area.left()) - area.left();
            const int fx1 = std::min(cx1, area.right() + 1) - area.left();
            for (int y = fy0; y < fy1; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
                std::fill(row + fx0, row + fx1, colour);
            }
        }
    }
    return out;
}

} // namespace kelvara
