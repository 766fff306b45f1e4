#pragma once

// Stretches of a movie's time that an edit cuts, and which frame shows around them. No frame
// stamped inside a cut is ever shown. A recording made on a loaded machine can lack frames around
// a cut: where the frame at or before a time past a cut's start is from before the cut (those
// after it were cut or never recorded), the first frame after the cut stands in, so the cut falls
// where it is and nothing under it is seen.

#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

class FrameCuts {
public:
    using Range = std::pair<double, double>;   // [start, end) in seconds

    FrameCuts() = default;
    // In any order; empty ranges and ranges not a number are left out.
    explicit FrameCuts(std::vector<Range> ranges);

    bool empty() const { return m_ranges.empty(); }
    // Sorted by start.
    const std::vector<Range>& ranges() const { return m_ranges; }
    // The cut a frame stamped at `time` lies inside.
    std::optional<Range> cutAt(double time) const;
    // The start of the first cut beginning at or after `time`; infinity when none does.
    double nextStart(double time) const;
    // Whether the frame stamped at `stamped` is passed by a cut at the later `time`: one begins
    // between them, so the first frame after that cut shows at `time` instead.
    bool cutBetween(double stamped, double time) const { return nextStart(stamped) < time; }
    // The same cuts `seconds` later (earlier when negative), as another movie's clock sees them.
    FrameCuts shifted(double seconds) const;

    bool operator==(const FrameCuts&) const = default;

private:
    std::vector<Range> m_ranges;
};

} // namespace kelvara
