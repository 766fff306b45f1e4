#include "render/Warp.h"

#include "render/Composite.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kelvara {

namespace {

// `s` over `d`, both premultiplied.
inline std::uint32_t over(std::uint32_t s, std::uint32_t d)
{
    const std::uint32_t alpha = s >> 24;
    return s + multiply256(d, 256 - (alpha + (alpha >> 7)));
}

struct Sampler {
    const uchar* bits;
    qsizetype stride;
    int width;
    int height;

    // Bilinear at (u, v) / 65536 in picture pixels, pixel centres at half-integers, edges repeated.
    std::uint32_t atFixed(std::int32_t u, std::int32_t v) const
    {
        const std::int32_t fu = (u - 32768) >> 8; // 8 bits of fraction, about pixel centres
        const std::int32_t fv = (v - 32768) >> 8;
        int x0 = fu >> 8;
        int y0 = fv >> 8;
        const auto wx = static_cast<std::uint32_t>(fu & 255);
        const auto wy = static_cast<std::uint32_t>(fv & 255);
        int x1 = x0 + 1;
        int y1 = y0 + 1;
        x0 = std::clamp(x0, 0, width - 1);
        x1 = std::clamp(x1, 0, width - 1);
        y0 = std::clamp(y0, 0, height - 1);
        y1 = std::clamp(y1, 0, height - 1);
        const auto* r0 = reinterpret_cast<const std::uint32_t*>(bits + y0 * stride);
        const auto* r1 = reinterpret_cast<const std::uint32_t*>(bits + y1 * stride);
        const std::uint32_t top = interpolate256(r0[x0], 256 - wx, r0[x1], wx);
        const std::uint32_t bottom = interpolate256(r1[x0], 256 - wx, r1[x1], wx);
        return interpolate256(top, 256 - wy, bottom, wy);
    }
};

// Where a stretch of a row starts in the picture and how far each pixel steps, × 65536.
struct Stretch {
    std::int32_t u, v, du, dv;
};

#ifdef __SSE2__
// Four neighbouring target pixels of a stretch that lies well inside the picture: bilinear in
// 16-bit lanes, two pixels per register.
inline __m128i lerpLanes(__m128i a, __m128i b, __m128i w)
{
    const __m128i full = _mm_set1_epi16(256);
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(full, w)), _mm_mullo_epi16(b, w)), 8);
}

inline __m128i sampleFour(const Sampler& s, __m128i u, __m128i v)
{
    // Fixed point about pixel centres with 8 bits of fraction, for four pixels at once.
    const __m128i fu = _mm_srai_epi32(_mm_sub_epi32(u, _mm_set1_epi32(32768)), 8);
    const __m128i fv = _mm_srai_epi32(_mm_sub_epi32(v, _mm_set1_epi32(32768)), 8);
    alignas(16) std::int32_t xs[4], ys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(xs), _mm_srai_epi32(fu, 8));
    _mm_store_si128(reinterpret_cast<__m128i*>(ys), _mm_srai_epi32(fv, 8));
    alignas(16) std::uint32_t tl[4], tr[4], bl[4], br[4];
    for (int i = 0; i < 4; ++i) {
        const auto* r0 = reinterpret_cast<const std::uint32_t*>(s.bits + ys[i] * s.stride) + xs[i];
        const auto* r1 = reinterpret_cast<const std::uint32_t*>(s.bits + (ys[i] + 1) * s.stride) + xs[i];
        tl[i] = r0[0];
        tr[i] = r0[1];
        bl[i] = r1[0];
        br[i] = r1[1];
    }
    // Weights spread over the four channels of each pixel: two pixels per register.
    const __m128i mask = _mm_set1_epi32(255);
    const __m128i wx16 = _mm_packs_epi32(_mm_and_si128(fu, mask), _mm_and_si128(fu, mask));
    const __m128i wy16 = _mm_packs_epi32(_mm_and_si128(fv, mask), _mm_and_si128(fv, mask));
    const __m128i wxPairs = _mm_unpacklo_epi16(wx16, wx16);
    const __m128i wyPairs = _mm_unpacklo_epi16(wy16, wy16);
    const __m128i wxLo = _mm_unpacklo_epi32(wxPairs, wxPairs);
    const __m128i wxHi = _mm_unpackhi_epi32(wxPairs, wxPairs);
    const __m128i wyLo = _mm_unpacklo_epi32(wyPairs, wyPairs);
    const __m128i wyHi = _mm_unpackhi_epi32(wyPairs, wyPairs);
    const __m128i zero = _mm_setzero_si128();
    const __m128i vtl = _mm_load_si128(reinterpret_cast<const __m128i*>(tl));
    const __m128i vtr = _mm_load_si128(reinterpret_cast<const __m128i*>(tr));
    const __m128i vbl = _mm_load_si128(reinterpret_cast<const __m128i*>(bl));
    const __m128i vbr = _mm_load_si128(reinterpret_cast<const __m128i*>(br));
    const __m128i topLo = lerpLanes(_mm_unpacklo_epi8(vtl, zero), _mm_unpacklo_epi8(vtr, zero), wxLo);
    const __m128i topHi = lerpLanes(_mm_unpackhi_epi8(vtl, zero), _mm_unpackhi_epi8(vtr, zero), wxHi);
    const __m128i botLo = lerpLanes(_mm_unpacklo_epi8(vbl, zero), _mm_unpacklo_epi8(vbr, zero), wxLo);
    const __m128i botHi = lerpLanes(_mm_unpackhi_epi8(vbl, zero), _mm_unpackhi_epi8(vbr, zero), wxHi);
    return _mm_packus_epi16(lerpLanes(topLo, botLo, wyLo), lerpLanes(topHi, botHi, wyHi));
}
#endif

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] inline __m256i lerpWide(__m256i a, __m256i b, __m256i w)
{
    const __m256i full = _mm256_set1_epi16(256);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_sub_epi16(full, w)), _mm256_mullo_epi16(b, w)), 8);
}

