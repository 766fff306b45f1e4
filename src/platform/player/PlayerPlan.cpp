#include "platform/player/PlayerPlan.h"

#include <algorithm>

namespace kelvara {

namespace {

PlanSegment planSegment(const CompositionSegment& segment, const std::map<QString, MovieInfo>& files, TrackKind kind)
{
    PlanSegment result;
    result.path = segment.path;
    result.trackIndex = segment.trackIndex;
    result.at = segment.at.seconds();
    result.end = segment.end().seconds();
    result.sourceStart = segment.source.start.seconds();
    const auto file = files.find(segment.path);
    if (file == files.end()) {
        result.offline = true;
    } else {
        const auto tracks = kind == TrackKind::video ? file->second.videoTracks() : file->second.audioTracks();
        result.offline = segment.trackIndex >= int(tracks.size());
    }
    return result;
}

Result<PlayerPlan> planFor(const Composition& composition, const std::map<QString, MovieInfo>& files)
{
    PlayerPlan plan;
    plan.duration = composition.duration().seconds();
    for (const auto& segment : composition.videoSegments()) {
        plan.video.push_back(planSegment(segment, files, TrackKind::video));
        if (plan.naturalSize.isEmpty() && !plan.video.back().offline)
            plan.naturalSize = files.at(segment.path).videoTracks()[size_t(segment.trackIndex)].naturalSize;
    }
    for (const auto& track : composition.audioTracks()) {
        PlanAudioTrack planned;
        planned.volume = track.volume;
        for (const auto& segment : track.segments)
            planned.segments.push_back(planSegment(segment, files, TrackKind::audio));
        plan.audio.push_back(std::move(planned));
    }
    return plan;
}

Error stopped()
{
    return Error(ErrorKind::cancelled, QStringLiteral("Loading was stopped."));
}

} // namespace

bool PlayerPlan::hasAudio() const
{
    for (const auto& track : audio)
        for (const auto& segment : track.segments)
            if (!segment.offline)
                return true;
    return false;
}

int PlayerPlan::segmentAt(const std::vector<PlanSegment>& segments, double time, double duration)
{
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        const bool lastMoment = time >= duration && segment.end >= duration && segment.at < duration;
        if ((segment.at <= time && time < segment.end) || lastMoment)
            return int(i);
    }
    return -1;
}

double PlayerPlan::nextStart(const std::vector<PlanSegment>& segments, double time, double duration)
{
    double next = duration;
    for (const auto& segment : segments)
        if (segment.at > time)
            next = std::min(next, segment.at);
    return next;
}

Result<PlayerPlan> loadPlan(const Composition& composition, const std::atomic<bool>& stop)
{
    std::map<QString, MovieInfo> files;
    for (const auto& path : composition.sourcePaths()) {
        if (stop.load())
            return stopped();
        auto info = MovieAsset::probe(path);
        if (info) {
            files.emplace(path, std::move(*info));
            continue;
        }
        if (!info.error().is(ErrorKind::notFound))
            return info.error();
    }
    return planFor(composition, files);
}

Result<PlayerPlan> loadFilePlan(const QString& path, const std::atomic<bool>& stop)
{
    if (stop.load())
        return stopped();
    auto info = MovieAsset::probe(path);
    if (!info)
        return info.error();
    if (info->videoTracks().empty() && info->audioTracks().empty())
        return Error(ErrorKind::unsupported, QStringLiteral("The file “%1” has neither picture nor sound.").arg(info->path));
    std::map<QString, MovieInfo> files;
    files.emplace(info->path, *info);
    return planFor(Composition::ofMovie(*info), files);
}

} // namespace kelvara
