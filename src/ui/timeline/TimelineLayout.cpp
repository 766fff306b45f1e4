#include "ui/timeline/TimelineLayout.h"

#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "model/ClipTrackLength.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara::timeline {

bool usableDuration(double D)
{
    return std::isfinite(D) && D > 0;
}

double timeToX(double t, double D, double W)
{
    if (!usableDuration(D) || !(W > 0) || !std::isfinite(t))
        return 0;
    return t / D * W;
}

double xToTime(double x, double D, double W)
{
    if (!usableDuration(D) || !(W > 0))
        return 0;
    const double fraction = std::isnan(x) ? 0 : std::clamp(x / W, 0.0, 1.0);
    return D * fraction;
}

double playheadX(const EditorState& state, double D, double W)
{
    return timeToX(state.currentTime(), D, W);
}

double clampedScale(double scale)
{
    const double least = EditorState::minimumTimelineScale;
    return std::isfinite(scale) ? std::clamp(scale, least, EditorState::maximumTimelineScale) : least;
}

double contentWidth(double available, double scale)
{
    if (!(available > 0))
        return 0;
    return std::max(available, available * clampedScale(scale));
}

double rulerStep(double D)
{
    if (D < 5)
        return 0.5;
    if (D < 30)
        return 1;
    if (D < 120)
        return 5;
    return 10;
}

QString rulerTickLabel(double t)
{
    const double clamped = std::isfinite(t) ? std::clamp(t, 0.0, 1e15) : 0.0;
    auto s = static_cast<long long>(clamped);
    auto tenths = std::llround((clamped - double(s)) * 10);
    if (tenths >= 10) {
        ++s;
        tenths = 0;
    }
    const QString whole = qFormat("{}:{:02d}", s / 60, s % 60);
    return tenths == 0 ? whole : whole + qFormat(".{}", tenths);
}

std::vector<std::optional<double>> rulerLabelLefts(const std::vector<double>& xs, const std::vector<double>& widths, double W,
                                                   double margin, double gap)
{
    std::vector<std::optional<double>> lefts(xs.size());
    double lastRight = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < xs.size() && i < widths.size(); ++i) {
        const double width = widths[i];
        const double left = std::clamp(xs[i] - width / 2, -margin, std::max(-margin, W + margin - width));
        if (left < lastRight + gap)
            continue;
        lefts[i] = left;
        lastRight = left + width;
    }
    return lefts;
}

TextSpan clipTextSpan(double left, double width, const std::vector<double>& marks,
                      const std::vector<std::pair<double, double>>& bands)
{
    // The trim handles take 14 points at each end; a mark with its dark edge takes 5.5 each side.
    constexpr double handles = 14;
    constexpr double markReach = 5.5;
    const double from = left + handles;
    const double to = left + width - handles;
    std::vector<std::pair<double, double>> inside;
    const auto keep = [&](double a, double b) {
        if (std::isfinite(a) && std::isfinite(b) && b > from && a < to)
            inside.emplace_back(a, b);
    };
    for (const double x : marks)
        keep(x - markReach, x + markReach);
    for (const auto& [a, b] : bands)
        keep(std::min(a, b), std::max(a, b));
    if (inside.empty())
        return {from, std::max(0.0, to - from)};
    std::sort(inside.begin(), inside.end());
    TextSpan best{from, -1};
    double start = from;
    for (std::size_t i = 0; i <= inside.size(); ++i) {
        const double end = i < inside.size() ? inside[i].first : to;
        if (end - start > best.width)
            best = {start, end - start};
        if (i < inside.size())
            start = std::max(start, inside[i].second);
    }
    best.width = std::max(0.0, best.width);
    return best;
}

RulerScale rulerScale(double D)
{
    if (!usableDuration(D))
        return {};
    const double step = rulerStep(D);
    // Counting steps instead of adding them keeps the count finite for any D and stops drift.
    const double last = std::floor(D / step + 1e-9);
    return {step, std::size_t(std::min(last, double(maximumRulerTicks - 1))) + 1};
}

