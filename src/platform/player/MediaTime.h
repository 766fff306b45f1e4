#pragma once

// Exact media times: a tick count on a timescale (ticks per second), so that clip lengths add up
// without drift. Compositions count on timescale 600 unless a track's own scale is finer.

#include <compare>
#include <cstdint>
#include <optional>

namespace kelvara {

class MediaTime {
public:
    static constexpr std::int32_t defaultTimescale = 600;

    constexpr MediaTime() = default;
    // `timescale` must be positive.
    constexpr MediaTime(std::int64_t value, std::int32_t timescale) : m_value(value), m_timescale(timescale > 0 ? timescale : 1) {}

    // The nearest tick to `seconds`; none when it is not a number or beyond the range of ticks.
    static std::optional<MediaTime> fromSeconds(double seconds, std::int32_t timescale = defaultTimescale);
    // The tick at or before `seconds` toward zero (truncation); none as above.
    static std::optional<MediaTime> truncatedFromSeconds(double seconds, std::int32_t timescale);

    std::int64_t value() const { return m_value; }
    std::int32_t timescale() const { return m_timescale; }
    double seconds() const { return double(m_value) / double(m_timescale); }

    // Sums and differences are exact on the least common multiple of the two scales; where that
    // does not fit, on the finer of the two, rounded to the nearest tick.
    friend MediaTime operator+(MediaTime a, MediaTime b);
    friend MediaTime operator-(MediaTime a, MediaTime b);
    friend std::strong_ordering operator<=>(MediaTime a, MediaTime b);
    friend bool operator==(MediaTime a, MediaTime b) { return (a <=> b) == 0; }

private:
    std::int64_t m_value = 0;
    std::int32_t m_timescale = defaultTimescale;
};

struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;

    MediaTime end() const { return start + duration; }
    bool isEmpty() const { return duration <= MediaTime(); }
    bool operator==(const MediaTimeRange&) const = default;
};

} // namespace kelvara