// Gathered (left, right) neighbour pairs of four pixels, widened to 16-bit channels: the left
// neighbours of pixels 0, 1 | 2, 3 in `left`, the right ones in `right`.
[[gnu::target("avx2")]] inline void splitPairs(__m256i pairs, __m256i zero, __m256i& left, __m256i& right)
{
    const __m256i lo = _mm256_unpacklo_epi8(pairs, zero);
    const __m256i hi = _mm256_unpackhi_epi8(pairs, zero);
    left = _mm256_unpacklo_epi64(lo, hi);
    right = _mm256_unpackhi_epi64(lo, hi);
}

// What the eight-pixel step of the AVX2 warp keeps in registers.
struct Avx2Lanes {
    const long long* base;
    const long long* below;
    __m256i stride;
};

// Eight target pixels sampled from (u, v) + lane × (du, dv), where the processor has AVX2: each
// pixel's two neighbours in a picture row come from one 64-bit gather element, and the arithmetic
// is that of `sampleFour`, so both give the same pixels. Every sample must lie inside the picture.
[[gnu::target("avx2")]] inline void sampleEightAvx2(const Avx2Lanes& lanes, __m256i u, __m256i v, std::uint32_t* out)
{
    const __m256i half = _mm256_set1_epi32(32768);
    const __m256i mask = _mm256_set1_epi32(255);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32(-16777216); // 0xff000000
    // Pixels 0, 1, 4, 5 in the low half and 2, 3, 6, 7 in the high half, as the unpacks below see them.
    const __m256i spread = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const __m256i fu = _mm256_srai_epi32(_mm256_sub_epi32(u, half), 8);
    const __m256i fv = _mm256_srai_epi32(_mm256_sub_epi32(v, half), 8);
    const __m256i index =
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(fv, 8), lanes.stride), _mm256_srai_epi32(fu, 8));
    const __m128i first = _mm256_castsi256_si128(index);
    const __m128i second = _mm256_extracti128_si256(index, 1);
    // (left, right) neighbour pairs: pixels 0 and 1 in the low half, 2 and 3 in the high half.
    const __m256i top03 = _mm256_i32gather_epi64(lanes.base, first, 4);
    const __m256i top47 = _mm256_i32gather_epi64(lanes.base, second, 4);
    const __m256i bottom03 = _mm256_i32gather_epi64(lanes.below, first, 4);
    const __m256i bottom47 = _mm256_i32gather_epi64(lanes.below, second, 4);
    __m256i tl03, tr03, tl47, tr47, bl03, br03, bl47, br47;
    splitPairs(top03, zero, tl03, tr03);
    splitPairs(top47, zero, tl47, tr47);
    splitPairs(bottom03, zero, bl03, br03);
    splitPairs(bottom47, zero, bl47, br47);
    // Each pixel's weight in all four of its 16-bit channels, laid out as the pairs are.
    const __m256i wx = _mm256_permutevar8x32_epi32(_mm256_and_si256(fu, mask), spread);
    const __m256i wy = _mm256_permutevar8x32_epi32(_mm256_and_si256(fv, mask), spread);
    const __m256i wx2 = _mm256_or_si256(wx, _mm256_slli_epi32(wx, 16));
    const __m256i wy2 = _mm256_or_si256(wy, _mm256_slli_epi32(wy, 16));
    const __m256i wx03 = _mm256_unpacklo_epi32(wx2, wx2), wx47 = _mm256_unpackhi_epi32(wx2, wx2);
    const __m256i wy03 = _mm256_unpacklo_epi32(wy2, wy2), wy47 = _mm256_unpackhi_epi32(wy2, wy2);
    const __m256i p03 = lerpWide(lerpWide(tl03, tr03, wx03), lerpWide(bl03, br03, wx03), wy03);
    const __m256i p47 = lerpWide(lerpWide(tl47, tr47, wx47), lerpWide(bl47, br47, wx47), wy47);
    // Packed as 0 1 4 5 | 2 3 6 7: back into order.
    const __m256i eight = _mm256_permute4x64_epi64(_mm256_packus_epi16(p03, p47), 0xd8);
    auto* target = reinterpret_cast<__m256i*>(out);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(eight, opaque), opaque)) == -1) {
        _mm256_storeu_si256(target, eight);
    } else {
        alignas(32) std::uint32_t p[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), eight);
        for (int i = 0; i < 8; ++i)
            out[i] = over(p[i], out[i]);
    }
}

[[gnu::target("avx2")]] inline Avx2Lanes avx2Lanes(const Sampler& s)
{
    return {reinterpret_cast<const long long*>(s.bits), reinterpret_cast<const long long*>(s.bits + s.stride),
            _mm256_set1_epi32(static_cast<int>(s.stride / 4))};
}

