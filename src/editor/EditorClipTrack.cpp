// The clip track of `EditorState`: clip positions, split, add, remove, trim, move, and the ripple
// that carries every source-time region along with the clip it starts on.

#include "editor/EditorState.h"

#include "core/Identifiers.h"
#include "editor/RecordingTime.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {

namespace {

QString clipLabel(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).completeBaseName();
}

// Where an element of a region list sits: the clip its start lies on and its times measured in that
// clip's own footage, so it keeps showing the same footage when the clip moves or is trimmed.
struct Anchor {
    std::optional<QUuid> clipID;
    std::vector<double> times; // footage times when anchored, else the times as they are
    // The footage the clip showed, [start, end), when the element started inside it.
    std::optional<std::pair<double, double>> window;
};

struct OldSpan {
    QUuid id;
    double cumStart;
    double cumEnd;
    double sourceStart;
};

// Each clip id's first span on the track, found without walking the track.
class SpansByID {
public:
    explicit SpansByID(const std::vector<OldSpan>& spans)
        : m_spans(spans)
    {
        m_first.reserve(qsizetype(spans.size()));
        for (std::size_t i = 0; i < spans.size(); ++i)
            if (!m_first.contains(spans[i].id))
                m_first.insert(spans[i].id, i);
    }
    // end() when no clip has the id.
    std::vector<OldSpan>::const_iterator find(const QUuid& id) const
    {
        const auto found = m_first.constFind(id);
        return found == m_first.constEnd() ? m_spans.end() : m_spans.begin() + std::ptrdiff_t(*found);
    }
    std::vector<OldSpan>::const_iterator end() const { return m_spans.end(); }

private:
    const std::vector<OldSpan>& m_spans;
    QHash<QUuid, std::size_t> m_first;
};

std::optional<OldSpan> spanForTime(const std::vector<OldSpan>& spans, double t)
{
    for (const auto& span : spans)
        if (span.cumStart <= t && t < span.cumEnd)
            return span;
    // Times at or past the end of the track belong to the last clip.
    if (!spans.empty() && t >= spans.back().cumStart)
        return spans.back();
    return std::nullopt;
}

Anchor anchorTimes(const std::vector<OldSpan>& spans, std::vector<double> times)
{
    Anchor anchor;
    const auto span = spanForTime(spans, times.front());
    if (span) {
        anchor.clipID = span->id;
        if (span->cumStart <= times.front() && times.front() < span->cumEnd)
            anchor.window = std::pair{span->sourceStart, span->sourceStart + (span->cumEnd - span->cumStart)};
        for (auto& t : times)
            t = t - span->cumStart + span->sourceStart;
    }
    anchor.times = std::move(times);
    return anchor;
}

// Re-places one list after the change; `write` stores an element's new times.
// Elements whose clip is gone are dropped; the rest keep their order until the caller sorts.
// When a trim takes the footage an element starts on off its clip, the element goes with that
// footage rather than landing on a neighbouring clip's. Past the end of the last clip nothing is
// lost: it comes back when the trim is dragged back.
template <typename T, typename Write>
std::vector<std::size_t> rippleList(std::vector<T>& list, const std::vector<Anchor>& anchors, const SpansByID& newSpans,
                                    Write write)
{
    std::vector<T> kept;
    std::vector<std::size_t> keptFrom; // original index of each kept element
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& anchor = anchors[i];
        if (!anchor.clipID) {
            kept.push_back(list[i]);
            keptFrom.push_back(i);
            continue;
        }
        const auto span = newSpans.find(*anchor.clipID);
        if (span == newSpans.end())
            continue; // its footage left the track with the removed clip
        std::vector<double> times = anchor.times;
        const double shownFrom = span->sourceStart;
        const double shownTo = span->sourceStart + (span->cumEnd - span->cumStart);
        if (anchor.window && (anchor.window->first != shownFrom || anchor.window->second != shownTo)) {
            const bool lastClip = span + 1 == newSpans.end();
            const double first = times.front();
            if ((first >= shownTo && !lastClip) || first < shownFrom)
                continue;
        }
        for (auto& t : times)
            t = t - span->sourceStart + span->cumStart;
        T element = list[i];
        write(element, times);
        kept.push_back(std::move(element));
        keptFrom.push_back(i);
    }
    list = std::move(kept);
    return keptFrom;
}

// Stable sort by start; returns the permutation (new position → index before the sort).
template <typename T, typename Start>
std::vector<std::size_t> sortByStart(std::vector<T>& list, Start start)
{
    std::vector<std::size_t> order(list.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return start(list[a]) < start(list[b]); });
    std::vector<T> sorted;
    sorted.reserve(list.size());
    for (auto i : order)
        sorted.push_back(list[i]);
    list = std::move(sorted);
    return order;
}

