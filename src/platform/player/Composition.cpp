#include "platform/player/Composition.h"

#include "platform/media/MovieAsset.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

Status checkInsertion(int fileTrack, const MediaTimeRange& source, MediaTime at)
{
    if (fileTrack < 0)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The track index is negative."));
    if (source.isEmpty() || source.start < MediaTime() || at < MediaTime())
        return Error(ErrorKind::invalidArgument, QStringLiteral("The time range to insert is empty or negative."));
    return ok();
}

void insertInto(std::vector<CompositionSegment>& segments, CompositionSegment inserted)
{
    const MediaTime at = inserted.at;
    const MediaTime length = inserted.source.duration;
    std::vector<CompositionSegment> result;
    result.reserve(segments.size() + 2);
    for (auto segment : segments) {
        if (segment.end() <= at) {
            result.push_back(std::move(segment));
        } else if (segment.at >= at) {
            segment.at = segment.at + length;
            result.push_back(std::move(segment));
        } else {
            CompositionSegment head = segment;
            head.source.duration = at - segment.at;
            CompositionSegment tail = std::move(segment);
            tail.source.start = tail.source.start + head.source.duration;
            tail.source.duration = tail.source.duration - head.source.duration;
            tail.at = at + length;
            result.push_back(std::move(head));
            result.push_back(std::move(tail));
        }
    }
    result.push_back(std::move(inserted));
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    segments = std::move(result);
}

std::optional<MediaTime> trackLength(const TrackInfo& track, const MovieInfo& info)
{
    const auto seconds = track.duration ? track.duration : info.duration;
    if (!seconds || !(*seconds > 0))
        return std::nullopt;
    return MediaTime::fromSeconds(*seconds);
}

} // namespace

std::optional<ClampedInsertion> clampedInsertion(MediaTimeRange clip, MediaTimeRange track, std::int32_t timescale, MediaTime at)
{
    const double a0 = clip.start.seconds(), a1 = clip.end().seconds();
    const double b0 = track.start.seconds(), b1 = track.end().seconds();
    for (double bound : {a0, a1, b0, b1})
        if (!std::isfinite(bound))
            return std::nullopt;
    const std::int32_t scale = timescale > MediaTime::defaultTimescale ? timescale : MediaTime::defaultTimescale;
    // The clip's own ends are exact: taken through seconds they could come back a tick early, and
    // a clip at the start of the track would then be placed before it.
    const auto start = clip.start >= track.start ? std::optional(clip.start) : MediaTime::truncatedFromSeconds(b0, scale);
    const auto end = clip.end() <= track.end() ? std::optional(clip.end()) : MediaTime::truncatedFromSeconds(b1, scale);
    if (!start || !end || *start >= *end)
        return std::nullopt;
    return ClampedInsertion{{*start, *end - *start}, at + (*start - clip.start)};
}

Composition Composition::ofMovie(const MovieInfo& info)
{
    Composition composition;
    const auto videos = info.videoTracks();
    if (!videos.empty())
        if (const auto length = trackLength(videos.front(), info))
            (void)composition.insertVideo(info.path, 0, {MediaTime(), *length}, MediaTime());
    const auto audios = info.audioTracks();
    for (size_t i = 0; i < audios.size(); ++i) {
        const int track = composition.addAudioTrack();
        if (const auto length = trackLength(audios[i], info))
            (void)composition.insertAudio(track, info.path, int(i), {MediaTime(), *length}, MediaTime());
    }
    return composition;
}

Status Composition::insertVideo(const QString& path, int videoTrack, MediaTimeRange source, MediaTime at)
{
    if (auto checked = checkInsertion(videoTrack, source, at); !checked)
        return checked;
    insertInto(m_video, {path, videoTrack, source, at});
    return ok();
}

int Composition::addAudioTrack(float volume)
{
    m_audio.push_back({{}, volume});
    return int(m_audio.size()) - 1;
}

Status Composition::insertAudio(int track, const QString& path, int audioTrack, MediaTimeRange source, MediaTime at)
{
    if (track < 0 || track >= int(m_audio.size()))
        return Error(ErrorKind::invalidArgument, QStringLiteral("The composition has no audio track %1.").arg(track));
    if (auto checked = checkInsertion(audioTrack, source, at); !checked)
        return checked;
    insertInto(m_audio[size_t(track)].segments, {path, audioTrack, source, at});
    return ok();
}

Status Composition::setAudioVolume(int track, float volume)
{
    if (track < 0 || track >= int(m_audio.size()))
        return Error(ErrorKind::invalidArgument, QStringLiteral("The composition has no audio track %1.").arg(track));
    if (!std::isfinite(volume) || volume < 0)
        return Error(ErrorKind::invalidArgument, QStringLiteral("A volume must be a number of at least 0."));
    m_audio[size_t(track)].volume = volume;
    return ok();
}

MediaTime Composition::duration() const
{
    MediaTime end = m_end;
    for (const auto& segment : m_video)
        end = std::max(end, segment.end());
    for (const auto& track : m_audio)
        for (const auto& segment : track.segments)
            end = std::max(end, segment.end());
    return end;
}

std::vector<QString> Composition::sourcePaths() const
{
    std::vector<QString> paths;
    auto note = [&](const QString& path) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    };
    for (const auto& segment : m_video)
        note(segment.path);
    for (const auto& track : m_audio)
        for (const auto& segment : track.segments)
            note(segment.path);
    return paths;
}

} // namespace kelvara