// Writes the first `count` rounded down to eight pixels of the stretch from (u, v) stepping by
// (du, dv); returns how many it wrote.
[[gnu::target("avx2")]] int sampleRunAvx2(const Sampler& s, std::int32_t u, std::int32_t v, std::int32_t du, std::int32_t dv,
                                          std::uint32_t* out, int count)
{
    const Avx2Lanes lanes = avx2Lanes(s);
    const __m256i order = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i stepU = _mm256_mullo_epi32(order, _mm256_set1_epi32(du));
    const __m256i stepV = _mm256_mullo_epi32(order, _mm256_set1_epi32(dv));
    int done = 0;
    for (; done + 8 <= count; done += 8, u += 8 * du, v += 8 * dv)
        sampleEightAvx2(lanes, _mm256_add_epi32(_mm256_set1_epi32(u), stepU), _mm256_add_epi32(_mm256_set1_epi32(v), stepV),
                        out + done);
    return done;
}

// How many target pixels ahead the picture's pixels are fetched early.
constexpr int kPrefetchAhead = 64;

// `count` stretches of `length` pixels (a multiple of eight) one after another from `out`, every
// sample of them inside the picture.
[[gnu::target("avx2")]] void sampleStretchesAvx2(const Sampler& s, const Stretch* stretches, int count, int length,
                                                 std::uint32_t* out)
{
    const Avx2Lanes lanes = avx2Lanes(s);
    const __m256i order = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int k = 0; k < count; ++k, out += length) {
        const Stretch& st = stretches[k];
        const __m256i du = _mm256_set1_epi32(st.du);
        const __m256i dv = _mm256_set1_epi32(st.dv);
        const __m256i du8 = _mm256_slli_epi32(du, 3);
        const __m256i dv8 = _mm256_slli_epi32(dv, 3);
        __m256i u = _mm256_add_epi32(_mm256_set1_epi32(st.u), _mm256_mullo_epi32(order, du));
        __m256i v = _mm256_add_epi32(_mm256_set1_epi32(st.v), _mm256_mullo_epi32(order, dv));
        for (int i = 0; i < length; i += 8, u = _mm256_add_epi32(u, du8), v = _mm256_add_epi32(v, dv8)) {
            // The picture rows a tilted row crosses are read a short piece each, which the
            // processor does not foresee: the two rows under a sample further on are asked for now.
            const auto ahead = [&](std::int32_t p, std::int32_t dp, int last) {
                return static_cast<int>(std::clamp<std::int64_t>((p + std::int64_t{i + kPrefetchAhead} * dp) >> 16, 0, last));
            };
            const uchar* later = s.bits + ahead(st.v, st.dv, std::max(s.height - 2, 0)) * s.stride
                                 + std::ptrdiff_t{ahead(st.u, st.du, std::max(s.width - 1, 0))} * 4;
            _mm_prefetch(reinterpret_cast<const char*>(later), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(later + s.stride), _MM_HINT_T0);
            sampleEightAvx2(lanes, u, v, out + i);
        }
    }
}

bool hasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

// Signed distance from a point to a rounded rectangle (negative inside), in picture pixels.
struct RoundedBox {
    double cx, cy, innerX, innerY, radius, halfX, halfY;

    double distance(double x, double y) const
    {
        const double ax = std::abs(x - cx);
        const double ay = std::abs(y - cy);
        if (ax <= innerX || ay <= innerY)
            return std::max(ax - halfX, ay - halfY);
        const double qx = ax - innerX;
        const double qy = ay - innerY;
        return std::sqrt(qx * qx + qy * qy) - radius;
    }
};

// Fixed-point bounds in picture pixels × 65536.
struct FixedBox {
    std::int32_t left, right, top, bottom;
    bool contains(std::int32_t u, std::int32_t v) const { return u >= left && u <= right && v >= top && v <= bottom; }
    // Both ends of a straight stretch inside, so all of it (the box is convex).
    bool holds(std::int64_t u0, std::int64_t v0, std::int64_t u1, std::int64_t v1) const
    {
        return std::min(u0, u1) >= left && std::max(u0, u1) <= right && std::min(v0, v1) >= top
               && std::max(v0, v1) <= bottom;
    }
};

// Where every target pixel is wholly covered: the rounded box less a target pixel all round and
// less its corners, a cross of two boxes (the wide one between the corners' rows, the tall one
// between their columns). `fast` is the same a pixel in from the picture's edges too, where no
// sample needs clamping.
struct CoveredBoxes {
    FixedBox wide, tall;
    FixedBox fastWide, fastTall;
    bool inside(std::int32_t u, std::int32_t v) const { return wide.contains(u, v) || tall.contains(u, v); }
};

CoveredBoxes coveredBoxes(const QRectF& shape, double radius, double pixelsPerPicturePixel, const Sampler& sampler)
{
    const double edge = 1.0 / pixelsPerPicturePixel;
    const double corner = std::max(radius, edge);
    const auto fixed = [](double p) { return static_cast<std::int32_t>(std::clamp(p, -16384.0, 32767.0) * 65536); };
    const auto box = [&](double inX, double inY) {
        return FixedBox{fixed(shape.left() + inX), fixed(shape.right() - inX), fixed(shape.top() + inY),
                        fixed(shape.bottom() - inY)};
    };
    const auto unclamped = [&](const FixedBox& b) {
        return FixedBox{std::max(b.left, 65536), std::min(b.right, fixed(sampler.width - 1.0)), std::max(b.top, 65536),
                        std::min(b.bottom, fixed(sampler.height - 1.0))};
    };
    CoveredBoxes c{box(edge, corner), box(corner, edge), {}, {}};
    c.fastWide = unclamped(c.wide);
    c.fastTall = unclamped(c.tall);
    return c;
}

