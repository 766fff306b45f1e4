#include "platform/media/ColourConversion.h"

namespace kelvara::media {

namespace {

// BT.709 luma weights, scaled to limited range, in 16-bit fixed point.
constexpr double kRed = 0.2126;
constexpr double kBlue = 0.0722;
constexpr double kGreen = 1.0 - kRed - kBlue;
constexpr double kLumaScale = 219.0 / 255.0;
constexpr double kChromaScale = 224.0 / 255.0;

constexpr std::int32_t fixed(double value)
{
    return std::int32_t(value * 65536.0 + (value >= 0 ? 0.5 : -0.5));
}

constexpr std::int32_t kYR = fixed(kRed * kLumaScale);
constexpr std::int32_t kYG = fixed(kGreen * kLumaScale);
constexpr std::int32_t kYB = fixed(kBlue * kLumaScale);
// Each chroma row sums to zero, so that grey has no colour.
constexpr std::int32_t kUR = fixed(-kRed / (2 * (1 - kBlue)) * kChromaScale);
constexpr std::int32_t kUB = fixed(0.5 * kChromaScale);
constexpr std::int32_t kUG = -kUR - kUB;
constexpr std::int32_t kVR = fixed(0.5 * kChromaScale);
constexpr std::int32_t kVB = fixed(-kBlue / (2 * (1 - kRed)) * kChromaScale);
constexpr std::int32_t kVG = -kVR - kVB;

// The loops are written for the compiler to vectorise; they are compiled twice, plainly and for
// AVX2, and the frame goes to the copy the processor can run. (Chosen by a plain test rather than
// an ifunc, whose resolver would run before the sanitizers' runtimes are up.)
[[gnu::always_inline]] inline void convertRows(const uchar* bgra, qsizetype bytesPerLine, int width, int height,
                                               std::uint8_t* const planes[3], const int strides[3])
{
    for (int y = 0; y + 1 < height; y += 2) {
        const auto* upper = reinterpret_cast<const std::uint32_t*>(bgra + y * bytesPerLine);
        const auto* lower = reinterpret_cast<const std::uint32_t*>(bgra + (y + 1) * bytesPerLine);
        for (int row = 0; row < 2; ++row) {
            const std::uint32_t* pixels = row == 0 ? upper : lower;
            std::uint8_t* luma = planes[0] + qsizetype(y + row) * strides[0];
            for (int i = 0; i < width; ++i) {
                const std::uint32_t p = pixels[i];
                const std::int32_t r = std::int32_t((p >> 16) & 255), g = std::int32_t((p >> 8) & 255), b = std::int32_t(p & 255);
                luma[i] = std::uint8_t((kYR * r + kYG * g + kYB * b + (16 << 16) + (1 << 15)) >> 16);
            }
        }
        std::uint8_t* cb = planes[1] + qsizetype(y / 2) * strides[1];
        std::uint8_t* cr = planes[2] + qsizetype(y / 2) * strides[2];
        for (int i = 0; i < width / 2; ++i) {
            const std::uint32_t p0 = upper[2 * i], p1 = upper[2 * i + 1], p2 = lower[2 * i], p3 = lower[2 * i + 1];
            // Sums of four samples: two more bits, removed with the fixed-point ones.
            const auto sum = [&](int shift) {
                return std::int32_t(((p0 >> shift) & 255) + ((p1 >> shift) & 255) + ((p2 >> shift) & 255) + ((p3 >> shift) & 255));
            };
            const std::int32_t r = sum(16), g = sum(8), b = sum(0);
            cb[i] = std::uint8_t((kUR * r + kUG * g + kUB * b + (128 << 18) + (1 << 17)) >> 18);
            cr[i] = std::uint8_t((kVR * r + kVG * g + kVB * b + (128 << 18) + (1 << 17)) >> 18);
        }
    }
}

void convertPlain(const uchar* bgra, qsizetype bytesPerLine, int width, int height, std::uint8_t* const planes[3],
                  const int strides[3])
{
    convertRows(bgra, bytesPerLine, width, height, planes, strides);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void convertAvx2(const uchar* bgra, qsizetype bytesPerLine, int width, int height,
                                         std::uint8_t* const planes[3], const int strides[3])
{
    convertRows(bgra, bytesPerLine, width, height, planes, strides);
}
#endif

} // namespace

void convertBgraToYuv420(const uchar* bgra, qsizetype bytesPerLine, int width, int height, std::uint8_t* const planes[3],
                         const int strides[3])
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return convertAvx2(bgra, bytesPerLine, width, height, planes, strides);
#endif
    convertPlain(bgra, bytesPerLine, width, height, planes, strides);
}

} // namespace kelvara::media