std::vector<double> rulerTickXs(double w, double D)
{
    const RulerScale scale = rulerScale(D);
    std::vector<double> xs(scale.count);
    for (std::size_t k = 0; k < scale.count; ++k)
        xs[k] = w * scale.time(k) / D;
    return xs;
}

QString formatClipDuration(double d)
{
    if (!std::isfinite(d) || d < 0)
        return QStringLiteral("0s");
    if (d < 60)
        return qFormat("{:.0f}s", d);
    const double n = std::floor(d);
    return qFormat("{:.0f}m {:.0f}s", std::floor(n / 60), std::fmod(n, 60));
}

QString formatFlagTime(double seconds)
{
    const double t = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    // Rounding to hundredths before splitting keeps 59.999 from reading "0:60.00".
    const double hundredths = std::round(t * 100);
    const double minutes = std::floor(hundredths / 6000);
    const double rest = (hundredths - minutes * 6000) / 100;
    return qFormat("{:.0f}:{:05.2f}", minutes, rest);
}

QString formatSpeed(double speed)
{
    return qFormat("{:.2g}", speed) + QChar(0x00D7);
}

QString formatPlaybackSpeed(double speed)
{
    return speed == 1 ? QStringLiteral("1") + QChar(0x00D7) : formatSpeed(speed);
}

QString visibleTrackCountText(int count)
{
    return count >= 2 ? QCoreApplication::translate("Timeline", "%1 visible timelines").arg(count)
                      : QCoreApplication::translate("Timeline", "%1 visible timeline").arg(count);
}

QString scalePercentText(double scale)
{
    return qFormat("{:.0f}%", scale * 100);
}

QString volumePercentText(double volume)
{
    const double v = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
    return qFormat("{}%", static_cast<long long>(v * 100));
}

double clipsLength(const EditorState& state)
{
    const auto& clips = state.videoClips();
    return clips.empty() ? state.duration() : clipTrackSeconds(clips);
}

namespace {

std::vector<SpeedRange> speedRanges(const EditorState& state)
{
    std::vector<SpeedRange> ranges;
    ranges.reserve(state.speedSegments().size());
    for (const auto& segment : state.speedSegments())
        ranges.push_back({segment.startTime, segment.endTime, segment.speed});
    return ranges;
}

} // namespace

TimeMap editedAxis(const EditorState& state)
{
    const auto ranges = speedRanges(state);
    return TimeMap(clipsLength(state), state.cutRegions(), ranges);
}

const TimeMap& EditedAxisCache::of(const EditorState& state)
{
    const double length = clipsLength(state);
    const auto& cuts = state.cutRegions();
    const auto& segments = state.speedSegments();
    bool same = m_valid && (m_length == length || (std::isnan(m_length) && std::isnan(length))) && m_cuts == cuts &&
                m_speeds.size() == segments.size();
    for (std::size_t i = 0; same && i < segments.size(); ++i)
        same = m_speeds[i].start == segments[i].startTime && m_speeds[i].end == segments[i].endTime && m_speeds[i].speed == segments[i].speed;
    if (!same) {
        m_length = length;
        m_cuts = cuts;
        m_speeds = speedRanges(state);
        m_map = TimeMap(m_length, m_cuts, m_speeds);
        m_valid = true;
    }
    return m_map;
}

std::vector<EditedSpan> clipEditedSpans(const EditorState& state, const TimeMap& axis)
{
    std::vector<EditedSpan> spans;
    const auto& clips = state.videoClips();
    spans.reserve(clips.size());
    double c = 0;
    double previousEnd = axis.editedTimeFromSource(0);
    for (const auto& clip : clips) {
        const double length = std::isfinite(clip.sourceDuration) ? std::max(clip.sourceDuration, 0.0) : 0.0;
        c += length;
        const double end = axis.editedTimeFromSource(c);
        spans.push_back({previousEnd, std::max(previousEnd, end)});
        previousEnd = spans.back().end;
    }
    return spans;
}

std::vector<EditedSpan> clipEditedSpans(const EditorState& state)
{
    return clipEditedSpans(state, editedAxis(state));
}