// floor(a / b) for b > 0.
inline std::int64_t floorDivide(std::int64_t a, std::int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The indices i in [0, n) for which p + i × dp lies in [lo, hi], as [first, end).
inline std::pair<int, int> runWithin(std::int32_t p, std::int32_t dp, std::int32_t lo, std::int32_t hi, int n)
{
    if (dp == 0)
        return p >= lo && p <= hi ? std::pair{0, n} : std::pair{0, 0};
    std::int64_t first, last;
    if (dp > 0) {
        first = -floorDivide(std::int64_t{p} - lo, dp); // ceil((lo - p) / dp)
        last = floorDivide(std::int64_t{hi} - p, dp);
    } else {
        first = -floorDivide(std::int64_t{hi} - p, -dp); // ceil((p - hi) / -dp)
        last = floorDivide(std::int64_t{p} - lo, -dp);
    }
    const auto a = static_cast<int>(std::clamp<std::int64_t>(first, 0, n));
    const auto b = static_cast<int>(std::clamp<std::int64_t>(last + 1, 0, n));
    return {a, std::max(a, b)};
}

// The samples of a stretch (u + i × du, v + i × dv for i in [0, n)) that lie in `box`, as [first, end).
inline std::pair<int, int> stretchWithin(std::int32_t u, std::int32_t du, std::int32_t v, std::int32_t dv, int n,
                                         const FixedBox& box)
{
    const auto [a0, b0] = runWithin(u, du, box.left, box.right, n);
    const auto [a1, b1] = runWithin(v, dv, box.top, box.bottom, n);
    const int a = std::max(a0, a1);
    return {a, std::max(a, std::min(b0, b1))};
}

// One target pixel sampled at (u, v) / 65536, cut by the rounded box's soft edge.
inline void paintEdgePixel(std::uint32_t& pixel, std::int32_t u, std::int32_t v, const Sampler& sampler,
                           const RoundedBox& box, const CoveredBoxes& covered, double pixelsPerPicturePixel)
{
    std::uint32_t coverage = 256;
    if (!covered.inside(u, v)) {
        const double d = box.distance(u / 65536.0, v / 65536.0) * pixelsPerPicturePixel;
        if (d >= 0.5)
            return;
        if (d > -0.5)
            coverage = static_cast<std::uint32_t>((0.5 - d) * 256);
    }
    std::uint32_t s = sampler.atFixed(u, v);
    if (coverage < 256)
        s = multiply256(s, coverage);
    const std::uint32_t alpha = s >> 24;
    if (alpha == 255)
        pixel = s;
    else if (alpha != 0)
        pixel = over(s, pixel);
}

// Two picture rows blended by `wy` / 256 into `line`, and the line's neighbours `at[i]`, `at[i] + 1`
// blended by `wx[i]` / 256 into `out[i]`.
void blendRows(const std::uint32_t* r0, const std::uint32_t* r1, std::uint32_t wy, std::uint32_t* line, int count)
{
    for (int j = 0; j < count; ++j)
        line[j] = interpolate256(r0[j], 256 - wy, r1[j], wy);
}

void blendColumns(const std::uint32_t* line, const std::int32_t* at, const std::int32_t* wx, std::uint32_t* out, int count)
{
    for (int i = 0; i < count; ++i) {
        const auto w = static_cast<std::uint32_t>(wx[i]);
        const std::uint32_t s = interpolate256(line[at[i]], 256 - w, line[at[i] + 1], w);
        out[i] = s >> 24 == 255 ? s : over(s, out[i]);
    }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void blendRowsAvx2(const std::uint32_t* r0, const std::uint32_t* r1, std::uint32_t wy,
                                           std::uint32_t* line, int count)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i w = _mm256_set1_epi16(static_cast<short>(wy));
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + j));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + j));
        const __m256i lo = lerpWide(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), w);
        const __m256i hi = lerpWide(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + j), _mm256_packus_epi16(lo, hi));
    }
    blendRows(r0 + j, r1 + j, wy, line + j, count - j);
}

[[gnu::target("avx2")]] void blendColumnsAvx2(const std::uint32_t* line, const std::int32_t* at, const std::int32_t* wx,
                                              std::uint32_t* out, int count)
{
    const auto* base = reinterpret_cast<const int*>(line);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i opaque = _mm256_set1_epi32(-16777216); // 0xff000000
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i));
        const __m256i a = _mm256_i32gather_epi32(base, index, 4);
        const __m256i b = _mm256_i32gather_epi32(base + 1, index, 4);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wx + i));
        const __m256i w2 = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
        const __m256i lo = lerpWide(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi32(w2, w2));
        const __m256i hi = lerpWide(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi32(w2, w2));
        const __m256i eight = _mm256_packus_epi16(lo, hi);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(eight, opaque), opaque)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), eight);
        } else {
            alignas(32) std::uint32_t p[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(p), eight);
            for (int k = 0; k < 8; ++k)
                out[i + k] = over(p[k], out[i + k]);
        }
    }
    blendColumns(line, at + i, wx + i, out + i, count - i);
}
#endif

