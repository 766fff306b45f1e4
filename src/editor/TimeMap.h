#pragma once

// The mapping between source time (the clips end to end) and edited time (the timeline after cuts
// and speed changes), as one piecewise-linear function. Every time query of the editor derives from
// the same pieces, so the edited length, both directions and the rate spans always agree:
//  - a cut removes its source span (it takes no edited time);
//  - a speed range plays the source that is not cut at its speed;
//  - where speed ranges overlap, the later one in the list wins;
//  - a speed below `minimumSpeed` (or not a number) plays at `minimumSpeed`; speed exactly 1 is
//    no change at all.

#include <span>
#include <utility>
#include <vector>

namespace kelvara {

// (start, end) in source seconds.
using CutPair = std::pair<double, double>;

struct SpeedRange {
    double start = 0;
    double end = 0;
    double speed = 1;
};

// A stretch of source time that does not play at normal speed: rate 0 for a cut, else the speed.
struct TimeRateSpan {
    double start = 0;
    double end = 0;
    double rate = 0;
    bool operator==(const TimeRateSpan&) const = default;
};

class TimeMap {
public:
    static constexpr double minimumSpeed = 0.1;

    // The speed the map plays a range at: NaN and anything below `minimumSpeed` give `minimumSpeed`.
    static double playableSpeed(double speed);

    // The speeds the speed menus offer. Every speed the editor stores lies between them, so a range
    // can neither stall the timeline nor vanish from it, and the project can always be saved.
    static constexpr double slowestOfferedSpeed = 0.25;
    static constexpr double fastestOfferedSpeed = 4;
    // `speed` brought into the offered range; NaN counts as the slowest.
    static double offeredSpeed(double speed);

    TimeMap() = default;
    TimeMap(double duration, std::span<const CutPair> cuts, std::span<const SpeedRange> speeds);

    double duration() const { return m_duration; }
    double editedDuration() const { return m_editedDuration; }
    // Seconds the speed ranges take off the timeline (negative when slowed ranges lengthen it).
    double speedSavings() const { return m_speedSavings; }

    // Source time clamped to [0, duration] → edited time in [0, editedDuration]. A time inside a cut
    // maps to the edited time of the cut's start.
    double editedTimeFromSource(double sourceTime) const;
    // Edited time clamped to [0, editedDuration] → source time in [0, duration]. An edited time
    // exactly on a cut maps to the cut's end, the first source time kept after it.
    double sourceTimeFromEdited(double editedTime) const;
    // Source time clamped to [0, duration], moved to the end of a cut that contains it.
    double sourceTimeOutsideCuts(double sourceTime) const;
    // The start of the first cut beginning at or after `sourceTime`; the duration when none does.
    double nextCutStart(double sourceTime) const;
    // Cuts (rate 0) and speed pieces (rate = speed), sorted by start, never overlapping.
    std::vector<TimeRateSpan> timeRateSpans() const;

private:
    struct Piece {
        double sourceStart;
        double sourceEnd;
        double editedStart;
        double speed; // 0 for a cut
    };

    const Piece* pieceAt(double sourceTime) const;

    double m_duration = 0;
    double m_editedDuration = 0;
    double m_speedSavings = 0;
    std::vector<Piece> m_pieces;
};

// Clamps x to [0, limit]: limit when x is not less than it, then 0 when the result is negative or
// not a number.
double clampToRange(double x, double limit);

// The cut list as adding cuts one by one leaves it: each end clamped to [0, limit], ends put in
// order, cuts of 0.05 s or less dropped, sorted by start, overlapping and touching cuts merged.
std::vector<CutPair> normalizeCutPairs(std::vector<CutPair> regions, double limit);

// Sorted by start (stable), with overlapping and touching cuts merged; nothing is clamped or dropped.
std::vector<CutPair> mergeCutPairs(std::vector<CutPair> regions);

} // namespace kelvara
