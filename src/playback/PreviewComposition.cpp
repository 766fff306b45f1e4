#include "playback/PreviewComposition.h"

#include "model/ClipTrackLength.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

const MovieInfo* probed(const MediaProbes& probes, const QString& path)
{
    const auto found = probes.find(path);
    if (found == probes.end() || !found->second)
        return nullptr;
    return &found->second.value();
}

std::optional<TrackInfo> audioTrack(const MovieInfo& info, int index)
{
    const auto tracks = info.audioTracks();
    if (index < 0 || std::size_t(index) >= tracks.size())
        return std::nullopt;
    return tracks[std::size_t(index)];
}

// Audio keeps its own sample clock when that is finer than the composition's.
std::int32_t audioTimescale(const TrackInfo& track)
{
    return track.sampleRate > 0 ? track.sampleRate : MediaTime::defaultTimescale;
}

bool insertAudioPart(Composition& composition, int position, const QString& path, int fileTrack,
                     const MediaTimeRange& clip, const MovieInfo& info, const TrackInfo& track, MediaTime at)
{
    const auto range = trackRange(info, track);
    if (!range)
        return false;
    const auto part = clampedInsertion(clip, *range, audioTimescale(track), at);
    if (!part)
        return false;
    return bool(composition.insertAudio(position, path, fileTrack, part->range, part->at));
}

} // namespace

std::vector<int> compositionAudioTrackIndices(std::optional<int> systemAudioTrackIndex, std::optional<int> microphoneTrackIndex)
{
    std::vector<int> indices;
    for (const auto& index : {systemAudioTrackIndex, microphoneTrackIndex})
        if (index && *index >= 0)
            indices.push_back(*index);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

std::optional<int> compositionAudioTrackPosition(const std::vector<int>& indices, std::optional<int> sourceIndex)
{
    if (!sourceIndex)
        return std::nullopt;
    const auto found = std::find(indices.begin(), indices.end(), *sourceIndex);
    if (found == indices.end())
        return std::nullopt;
    return int(found - indices.begin());
}

std::optional<MediaTimeRange> trackRange(const MovieInfo& info, const TrackInfo& track)
{
    auto seconds = track.duration ? track.duration : info.duration;
    if (info.cutOff && seconds)
        seconds = std::min(*seconds, info.wholeDuration);
    if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0))
        return std::nullopt;
    const auto length = MediaTime::fromSeconds(*seconds);
    if (!length)
        return std::nullopt;
    return MediaTimeRange{MediaTime(), *length};
}

std::vector<ClipPlacement> clipPlacements(const std::vector<VideoClip>& clips)
{
    const auto tick = [](double seconds) { return MediaTime::fromSeconds(seconds).value_or(MediaTime()); };
    std::vector<ClipPlacement> placements;
    placements.reserve(clips.size());
    double trackTime = 0;
    for (const auto& clip : clips) {
        const double length = clipLengthOnTrack(clip);
        const MediaTime at = tick(trackTime);
        trackTime += length;
        const MediaTime end = tick(trackTime);
        const double start = std::isfinite(clip.sourceStartTime) ? std::max(0.0, clip.sourceStartTime) : 0.0;
        placements.push_back({{tick(start), end - at}, at});
    }
    return placements;
}

MediaTime clipTrackLength(const std::vector<VideoClip>& clips)
{
    return MediaTime::fromSeconds(clipTrackSeconds(clips)).value_or(MediaTime());
}

Composition emptyComposition(const std::vector<int>& indices)
{
    Composition composition;
    for (std::size_t i = 0; i < indices.size(); ++i)
        composition.addAudioTrack();
    return composition;
}

void placeClip(CompositionAssembly& assembly, const VideoClip& clip, const ClipPlacement& placement,
               const std::vector<int>& indices, std::optional<int> microphoneTrackIndex,
               const std::map<QUrl, QString>& enhancedBySource, const MediaProbes& probes)
{
    const MediaTimeRange range = placement.source;
    const MediaTime at = placement.at;
    if (clip.isOffline || range.isEmpty())
        return;
    const QString path = clip.sourceURL.toLocalFile();
    const MovieInfo* info = probed(probes, path);
    if (!info)
        return;

    if (const auto video = info->firstVideoTrack())
        if (const auto videoRange = trackRange(*info, *video))
            if (const auto part = clampedInsertion(range, *videoRange, MediaTime::defaultTimescale, at))
                (void)assembly.composition.insertVideo(path, 0, part->range, part->at);

    const std::size_t recordedTracks = info->audioTracks().size();
    for (std::size_t position = 0; position < indices.size(); ++position) {
        const int index = indices[position];
        if (index < 0 || std::size_t(index) >= recordedTracks)
            continue;
        if (microphoneTrackIndex && *microphoneTrackIndex == index) {
            const auto enhanced = enhancedBySource.find(clip.sourceURL);
            if (enhanced != enhancedBySource.end()) {
                const MovieInfo* cleaned = probed(probes, enhanced->second);
                const auto cleanedTrack = cleaned ? audioTrack(*cleaned, 0) : std::nullopt;
                if (cleanedTrack && insertAudioPart(assembly.composition, int(position), enhanced->second, 0, range,
                                                    *cleaned, *cleanedTrack, at)) {
                    assembly.usedEnhanced.insert(clip.sourceURL);
                    continue;
                }
            }
        }
        if (const auto track = audioTrack(*info, index))
            (void)insertAudioPart(assembly.composition, int(position), path, index, range, *info, *track, at);
    }
}

void applyAudioMix(Composition& composition, const std::vector<int>& indices, std::optional<int> microphoneTrackIndex,
                   double systemAudioVolume, double microphoneVolume, float loudnessGain)
{
    auto audible = [](double volume) { return std::isfinite(volume) && volume > 0 ? float(volume) : 0.0f; };
    const std::size_t tracks = std::min(indices.size(), composition.audioTracks().size());
    for (std::size_t i = 0; i < tracks; ++i) {
        const bool microphone = microphoneTrackIndex && *microphoneTrackIndex == indices[i];
        const float volume = microphone ? audible(double(loudnessGain) * microphoneVolume) : audible(systemAudioVolume);
        (void)composition.setAudioVolume(int(i), volume);
    }
}

} // namespace kelvara