// The picture only scaled and moved (u = su × x + ou, v = sv × y + ov for target pixel centres):
// every row samples the same two picture rows throughout and every column the same two picture
// columns in each row. The rows are blended once into a line, the columns looked up in it.
void warpFlat(uchar* targetBits, qsizetype targetStride, const Sampler& sampler, const RoundedBox& box,
              const QRectF& shape, double radius, double su, double ou, double sv, double ov, QRect area)
{
    const double pixelsPerPicturePixel = 1.0 / std::max(std::sqrt(std::abs(su * sv)), 1e-6);
    const CoveredBoxes covered = coveredBoxes(shape, radius, pixelsPerPicturePixel, sampler);
    const auto fixed = [](double p) { return static_cast<std::int32_t>(std::clamp(p, -16384.0, 32767.0) * 65536); };

    const int count = area.width();
    std::vector<std::int32_t> us(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        us[static_cast<std::size_t>(i)] = fixed(su * (area.left() + i + 0.5) + ou);
    // The columns sampled well inside, u moving one way: one run in the rows between the rounded
    // corners, a shorter one within it in the corners' rows.
    const auto columns = [&](const FixedBox& fast) {
        int c0 = count, c1 = -1;
        for (int i = 0; i < count; ++i)
            if (us[static_cast<std::size_t>(i)] >= fast.left && us[static_cast<std::size_t>(i)] <= fast.right) {
                c0 = std::min(c0, i);
                c1 = std::max(c1, i);
            }
        return std::pair{c0, c1};
    };
    const auto [c0, c1] = columns(covered.fastWide);
    const auto [t0, t1] = columns(covered.fastTall);
    const int run = c1 - c0 + 1;
    std::vector<std::int32_t> at(static_cast<std::size_t>(std::max(run, 0)));
    std::vector<std::int32_t> wx(at.size());
    int first = std::numeric_limits<int>::max(), last = -1;
    for (int i = 0; i < run; ++i) {
        const std::int32_t fu = (us[static_cast<std::size_t>(c0 + i)] - 32768) >> 8;
        at[static_cast<std::size_t>(i)] = fu >> 8;
        wx[static_cast<std::size_t>(i)] = fu & 255;
        first = std::min(first, fu >> 8);
        last = std::max(last, (fu >> 8) + 1);
    }
    for (auto& a : at)
        a -= first;
    std::vector<std::uint32_t> line(static_cast<std::size_t>(std::max(last - first + 1, 0)));
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = hasAvx2();
#endif

    for (int y = area.top(); y <= area.bottom(); ++y) {
        const std::int32_t v = fixed(sv * (y + 0.5) + ov);
        auto* row = reinterpret_cast<std::uint32_t*>(targetBits + y * targetStride) + area.left();
        // This row's run of wholly covered, unclamped samples.
        int from = 0, to = -1;
        if (v >= covered.fastWide.top && v <= covered.fastWide.bottom) {
            from = c0;
            to = c1;
        } else if (v >= covered.fastTall.top && v <= covered.fastTall.bottom) {
            from = t0;
            to = t1;
        }
        int i = 0;
        if (run > 0 && from <= to && from >= c0 && to <= c1) {
            const std::int32_t fv = (v - 32768) >> 8;
            const auto* r0 = reinterpret_cast<const std::uint32_t*>(sampler.bits + (fv >> 8) * sampler.stride) + first;
            const auto* r1 = reinterpret_cast<const std::uint32_t*>(sampler.bits + ((fv >> 8) + 1) * sampler.stride) + first;
            const auto wy = static_cast<std::uint32_t>(fv & 255);
            for (; i < from; ++i)
                paintEdgePixel(row[i], us[static_cast<std::size_t>(i)], v, sampler, box, covered, pixelsPerPicturePixel);
            const auto skip = static_cast<std::size_t>(from - c0);
            const int n = to - from + 1;
#if defined(__x86_64__) || defined(__i386__)
            if (avx2) {
                blendRowsAvx2(r0, r1, wy, line.data(), static_cast<int>(line.size()));
                blendColumnsAvx2(line.data(), at.data() + skip, wx.data() + skip, row + from, n);
            } else
#endif
            {
                blendRows(r0, r1, wy, line.data(), static_cast<int>(line.size()));
                blendColumns(line.data(), at.data() + skip, wx.data() + skip, row + from, n);
            }
            i = to + 1;
        }
        for (; i < count; ++i)
            paintEdgePixel(row[i], us[static_cast<std::size_t>(i)], v, sampler, box, covered, pixelsPerPicturePixel);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four halved pixels, in 16-bit channels, from eight picture pixels of each of two rows: sums of
// vertical pairs, then of neighbouring columns, rounded. Pixels 0 1 | 2 3 as the lanes go.
[[gnu::target("avx2")]] inline __m256i halveFourAvx2(const std::uint32_t* a, const std::uint32_t* b)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(ra, zero), _mm256_unpacklo_epi8(rb, zero));
    const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(ra, zero), _mm256_unpackhi_epi8(rb, zero));
    const __m256i sum = _mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

// Eight target pixels at a time of one halved row (see halvedArea), from sixteen picture pixels of
// each of the two rows `r0` and `r1`, as long as they lie on the picture; the same sums and
// rounding as the four at a time there. Returns the first target pixel not written.
[[gnu::target("avx2")]] int halveRowAvx2(const std::uint32_t* r0, const std::uint32_t* r1, std::uint32_t* dst, int left,
                                         int width, int lastColumn)
{
    int x = 0;
    for (; x + 8 <= width && left + 2 * x + 16 <= lastColumn + 1; x += 8) {
        const int sx = left + 2 * x;
        const __m256i first = halveFourAvx2(r0 + sx, r1 + sx);
        const __m256i second = halveFourAvx2(r0 + sx + 8, r1 + sx + 8);
        // Packed as 0 1 4 5 | 2 3 6 7: back into order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xd8));
    }
    return x;
}
#endif

// The part `area` of `picture` halved: each pixel the mean of a 2 × 2 block, the picture's last
// row or column standing in where a block reaches past it. `area` lies inside the picture.
// The result lies in `buffer`, kept by the caller from frame to frame: fresh memory for every
// frame would have to be mapped in by the system page by page, which costs more than the halving.
QImage halvedArea(const QImage& picture, QRect area, std::vector<std::uint32_t>& buffer)
{
    const int w = (area.width() + 1) / 2;
    const int h = (area.height() + 1) / 2;
    const auto words = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (buffer.size() < words)
        buffer.resize(words);
    QImage out(reinterpret_cast<uchar*>(buffer.data()), w, h, qsizetype{w} * 4, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return out;
    const int lastColumn = picture.width() - 1;
    const int lastRow = picture.height() - 1;
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = hasAvx2();
#endif
    for (int y = 0; y < h; ++y) {
        const int sy = area.top() + 2 * y;
        const auto* r0 = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(sy));
        const auto* r1 = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(std::min(sy + 1, lastRow)));
        auto* dst = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        int x = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (avx2)
            x = halveRowAvx2(r0, r1, dst, area.left(), w, lastColumn);
#endif
#ifdef __SSE2__
        // Four target pixels from eight picture pixels of each row, in 16-bit lanes.
        const __m128i zero = _mm_setzero_si128();
        const __m128i two = _mm_set1_epi16(2);
        for (; x + 4 <= w && area.left() + 2 * x + 8 <= lastColumn + 1; x += 4) {
            const int sx = area.left() + 2 * x;
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + sx));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + sx + 4));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + sx));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + sx + 4));
            const __m128i p01 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
            const __m128i p23 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
            const __m128i p45 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
            const __m128i p67 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
            const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23));
            const __m128i hi = _mm_add_epi16(_mm_unpacklo_epi64(p45, p67), _mm_unpackhi_epi64(p45, p67));
            const __m128i four = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, two), 2),
                                                  _mm_srli_epi16(_mm_add_epi16(hi, two), 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), four);
        }