// Follows a selected index through a removal step; nothing when the element is gone.
std::optional<int> indexAfterRemoval(std::optional<int> selected, const std::vector<std::size_t>& keptFrom)
{
    if (!selected || *selected < 0)
        return selected;
    auto kept = std::find(keptFrom.begin(), keptFrom.end(), std::size_t(*selected));
    if (kept == keptFrom.end())
        return std::nullopt;
    return int(kept - keptFrom.begin());
}

// Follows a selected index through a removal step and a sort; nothing when the element is gone.
std::optional<int> followIndex(std::optional<int> selected, const std::vector<std::size_t>& keptFrom,
                               const std::vector<std::size_t>& order)
{
    const auto afterRemoval = indexAfterRemoval(selected, keptFrom);
    if (!afterRemoval || *afterRemoval < 0)
        return afterRemoval;
    auto sorted = std::find(order.begin(), order.end(), std::size_t(*afterRemoval));
    return int(sorted - order.begin());
}

// One part of a cut: the stretch of it that lies on one clip, in that clip's footage, so each part
// keeps removing the same footage wherever its clip goes. Unanchored parts (no clips) keep their
// times.
struct CutPart {
    std::optional<QUuid> clipID;
    double start = 0;
    double end = 0;
};

std::vector<CutPart> splitCutsAtClips(const std::vector<CutPair>& cuts, const std::vector<OldSpan>& spans)
{
    std::vector<CutPart> parts;
    const auto addPart = [&](std::size_t i, double start, double end) {
        const OldSpan& span = spans[i];
        // The first clip also holds what lies before the track, the last what lies past it.
        const double from = i == 0 ? start : std::max(start, span.cumStart);
        const double to = i + 1 == spans.size() ? end : std::min(end, span.cumEnd);
        if (to > from)
            parts.push_back({span.id, from - span.cumStart + span.sourceStart, to - span.cumStart + span.sourceStart});
    };
    // On a track whose times run in order, the clips between the first and the last that a cut
    // reaches are the ones its times overlap: found by searching, not by trying every clip.
    bool ordered = true;
    for (std::size_t i = 0; ordered && i < spans.size(); ++i)
        ordered = std::isfinite(spans[i].cumStart) && std::isfinite(spans[i].cumEnd) &&
                  (i == 0 || (spans[i - 1].cumStart <= spans[i].cumStart && spans[i - 1].cumEnd <= spans[i].cumEnd));
    for (const auto& [start, end] : cuts) {
        if (spans.empty()) {
            parts.push_back({std::nullopt, start, end});
            continue;
        }
        const std::size_t last = spans.size() - 1;
        std::size_t from = 0;
        std::size_t to = spans.size();
        if (ordered && std::isfinite(start) && std::isfinite(end)) {
            from = std::size_t(std::upper_bound(spans.begin(), spans.end(), start,
                                                [](double t, const OldSpan& span) { return t < span.cumEnd; }) -
                               spans.begin());
            to = std::size_t(std::lower_bound(spans.begin(), spans.end(), end,
                                              [](const OldSpan& span, double t) { return span.cumStart < t; }) -
                             spans.begin());
        }
        // The first and the last clip are tried whether or not the cut overlaps them.
        if (from > 0 || to == 0)
            addPart(0, start, end);
        for (std::size_t i = from; i < to; ++i)
            addPart(i, start, end);
        if (last > 0 && (last < from || last >= to))
            addPart(last, start, end);
    }
    return parts;
}

// Puts each part back where its footage now plays, keeping only what its clip still shows. A part
// that reaches its clip's edge lands exactly on it, so parts that meet again join into one cut.
std::vector<CutPair> placeCutParts(const std::vector<CutPart>& parts, const SpansByID& spans)
{
    std::vector<CutPair> placed;
    for (const CutPart& part : parts) {
        if (!part.clipID) {
            placed.emplace_back(part.start, part.end);
            continue;
        }
        const auto span = spans.find(*part.clipID);
        if (span == spans.end())
            continue; // its footage left the track with the removed clip
        const double shownFrom = span->sourceStart;
        const double shownTo = span->sourceStart + (span->cumEnd - span->cumStart);
        const double from = std::max(part.start, shownFrom);
        const double to = std::min(part.end, shownTo);
        if (!(to > from))
            continue;
        placed.emplace_back(from <= shownFrom ? span->cumStart : span->cumStart + (from - shownFrom),
                            to >= shownTo ? span->cumEnd : span->cumStart + (to - shownFrom));
    }
    return placed;
}

std::vector<OldSpan> spansWithSources(const std::vector<VideoClip>& clips)
{
    std::vector<OldSpan> spans;
    double cum = 0;
    for (const auto& clip : clips) {
        spans.push_back({clip.id, cum, cum + clip.sourceDuration, clip.sourceStartTime});
        cum += clip.sourceDuration;
    }
    return spans;
}

} // namespace

