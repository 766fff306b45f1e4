#include "model/CursorEvent.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

Result<Json> CursorEvent::toJson() const
{
    JsonWriter w(QStringLiteral("CursorEvent"));
    w.number("timestamp", timestamp)
        .number("x", x)
        .number("y", y)
        .boolean("isClick", isClick)
        .enumeration("cursorType", cursorType)
        .boolean("isDrag", isDrag);
    return w.finish();
}

Result<CursorEvent> CursorEvent::fromJson(const Json& json)
{
    JsonReader r(json, QStringLiteral("CursorEvent"));
    CursorEvent e;
    e.timestamp = r.number("timestamp");
    e.x = r.number("x");
    e.y = r.number("y");
    e.isClick = r.boolean("isClick");
    e.cursorType = r.enumeration<CursorType>("cursorType");
    e.isDrag = r.optionalBoolean("isDrag").value_or(false);
    return r.finish(e);
}

bool isRecordedEventTime(double timestamp, double recordingLength)
{
    return timestamp >= 0 && timestamp <= std::max(recordingLength, 0.0) + recordedEventTail;
}

std::optional<InterpolatedCursor> interpolatedCursorPosition(std::span<const CursorEvent> events, double t)
{
    const std::size_t n = events.size();
    if (n == 0)
        return std::nullopt;
    const auto sampleAt = [](const CursorEvent& e) { return InterpolatedCursor{e.x, e.y, e.cursorType}; };
    // A time that is not a number (a player without a position) reads as the first sample.
    if (!(t > events.front().timestamp))
        return sampleAt(events.front());
    if (t > events.back().timestamp)
        return sampleAt(events.back());

    // Lower bound: the first sample whose timestamp is not less than t (i ≥ 1 here).
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (events[mid].timestamp < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    const std::size_t i = lo;
    const CursorEvent& p1 = events[i - 1];
    const CursorEvent& p2 = events[i];
    const double dt = p2.timestamp - p1.timestamp;
    if (dt <= 1e-6)
        return sampleAt(p1);

    const double u = std::clamp((t - p1.timestamp) / dt, 0.0, 1.0);
    const CursorEvent& p0 = i >= 2 ? events[i - 2] : p1;
    const CursorEvent& p3 = i + 1 < n ? events[i + 1] : p2;

    const double span02 = p2.timestamp - p0.timestamp;
    const double span13 = p3.timestamp - p1.timestamp;
    const double m1x = span02 > 1e-6 ? (p2.x - p0.x) / span02 : 0;
    const double m1y = span02 > 1e-6 ? (p2.y - p0.y) / span02 : 0;
    const double m2x = span13 > 1e-6 ? (p3.x - p1.x) / span13 : 0;
    const double m2y = span13 > 1e-6 ? (p3.y - p1.y) / span13 : 0;

    const double u2 = u * u;
    const double u3 = u2 * u;
    const double h00 = 2 * u3 - 3 * u2 + 1;
    const double h10 = u3 - 2 * u2 + u;
    const double h01 = 3 * u2 - 2 * u3;
    const double h11 = u3 - u2;

    InterpolatedCursor result;
    result.x = h00 * p1.x + h10 * dt * m1x + h01 * p2.x + h11 * dt * m2x;
    result.y = h00 * p1.y + h10 * dt * m1y + h01 * p2.y + h11 * dt * m2y;
    result.cursorType = u < 0.5 ? p1.cursorType : p2.cursorType;
    return result;
}

double timeSinceCursorActivity(std::span<const CursorEvent> events, double t, double atMost)
{
    const std::size_t n = events.size();
    if (n == 0 || !(t >= events.front().timestamp) || !(atMost > 0))
        return 0;
    // Upper search: the last sample at or before t.
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (events[mid].timestamp > t)
            hi = mid - 1;
        else
            lo = mid;
    }
    const CursorEvent& rest = events[lo];
    const auto atRest = [&](const CursorEvent& e) {
        return std::abs(e.x - rest.x) < 0.5 && std::abs(e.y - rest.y) < 0.5;
    };
    // Back over the samples that found the pointer where it rests, to the one that brought it there.
    std::size_t since = lo;
    while (since > 0 && !events[since].isClick && atRest(events[since - 1])) {
        if (t - events[since - 1].timestamp >= atMost)
            return atMost;
        --since;
    }
    return std::clamp(t - events[since].timestamp, 0.0, atMost);
}

} // namespace kelvara