#endif
        for (; x < w; ++x) {
            const int sx = area.left() + 2 * x;
            const int sx1 = std::min(sx + 1, lastColumn);
            const std::uint32_t p[4] = {r0[sx], r0[sx1], r1[sx], r1[sx1]};
            std::uint32_t mean = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                std::uint32_t sum = 2;
                for (std::uint32_t q : p)
                    sum += (q >> shift) & 0xff;
                mean |= (sum >> 2) << shift;
            }
            dst[x] = mean;
        }
    }
    return out;
}

// Picture pixels per target pixel where the picture is reduced least: at each corner of the
// shape, the shorter step through the picture of one target pixel across or down.
double leastReduction(const QTransform& targetToPicture, const QPointF (&corners)[4])
{
    double least = std::numeric_limits<double>::infinity();
    for (const QPointF& c : corners) {
        const QPointF p = targetToPicture.map(c);
        const QPointF across = targetToPicture.map(c + QPointF(1, 0)) - p;
        const QPointF down = targetToPicture.map(c + QPointF(0, 1)) - p;
        least = std::min({least, std::hypot(across.x(), across.y()), std::hypot(down.x(), down.y())});
    }
    return std::isfinite(least) ? least : 0.0;
}

void warpSource(QImage& target, const QImage& source, const QRectF& shape, double radius, const QTransform& inverse,
                const QPointF (&corners)[4], QRect clip)
{
    const Sampler sampler{source.constBits(), source.bytesPerLine(), source.width(), source.height()};
    const double r = std::clamp(radius, 0.0, std::min(shape.width(), shape.height()) / 2);
    const RoundedBox box{shape.center().x(), shape.center().y(), shape.width() / 2 - r, shape.height() / 2 - r,
                         r, shape.width() / 2, shape.height() / 2};
    double top = corners[0].y(), bottom = corners[0].y();
    for (const QPointF& c : corners) {
        top = std::min(top, c.y());
        bottom = std::max(bottom, c.y());
    }
    const int y0 = std::max(clip.top(), static_cast<int>(std::floor(top)) - 1);
    const int y1 = std::min(clip.bottom(), static_cast<int>(std::ceil(bottom)) + 1);

    const double a11 = inverse.m11(), a12 = inverse.m12(), a13 = inverse.m13();
    const double a21 = inverse.m21(), a22 = inverse.m22(), a23 = inverse.m23();
    const double a31 = inverse.m31(), a32 = inverse.m32(), a33 = inverse.m33();
    uchar* targetBits = target.bits();
    const qsizetype targetStride = target.bytesPerLine();
    if (std::abs(a12) < 1e-12 && std::abs(a21) < 1e-12 && std::abs(a13) < 1e-12 && std::abs(a23) < 1e-12
        && std::abs(a33) > 1e-12) {
        double left = corners[0].x(), right = corners[0].x();
        for (const QPointF& c : corners) {
            left = std::min(left, c.x());
            right = std::max(right, c.x());
        }
        const int x0 = std::max(clip.left(), static_cast<int>(std::floor(left - 1.5)));
        const int x1 = std::min(clip.right(), static_cast<int>(std::ceil(right + 1.5)));
        if (x0 <= x1 && y0 <= y1)
            warpFlat(targetBits, targetStride, sampler, box, shape, r, a11 / a33, a31 / a33, a22 / a33, a32 / a33,
                     QRect(QPoint(x0, y0), QPoint(x1, y1)));
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    // The gathers index the picture with 32-bit word offsets.
    const bool gathers = hasAvx2() && source.sizeInBytes() / 4 < std::numeric_limits<std::int32_t>::max() - 2 * source.bytesPerLine();
#endif
    // Without perspective the map is affine: steps are exact, only their rounding adds up.
    const bool affine = std::abs(a13) < 1e-15 && std::abs(a23) < 1e-15;
    const int stretch = affine ? 256 : 16;
    // Per row: the picture points at the ends of its stretches, each stretch's start and steps,
    // and whether it lies wholly where pixels are covered and need no clamping.
    std::vector<QPointF> ends;
    std::vector<Stretch> stretches;
    std::vector<char> whole;

    for (int y = y0; y <= y1; ++y) {
        const double yc = y + 0.5;
        // The row's span: the outline's points within a pixel above or below the row's centre,
        // widened for the soft edge. (A nearly level edge's soft band reaches far along the row.)
        double left = 1e300, right = -1e300;
        for (int i = 0; i < 4; ++i) {
            const QPointF& p = corners[i];
            const QPointF& q = corners[(i + 1) % 4];
            const double lo = std::max(std::min(p.y(), q.y()), yc - 1);
            const double hi = std::min(std::max(p.y(), q.y()), yc + 1);
            if (lo > hi)
                continue;
            const double dy = q.y() - p.y();
            if (std::abs(dy) < 1e-9) {
                left = std::min({left, p.x(), q.x()});
                right = std::max({right, p.x(), q.x()});
                continue;
            }
            for (const double at : {lo, hi}) {
                const double x = p.x() + std::clamp((at - p.y()) / dy, 0.0, 1.0) * (q.x() - p.x());
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        if (left > right)
            continue;
        const int x0 = std::max(clip.left(), static_cast<int>(std::floor(left - 1.5)));
        const int x1 = std::min(clip.right(), static_cast<int>(std::ceil(right + 1.5)));
        if (x0 > x1)
            continue;

        // Picture pixels per target pixel along this row, for the edge's softness.
        const double xm = (x0 + x1) / 2.0 + 0.5;
        const auto mapped = [&](double x, double yy) {
            const double w = a13 * x + a23 * yy + a33;
            return QPointF((a11 * x + a21 * yy + a31) / w, (a12 * x + a22 * yy + a32) / w);
        };
        const QPointF m0 = mapped(xm, yc);
        const QPointF mx = mapped(xm + 1, yc);
        const QPointF my = mapped(xm, yc + 1);
        const double area = std::abs((mx.x() - m0.x()) * (my.y() - m0.y()) - (mx.y() - m0.y()) * (my.x() - m0.x()));
        const double pixelsPerPicturePixel = 1.0 / std::max(std::sqrt(area), 1e-6);
        const CoveredBoxes covered = coveredBoxes(shape, r, pixelsPerPicturePixel, sampler);

        auto* row = reinterpret_cast<std::uint32_t*>(targetBits + y * targetStride);
        const auto pictureAt = [&](double x) {
            const double w = a13 * x + a23 * yc + a33;
            const double reciprocal = w > 1e-9 ? 1.0 / w : 0.0;
            return QPointF(std::clamp((a11 * x + a21 * yc + a31) * reciprocal, -16384.0, 32767.0),
                           std::clamp((a12 * x + a22 * yc + a32) * reciprocal, -16384.0, 32767.0));
        };
        // The projection is exact at every 16th pixel (256th when affine) and linear between: one
        // division per stretch, fixed-point steps within it. The ends of the row's stretches are
        // found first, so that their divisions overlap.
        const int count = (x1 - x0) / stretch + 1;
        ends.resize(static_cast<std::size_t>(count) + 1);
        for (int k = 0; k <= count; ++k)
            ends[static_cast<std::size_t>(k)] = pictureAt(std::min(x0 + k * stretch, x1 + 1) + 0.5);
        stretches.resize(static_cast<std::size_t>(count));
        whole.resize(static_cast<std::size_t>(count));
        // Every stretch but the last is whole.
        const auto length = [&](int k) { return std::min(x0 + (k + 1) * stretch, x1 + 1) - (x0 + k * stretch); };
        for (int k = 0; k < count; ++k) {
            const QPointF& from = ends[static_cast<std::size_t>(k)];
            const QPointF& to = ends[static_cast<std::size_t>(k) + 1];
            const int n = length(k);
            // Over a whole stretch the division by its length is one by a power of two, exact.
            const double perPixel = n == stretch ? 65536.0 / stretch : 0.0;
            Stretch& st = stretches[static_cast<std::size_t>(k)];
            st.u = static_cast<std::int32_t>(from.x() * 65536);
            st.v = static_cast<std::int32_t>(from.y() * 65536);
            st.du = static_cast<std::int32_t>(n == stretch ? (to.x() - from.x()) * perPixel : (to.x() - from.x()) * 65536 / n);
            st.dv = static_cast<std::int32_t>(n == stretch ? (to.y() - from.y()) * perPixel : (to.y() - from.y()) * 65536 / n);
            // Most stretches lie wholly in one covered box, which their two ends show.
            const std::int64_t uEnd = std::int64_t{st.u} + std::int64_t{st.du} * (n - 1);
            const std::int64_t vEnd = std::int64_t{st.v} + std::int64_t{st.dv} * (n - 1);
            whole[static_cast<std::size_t>(k)] = covered.fastWide.holds(st.u, st.v, uEnd, vEnd)
                                                 || covered.fastTall.holds(st.u, st.v, uEnd, vEnd);
        }
        for (int k = 0; k < count; ++k) {
            const int xs = x0 + k * stretch;
            const int n = length(k);
            const int xe = xs + n;
#if defined(__x86_64__) || defined(__i386__)
            if (gathers && n == stretch && whole[static_cast<std::size_t>(k)]) {
                // Whole stretches one after another, in one go.
                int last = k + 1;
                while (last < count && whole[static_cast<std::size_t>(last)] && length(last) == stretch)
                    ++last;
                sampleStretchesAvx2(sampler, stretches.data() + k, last - k, stretch, row + xs);
                k = last - 1;
                continue;
            }
#endif
            auto [u, v, du, dv] = stretches[static_cast<std::size_t>(k)];
            // The stretch's samples that are wholly covered and need no clamping: one run (the
            // longer of the two boxes' runs, or both joined when they meet).
            int a = 0, b = n;
            if (!whole[static_cast<std::size_t>(k)]) {
                std::tie(a, b) = stretchWithin(u, du, v, dv, n, covered.fastWide);
                const auto [ta, tb] = stretchWithin(u, du, v, dv, n, covered.fastTall);
                if (a >= b) {
                    a = ta;
                    b = tb;
                } else if (ta < tb && ta <= b && a <= tb) {
                    a = std::min(a, ta);
                    b = std::max(b, tb);
                } else if (tb - ta > b - a) {
                    a = ta;
                    b = tb;
                }
            }
            int x = xs;
            for (const int edgeEnd = xs + a; x < edgeEnd; ++x, u += du, v += dv)
                paintEdgePixel(row[x], u, v, sampler, box, covered, pixelsPerPicturePixel);
#ifdef __SSE2__
            const int fastEnd = xs + b;
#if defined(__x86_64__) || defined(__i386__)
            if (gathers && x < fastEnd) {
                const int written = sampleRunAvx2(sampler, u, v, du, dv, row + x, fastEnd - x);
                x += written;
                u += written * du;
                v += written * dv;
            }
#endif
            const __m128i stepU = _mm_set_epi32(3 * du, 2 * du, du, 0);
            const __m128i stepV = _mm_set_epi32(3 * dv, 2 * dv, dv, 0);
            for (; x + 3 < fastEnd; x += 4, u += 4 * du, v += 4 * dv) {
                const __m128i four = sampleFour(sampler, _mm_add_epi32(_mm_set1_epi32(u), stepU),
                                                _mm_add_epi32(_mm_set1_epi32(v), stepV));
                auto* out = reinterpret_cast<__m128i*>(row + x);
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(four, 24), _mm_set1_epi32(255))) == 0xffff) {
                    _mm_storeu_si128(out, four);
                } else {
                    alignas(16) std::uint32_t p[4];
                    _mm_store_si128(reinterpret_cast<__m128i*>(p), four);
                    for (int i = 0; i < 4; ++i)
                        row[x + i] = over(p[i], row[x + i]);
                }
            }
#endif
            for (; x < xe; ++x, u += du, v += dv)
                paintEdgePixel(row[x], u, v, sampler, box, covered, pixelsPerPicturePixel);
        }
    }
}

} // namespace