std::vector<EditorState::ClipSpan> EditorState::makeClipSpans(const std::vector<VideoClip>& clips)
{
    std::vector<ClipSpan> spans;
    spans.reserve(clips.size());
    double cum = 0;
    for (const auto& clip : clips) {
        spans.push_back({clip.id, cum, cum + clip.sourceDuration});
        cum += clip.sourceDuration;
    }
    return spans;
}

double EditorState::videoClipStartTime(int index) const
{
    const auto& clips = videoClips();
    if (index < 0 || std::size_t(index) >= clips.size())
        return 0;
    double start = 0;
    for (int i = 0; i < index; ++i)
        start += clips[std::size_t(i)].sourceDuration;
    return start;
}

double EditorState::clipSourceTime(double position) const
{
    // Without clips the track is the recording itself.
    const auto at = clipAtPosition(videoClips(), position);
    return at ? at->sourceTime : position;
}

bool EditorState::splitVideoClipAtPlayhead()
{
    // The clip track runs in source time; the playhead's edited time differs once cuts or speed
    // changes lie before it.
    const double t = cutRegions().empty() && speedSegments().empty() ? currentTime()
                                                                     : sourceTimeFromEdited(currentTime());
    const auto& clips = videoClips();
    double c = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const VideoClip& clip = clips[i];
        if (c + 0.05 < t && t < c + clip.sourceDuration - 0.05) {
            pushUndoForEdit();
            const double d = t - c;
            VideoClip first = videoClips()[i];
            VideoClip second = first;
            second.id = newUuid();
            second.sourceStartTime = first.sourceStartTime + d;
            second.sourceDuration = (c + first.sourceDuration) - t;
            first.sourceDuration = d;
            videoClips.modify([&](std::vector<VideoClip>& list) {
                list[i] = first;
                list.insert(list.begin() + std::ptrdiff_t(i) + 1, second);
            });
            scheduleCompositionRebuild();
            return true;
        }
        c += clip.sourceDuration;
    }
    return false;
}

void EditorState::appendVideoClip(const QUrl& url, std::optional<int> index)
{
    std::weak_ptr<EditorState> weak = weak_from_this();
    MovieAsset::load(url.toLocalFile(), nullptr, [weak, url, index](Result<MovieInfo> info) {
        if (auto state = weak.lock())
            state->appendProbedVideoClip(url, info, index);
    });
}

void EditorState::appendProbedVideoClip(QUrl url, const Result<MovieInfo>& info, std::optional<int> index)
{
    if (m_tornDown)
        return;
    const QString label = clipLabel(url);
    if (!info) {
        mediaLoadError = QStringLiteral("\"%1\" could not be opened: %2").arg(label, info.error().message);
        return;
    }
    const auto seconds = info->duration;
    // A clip without a real length would break every position on the track after it.
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
        mediaLoadError = QStringLiteral("\"%1\" has no readable duration and was not added.").arg(label);
        return;
    }
    VideoClip clip;
    clip.id = newUuid();
    clip.sourceURL = url;
    clip.sourceStartTime = 0;
    clip.sourceDuration = *seconds;
    clip.sourceTotalDuration = *seconds;
    clip.label = label;
    mediaLoadError = std::nullopt;

    pushUndo();
    rippleEditVideoClips([&]() {
        videoClips.modify([&](std::vector<VideoClip>& list) {
            if (index && *index >= 0 && std::size_t(*index) <= list.size())
                list.insert(list.begin() + *index, clip);
            else
                list.push_back(clip);
        });
    });
    scheduleCompositionRebuild();
}

void EditorState::removeVideoClip(QUuid id)
{
    const auto& clips = videoClips();
    if (std::none_of(clips.begin(), clips.end(), [&](const VideoClip& c) { return c.id == id; }))
        return;
    videoClips.modify([&](std::vector<VideoClip>& list) {
        std::erase_if(list, [&](const VideoClip& c) { return c.id == id; });
    });
}

void EditorState::trimVideoClip(QUuid id, double wantedStart, double wantedDuration)
{
    const auto& clips = videoClips();
    auto it = std::find_if(clips.begin(), clips.end(), [&](const VideoClip& c) { return c.id == id; });
    if (it == clips.end())
        return;
    const auto index = std::size_t(it - clips.begin());
    const double total = it->sourceTotalDuration;
    const double endLimit = total > 0 ? total : std::numeric_limits<double>::max();
    // Each edge is held to the file on its own, so a trim moves only the edge being dragged: a start
    // pulled past the file's beginning stops there and the out point stays where it was.
    double end = std::min(wantedStart + wantedDuration, endLimit);
    double start = std::clamp(wantedStart, 0.0, std::max(endLimit - 0.1, 0.0));
    if (!(end - start >= 0.1)) {
        end = std::min(start + 0.1, endLimit);
        start = std::max(0.0, std::min(start, end - 0.1));
    }
    const double length = end - start;
    if (!std::isfinite(start) || !std::isfinite(length))
        return;
    if (start == it->sourceStartTime && length == it->sourceDuration)
        return;
    pushUndoForEdit();
    // A trim moves every later clip, so their regions move with them.
    rippleEditVideoClips([&]() {
        videoClips.modify([&](std::vector<VideoClip>& list) {
            list[index].sourceStartTime = start;
            list[index].sourceDuration = length;
        });
    });
}

