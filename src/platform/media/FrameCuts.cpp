#include "platform/media/FrameCuts.h"

#include <algorithm>
#include <limits>

namespace kelvara {

FrameCuts::FrameCuts(std::vector<Range> ranges) : m_ranges(std::move(ranges))
{
    std::erase_if(m_ranges, [](const Range& r) { return !(r.first < r.second); });
    std::sort(m_ranges.begin(), m_ranges.end());
}

std::optional<FrameCuts::Range> FrameCuts::cutAt(double time) const
{
    // Ranges may overlap: the one reaching furthest holds the frames after it longest.
    std::optional<Range> found;
    for (const Range& range : m_ranges) {
        if (range.first > time)
            break;
        if (time < range.second && (!found || range.second > found->second))
            found = range;
    }
    return found;
}

double FrameCuts::nextStart(double time) const
{
    const auto found = std::lower_bound(m_ranges.begin(), m_ranges.end(), time,
                                        [](const Range& range, double t) { return range.first < t; });
    return found != m_ranges.end() ? found->first : std::numeric_limits<double>::infinity();
}

FrameCuts FrameCuts::shifted(double seconds) const
{
    FrameCuts moved = *this;
    for (Range& range : moved.m_ranges) {
        range.first += seconds;
        range.second += seconds;
    }
    return moved;
}

} // namespace kelvara