double clipEditedLength(const EditorState& state, const TimeMap& axis, int index)
{
    const auto& clips = state.videoClips();
    if (index < 0 || std::size_t(index) >= clips.size())
        return 0;
    double start = 0;
    for (int i = 0; i < index; ++i)
        start += clipLengthOnTrack(clips[std::size_t(i)]);
    const double end = start + clipLengthOnTrack(clips[std::size_t(index)]);
    return std::max(0.0, axis.editedTimeFromSource(end) - axis.editedTimeFromSource(start));
}

std::pair<double, double> blockGeometry(EditedSpan span, double D, double W)
{
    const double x = timeToX(span.start, D, W);
    const double w = std::max(4.0, timeToX(std::max(0.0, span.end - span.start), D, W));
    return {x, w};
}

std::vector<double> slotBoundaryXs(const std::vector<EditedSpan>& spans, double D, double W)
{
    std::vector<double> xs;
    xs.reserve(spans.size() + 1);
    xs.push_back(spans.empty() ? 0 : timeToX(spans.front().start, D, W));
    for (const auto& span : spans)
        xs.push_back(timeToX(span.end, D, W));
    return xs;
}

int reorderSlot(const std::vector<double>& boundaryXs, double p, bool usableAxis)
{
    const int count = std::max(0, int(boundaryXs.size()) - 1);
    if (!usableAxis)
        return count;
    if (count == 0)
        return 0;
    int best = 0;
    double bestDistance = std::isfinite(p) ? std::abs(p - boundaryXs[0]) : std::numeric_limits<double>::infinity();
    for (int k = 1; k <= count; ++k) {
        const double distance = std::abs(p - boundaryXs[std::size_t(k)]);
        if (distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

int dropIndex(const std::vector<EditedSpan>& spans, double t)
{
    for (std::size_t k = 0; k < spans.size(); ++k) {
        if (t < spans[k].end)
            return t < (spans[k].start + spans[k].end) / 2 ? int(k) : int(k) + 1;
    }
    return int(spans.size());
}

double dropTime(double slotX, double availableWidth, double scale, double D)
{
    const double content = std::max(availableWidth, availableWidth * clampedScale(scale));
    const double usable = content - 2 * trackMargin > 1 ? content - 2 * trackMargin : 1;
    const double px = std::max(0.0, std::isfinite(slotX) ? slotX - trackMargin : 0.0);
    return usableDuration(D) ? std::min(px / usable, 1.0) * D : 0;
}

Snap snapToCandidates(double proposedX, const std::vector<double>& candidates, bool bypass)
{
    if (bypass || !std::isfinite(proposedX))
        return {false, proposedX};
    double bestDistance = std::numeric_limits<double>::infinity();
    std::optional<double> best;
    for (const double candidate : candidates) {
        const double d = std::abs(candidate - proposedX);
        if (d < snapDistance && d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    return best ? Snap{true, *best} : Snap{false, proposedX};
}

std::optional<TrimDrag> beginTrim(const EditorState& state, int index, bool isLeft, double W)
{
    return beginTrim(state, editedAxis(state), index, isLeft, W);
}

std::optional<TrimDrag> beginTrim(const EditorState& state, const TimeMap& axis, int index, bool isLeft, double W)
{
    const auto& clips = state.videoClips();
    const double D = axis.editedDuration();
    if (index < 0 || std::size_t(index) >= clips.size() || !usableDuration(D) || !(W > 0))
        return std::nullopt;
    const auto spans = clipEditedSpans(state, axis);
    TrimDrag drag;
    drag.clipID = clips[std::size_t(index)].id;
    drag.isLeft = isLeft;
    drag.secondsPerPoint = D / W;
    drag.edgeX = timeToX(spans[std::size_t(index)].end, D, W);
    drag.clipStartX = timeToX(spans[std::size_t(index)].start, D, W);
    drag.sourceStart = clips[std::size_t(index)].sourceStartTime;
    drag.duration = clips[std::size_t(index)].sourceDuration;
    drag.candidates = {0, W, timeToX(state.currentTime(), D, W)};
    if (state.markIn())
        drag.candidates.push_back(timeToX(*state.markIn(), D, W));
    if (state.markOut())
        drag.candidates.push_back(timeToX(*state.markOut(), D, W));
    for (std::size_t k = 0; k < spans.size(); ++k) {
        if (int(k) == index)
            continue;
        drag.candidates.push_back(timeToX(spans[k].start, D, W));
        drag.candidates.push_back(timeToX(spans[k].end, D, W));
    }
    return drag;
}

TrimStep trimStep(const TrimDrag& drag, double translationX, bool bypassSnap)
{
    const double tx = std::isfinite(translationX) ? translationX : 0;
    // The left handle anchors the clip's start: pulling it right shortens the clip, so its right
    // edge moves left by the same amount, and that edge is what snaps.
    const double proposed = drag.isLeft ? drag.edgeX - tx : drag.edgeX + tx;
    const Snap snap = snapToCandidates(proposed, drag.candidates, bypassSnap);
    double length = drag.duration + (snap.x - drag.edgeX) * drag.secondsPerPoint;
    if (!(length >= shortestTrim))
        length = shortestTrim;
    TrimStep step;
    step.duration = length;
    step.sourceStart = drag.isLeft ? drag.sourceStart + (drag.duration - length) : drag.sourceStart;
    step.snapped = snap.snapped;
    step.edgeX = snap.x;
    step.tooltipX = drag.isLeft ? drag.clipStartX : snap.x;
    return step;
}

bool hasSelection(const Selection& s)
{
    return s.start && s.end && std::abs(*s.end - *s.start) > shortestSelection;
}

Selection clampSelection(Selection s, double D)
{
    const double limit = std::isfinite(D) ? std::max(D, 0.0) : 0.0;
    if (s.start)
        s.start = std::max(0.0, std::min(*s.start, limit));
    if (s.end)
        s.end = std::max(0.0, std::min(*s.end, limit));
    if (s.start && s.end && std::abs(*s.end - *s.start) <= shortestSelection)
        s = {};
    return s;
}

namespace {

double playheadOnClipAxis(const EditorState& state)
{
    return state.cutRegions().empty() && state.speedSegments().empty() ? state.currentTime()
                                                                        : state.sourceTimeFromEdited(state.currentTime());
}

} // namespace

bool canSplitClipAtPlayhead(const EditorState& state, int index)
{
    const double t = playheadOnClipAxis(state);
    double c = 0;
    const auto& clips = state.videoClips();
    for (int k = 0; k < int(clips.size()); ++k) {
        const double end = c + clips[std::size_t(k)].sourceDuration;
        const bool inside = c + 0.05 < t && t < end - 0.05;
        // The split cuts the first clip the playhead lies inside.
        if (inside)
            return k == index;
        c = end;
    }
    return false;
}

double snapFlagTime(const EditorState& state, double t, double D, double w)
{
    const double threshold = D * 6 / std::max(1.0, w);
    if (std::abs(state.currentTime() - t) <= threshold)
        return state.currentTime();
    for (const auto& marker : state.timelineMarkers()) {
        if (std::abs(marker.time - t) <= threshold)
            return marker.time;
    }
    return t;
}

double springOffset(double from, double elapsed)
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double response = 0.28;
    constexpr double damping = 0.78;
    if (!(elapsed > 0))
        return from;
    const double omega = 2 * pi / response;
    const double decay = damping * omega;
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    return from * std::exp(-decay * elapsed) * (std::cos(omegaD * elapsed) + decay / omegaD * std::sin(omegaD * elapsed));
}

bool canSplitAtPlayhead(const EditorState& state)
{
    // The same test the split itself makes: on the summed source axis, with the playhead mapped
    // there from edited time.
    const double t = state.cutRegions().empty() && state.speedSegments().empty()
                         ? state.currentTime()
                         : state.sourceTimeFromEdited(state.currentTime());
    double c = 0;
    for (const auto& clip : state.videoClips()) {
        if (c + 0.05 < t && t < c + clip.sourceDuration - 0.05)
            return true;
        c += clip.sourceDuration;
    }
    return false;
}

double tooltipCentreX(double x, double W)
{
    return std::max(28.0, std::min(x, W - 28));
}

} // namespace kelvara::timeline
