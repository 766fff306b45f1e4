#include "editor/TimeMap.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

double clampToRange(double x, double limit)
{
    double result = x;
    if (!(result < limit))
        result = limit;
    if (result < 0 || std::isnan(result))
        result = 0;
    return result;
}

std::vector<CutPair> normalizeCutPairs(std::vector<CutPair> regions, double limit)
{
    std::vector<CutPair> kept;
    kept.reserve(regions.size());
    for (auto [start, end] : regions) {
        start = clampToRange(start, limit);
        end = clampToRange(end, limit);
        if (end < start)
            std::swap(start, end);
        if (end - start > 0.05)
            kept.emplace_back(start, end);
    }
    return mergeCutPairs(std::move(kept));
}

std::vector<CutPair> mergeCutPairs(std::vector<CutPair> regions)
{
    std::stable_sort(regions.begin(), regions.end(),
                     [](const CutPair& a, const CutPair& b) { return a.first < b.first; });
    std::vector<CutPair> merged;
    for (const auto& pair : regions) {
        if (!merged.empty() && pair.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, pair.second);
        else
            merged.push_back(pair);
    }
    return merged;
}

double TimeMap::playableSpeed(double speed)
{
    if (std::isnan(speed) || speed < minimumSpeed)
        return minimumSpeed;
    return speed;
}

double TimeMap::offeredSpeed(double speed)
{
    return std::clamp(playableSpeed(speed), slowestOfferedSpeed, fastestOfferedSpeed);
}

TimeMap::TimeMap(double duration, std::span<const CutPair> cuts, std::span<const SpeedRange> speeds)
{
    m_duration = std::isfinite(duration) && duration > 0 ? duration : 0;
    const double total = m_duration;

    // Every boundary inside [0, duration]; between two neighbours nothing changes.
    std::vector<double> bounds{0, total};
    auto addBound = [&](double value) {
        if (std::isfinite(value) && value > 0 && value < total)
            bounds.push_back(value);
    };
    for (const auto& [start, end] : cuts) {
        addBound(start);
        addBound(end);
    }
    for (const auto& range : speeds) {
        addBound(range.start);
        addBound(range.end);
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    // What holds each piece between neighbouring bounds, marked range by range rather than by
    // testing every cut and speed change for every piece: a range holds the pieces whose middle m
    // has start <= m < end. A piece is cut when any cut holds it, and plays at the speed of the last
    // listed change, at other than normal speed, that holds it.
    const std::size_t count = bounds.size() - 1;
    std::vector<double> middles(count);
    for (std::size_t i = 0; i < count; ++i)
        middles[i] = bounds[i] + (bounds[i + 1] - bounds[i]) / 2;
    const auto held = [&](double start, double end) -> std::pair<std::size_t, std::size_t> {
        if (!(start < end))
            return {0, 0};
        return {std::size_t(std::lower_bound(middles.begin(), middles.end(), start) - middles.begin()),
                std::size_t(std::lower_bound(middles.begin(), middles.end(), end) - middles.begin())};
    };
    std::vector<int> cutDepth(count + 1, 0);
    for (const auto& [start, end] : cuts) {
        const auto [from, to] = held(start, end);
        if (from < to) {
            ++cutDepth[from];
            --cutDepth[to];
        }
    }
    // Later changes first; each piece takes the first that reaches it, and `unset` skips past the
    // pieces already taken.
    std::vector<double> pieceSpeeds(count, 1.0);
    std::vector<std::size_t> unset(count + 1);
    for (std::size_t i = 0; i <= count; ++i)
        unset[i] = i;
    const auto firstUnset = [&](std::size_t i) {
        while (unset[i] != i)
            i = unset[i] = unset[unset[i]];
        return i;
    };
    for (auto it = speeds.rbegin(); it != speeds.rend(); ++it) {
        if (it->speed == 1)
            continue; // a range at normal speed changes nothing, not even another range
        const auto [from, to] = held(it->start, it->end);
        for (std::size_t i = firstUnset(from); i < to; i = firstUnset(i)) {
            pieceSpeeds[i] = playableSpeed(it->speed);
            unset[i] = i + 1;
        }
    }

    double edited = 0;
    double savings = 0;
    int depth = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double a = bounds[i];
        const double b = bounds[i + 1];
        depth += cutDepth[i];
        const bool isCut = depth > 0;
        const double speed = isCut ? 1 : pieceSpeeds[i];
        const double pieceSpeed = isCut ? 0 : speed;
        if (!m_pieces.empty() && m_pieces.back().speed == pieceSpeed && m_pieces.back().sourceEnd == a) {
            m_pieces.back().sourceEnd = b;
        } else {
            m_pieces.push_back({a, b, edited, pieceSpeed});
        }
        if (!isCut) {
            const double length = (b - a) / speed;
            edited += length;
            savings += (b - a) - length;
        }
    }
    // Recompute the running edited starts after merging so they are exact sums of merged pieces.
    edited = 0;
    for (auto& piece : m_pieces) {
        piece.editedStart = edited;
        if (piece.speed > 0)
            edited += (piece.sourceEnd - piece.sourceStart) / piece.speed;
    }
    m_editedDuration = std::max(0.0, edited);
    m_speedSavings = savings;
}

const TimeMap::Piece* TimeMap::pieceAt(double sourceTime) const
{
    // Pieces are few (one per cut or speed boundary); a binary search keeps long lists cheap too.
    auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), sourceTime,
                               [](double t, const Piece& p) { return t < p.sourceEnd; });
    if (it == m_pieces.end() || sourceTime < it->sourceStart)
        return nullptr;
    return &*it;
}

double TimeMap::editedTimeFromSource(double sourceTime) const
{
    const double s = clampToRange(sourceTime, m_duration);
    const Piece* piece = pieceAt(s);
    if (!piece)
        return clampToRange(m_editedDuration, m_editedDuration);
    double e = piece->editedStart;
    if (piece->speed > 0)
        e += (s - piece->sourceStart) / piece->speed;
    return clampToRange(e, m_editedDuration);
}

double TimeMap::sourceTimeFromEdited(double editedTime) const
{
    const double e = clampToRange(editedTime, m_editedDuration);
    // The first playing piece whose edited span [start, end) holds e; cuts take no edited time, so
    // an edited time on a cut falls into the piece after it.
    for (const auto& piece : m_pieces) {
        if (piece.speed <= 0)
            continue;
        const double length = (piece.sourceEnd - piece.sourceStart) / piece.speed;
        if (e < piece.editedStart + length) {
            const double s = piece.sourceStart + (e - piece.editedStart) * piece.speed;
            return std::clamp(s, piece.sourceStart, piece.sourceEnd);
        }
    }
    return m_duration;
}

double TimeMap::sourceTimeOutsideCuts(double sourceTime) const
{
    const double s = clampToRange(sourceTime, m_duration);
    const Piece* piece = pieceAt(s);
    if (piece && piece->speed == 0)
        return piece->sourceEnd;
    return s;
}

double TimeMap::nextCutStart(double sourceTime) const
{
    const double s = clampToRange(sourceTime, m_duration);
    for (const auto& piece : m_pieces) {
        if (piece.speed == 0 && piece.sourceStart >= s)
            return piece.sourceStart;
    }
    return m_duration;
}

std::vector<TimeRateSpan> TimeMap::timeRateSpans() const
{
    std::vector<TimeRateSpan> spans;
    for (const auto& piece : m_pieces) {
        if (piece.speed != 1)
            spans.push_back({piece.sourceStart, piece.sourceEnd, piece.speed});
    }
    return spans;
}

} // namespace kelvara
