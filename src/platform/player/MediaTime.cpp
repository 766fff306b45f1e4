#include "platform/player/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace kelvara {

namespace {

using Wide = __int128;

std::optional<MediaTime> ticks(double exact, std::int32_t timescale)
{
    if (!std::isfinite(exact) || timescale <= 0 || std::abs(exact) >= 9.2e18)
        return std::nullopt;
    return MediaTime(std::int64_t(exact), timescale);
}

// Both values on one scale: the LCM when it fits a timescale, else the finer scale, rounded.
struct Common {
    Wide a, b;
    std::int32_t timescale;
};

Wide rescale(Wide value, std::int64_t from, std::int64_t to)
{
    const Wide scaled = value * to;
    const Wide half = from / 2;
    return scaled >= 0 ? (scaled + half) / from : -((-scaled + half) / from);
}

Common common(MediaTime a, MediaTime b)
{
    if (a.timescale() == b.timescale())
        return {a.value(), b.value(), a.timescale()};
    const std::int64_t lcm = std::lcm(std::int64_t(a.timescale()), std::int64_t(b.timescale()));
    const std::int64_t scale = lcm <= std::numeric_limits<std::int32_t>::max() ? lcm : std::max(a.timescale(), b.timescale());
    return {rescale(a.value(), a.timescale(), scale), rescale(b.value(), b.timescale(), scale), std::int32_t(scale)};
}

MediaTime narrowed(Wide value, std::int32_t timescale)
{
    const Wide limit = std::numeric_limits<std::int64_t>::max();
    if (value > limit)
        value = limit;
    if (value < -limit)
        value = -limit;
    return MediaTime(std::int64_t(value), timescale);
}

} // namespace

std::optional<MediaTime> MediaTime::fromSeconds(double seconds, std::int32_t timescale)
{
    return ticks(std::round(seconds * timescale), timescale);
}

std::optional<MediaTime> MediaTime::truncatedFromSeconds(double seconds, std::int32_t timescale)
{
    return ticks(std::trunc(seconds * timescale), timescale);
}

MediaTime operator+(MediaTime a, MediaTime b)
{
    const Common c = common(a, b);
    return narrowed(c.a + c.b, c.timescale);
}

MediaTime operator-(MediaTime a, MediaTime b)
{
    const Common c = common(a, b);
    return narrowed(c.a - c.b, c.timescale);
}

std::strong_ordering operator<=>(MediaTime a, MediaTime b)
{
    // Cross-multiplied exactly, whatever the scales.
    const Wide left = Wide(a.value()) * b.timescale();
    const Wide right = Wide(b.value()) * a.timescale();
    return left <=> right;
}

} // namespace kelvara