void EditorState::moveVideoClip(int from, int to)
{
    const int count = int(videoClips().size());
    if (from < 0 || to < 0 || from == to || from >= count || to > count)
        return;
    pushUndoForEdit();
    rippleEditVideoClips([&]() {
        videoClips.modify([&](std::vector<VideoClip>& list) {
            VideoClip clip = list[std::size_t(from)];
            list.erase(list.begin() + from);
            int at = from < to ? to - 1 : to;
            at = std::min(at, int(list.size()));
            list.insert(list.begin() + at, clip);
        });
    });
    scheduleCompositionRebuild();
}

void EditorState::rippleEditVideoClips(const std::function<void()>& change)
{
    const auto oldSpans = spansWithSources(videoClips());

    std::vector<Anchor> zoomAnchors;
    for (const auto& r : zoomRegions())
        zoomAnchors.push_back(anchorTimes(oldSpans, {r.startTime, r.zoomInTime, r.zoomOutTime, r.endTime}));
    std::vector<Anchor> speedAnchors;
    for (const auto& s : speedSegments())
        speedAnchors.push_back(anchorTimes(oldSpans, {s.startTime, s.endTime}));
    const auto cutParts = splitCutsAtClips(cutRegions(), oldSpans);
    std::vector<Anchor> cameraAnchors;
    for (const auto& r : cameraRegions())
        cameraAnchors.push_back(anchorTimes(oldSpans, {r.startTime, r.camInTime, r.camOutTime, r.endTime}));
    std::vector<std::vector<Anchor>> fullscreenAnchors(cameras().size());
    for (std::size_t slot = 0; slot < cameras().size(); ++slot)
        for (const auto& r : cameras()[slot].fullscreenRegions)
            fullscreenAnchors[slot].push_back(anchorTimes(oldSpans, {r.startTime, r.expandTime, r.collapseTime, r.endTime}));

    change();

    const auto newSpans = spansWithSources(videoClips());
    const double trackEnd = newSpans.empty() ? duration() : newSpans.back().cumEnd;
    const SpansByID newByID(newSpans);

    auto zooms = zoomRegions();
    auto zoomKept = rippleList(zooms, zoomAnchors, newByID, [](ZoomRegion& r, const std::vector<double>& t) {
        r.startTime = t[0];
        r.zoomInTime = t[1];
        r.zoomOutTime = t[2];
        r.endTime = t[3];
    });
    storeSortedZoomRegions(std::move(zooms), indexAfterRemoval(selectedZoomIndex(), zoomKept));

    auto segments = speedSegments();
    rippleList(segments, speedAnchors, newByID, [](SpeedSegment& s, const std::vector<double>& t) {
        s.startTime = t[0];
        s.endTime = t[1];
    });
    sortByStart(segments, [](const SpeedSegment& s) { return s.startTime; });
    speedSegments = std::move(segments);

    auto regions = cameraRegions();
    rippleList(regions, cameraAnchors, newByID, [](CameraRegion& r, const std::vector<double>& t) {
        r.startTime = t[0];
        r.camInTime = t[1];
        r.camOutTime = t[2];
        r.endTime = t[3];
    });
    sortByStart(regions, [](const CameraRegion& r) { return r.startTime; });
    cameraRegions = std::move(regions);

    // Parts that meet again are one cut before short leftovers are dropped, so a sliver of a cut
    // that lay on a neighbouring clip stays part of it.
    cutRegions = normalizeCutPairs(mergeCutPairs(placeCutParts(cutParts, newByID)), trackEnd);

    auto tracks = cameras();
    for (std::size_t slot = 0; slot < tracks.size(); ++slot) {
        auto& list = tracks[slot].fullscreenRegions;
        auto kept = rippleList(list, fullscreenAnchors[slot], newByID, [](WebcamFullscreenRegion& r, const std::vector<double>& t) {
            r.startTime = t[0];
            r.expandTime = t[1];
            r.collapseTime = t[2];
            r.endTime = t[3];
        });
        auto order = sortByStart(list, [](const WebcamFullscreenRegion& r) { return r.startTime; });
        tracks[slot].selectedFullscreenIndex = followIndex(tracks[slot].selectedFullscreenIndex, kept, order);
    }
    cameras = std::move(tracks);
}

} // namespace kelvara