void warpPicture(QImage& target, const QImage& picture, const QRectF& shape, double radius,
                 const QTransform& pictureToTarget, QRect clip)
{
    if (picture.isNull() || target.isNull() || shape.isEmpty())
        return;
    bool invertible = false;
    QTransform inverse = pictureToTarget.inverted(&invertible);
    if (!invertible)
        return;
    clip = clip.intersected(target.rect());
    if (clip.isEmpty())
        return;
    QPointF corners[4] = {pictureToTarget.map(shape.topLeft()), pictureToTarget.map(shape.topRight()),
                          pictureToTarget.map(shape.bottomRight()), pictureToTarget.map(shape.bottomLeft())};
    for (const QPointF& c : corners)
        if (!std::isfinite(c.x()) || !std::isfinite(c.y()))
            return;
    // Opaque RGB32 pixels are premultiplied pixels already.
    QImage source = picture.format() == QImage::Format_ARGB32_Premultiplied || picture.format() == QImage::Format_RGB32
                        ? picture
                        : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QRectF sourceShape = shape;
    QTransform sourceToTarget = pictureToTarget;
    // Two buffers per thread, used in turn by the levels; large ones are not kept past the call.
    thread_local std::array<std::vector<std::uint32_t>, 2> buffers;
    constexpr std::size_t keptWords = std::size_t{16} << 20;
    struct Release {
        ~Release()
        {
            for (auto& b : buffers)
                if (b.capacity() > keptWords)
                    std::vector<std::uint32_t>().swap(b);
        }
    } release;
    // A picture reduced two times or more is sampled from a copy of its shown part halved (as
    // often as that holds), made once per call: bilinear samples then see every picture pixel,
    // and fewer of them.
    for (int level = 0; level < 8; ++level) {
        const double reduction = leastReduction(inverse, corners);
        if (reduction < 2 || source.width() < 4 || source.height() < 4)
            break;
        // The shown part, with room for the samples of the soft edge's half target pixel.
        const int reach = 2 * static_cast<int>(std::ceil(reduction)) + 4;
        QRect area = sourceShape.toAlignedRect().adjusted(-reach, -reach, reach, reach).intersected(source.rect());
        area.setLeft(area.left() & ~1);
        area.setTop(area.top() & ~1);
        if (area.width() < 4 || area.height() < 4)
            break;
        QImage halved = halvedArea(source, area, buffers[static_cast<std::size_t>(level % 2)]);
        if (halved.isNull())
            break;
        source = std::move(halved);
        sourceToTarget = QTransform::fromScale(2, 2) * QTransform::fromTranslate(area.left(), area.top()) * sourceToTarget;
        sourceShape = QRectF((sourceShape.left() - area.left()) / 2, (sourceShape.top() - area.top()) / 2,
                             sourceShape.width() / 2, sourceShape.height() / 2);
        radius /= 2;
        inverse = sourceToTarget.inverted(&invertible);
        if (!invertible)
            return;
    }
    warpSource(target, source, sourceShape, radius, inverse, corners, clip);
}

} // namespace kelvara
