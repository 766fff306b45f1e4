#pragma once

// The playable composition of an edit: the clips end to end in clip-track order with the
// recording's system-audio and microphone tracks, the cleaned microphone standing in for the
// recorded one where there is a file for it. Cuts and speed segments are not part of it: the
// preview clock jumps over cuts and plays speed segments through the player's rate.

#include "core/Result.h"
#include "model/VideoClip.h"
#include "platform/media/MovieAsset.h"
#include "platform/player/Composition.h"

#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kelvara {

// The recording's audio tracks that the composition carries, by their index among a recording's
// audio tracks: the system audio and the microphone when set, ascending, each once. Composition
// audio track i carries the recording track named by entry i.
std::vector<int> compositionAudioTrackIndices(std::optional<int> systemAudioTrackIndex, std::optional<int> microphoneTrackIndex);

// Where the recording's audio track `sourceIndex` lies among the composition's audio tracks.
std::optional<int> compositionAudioTrackPosition(const std::vector<int>& indices, std::optional<int> sourceIndex);

// What assembling knows of the files: the probe of every clip's recording and of every cleaned
// microphone file, by local path. A missing entry or a failed probe means the file cannot be read.
using MediaProbes = std::map<QString, Result<MovieInfo>>;

struct CompositionAssembly {
    Composition composition;
    // Recordings whose cleaned microphone went into the composition for at least one clip.
    std::set<QUrl> usedEnhanced;
};

// The time range a track of a probed file covers: from 0 for the track's length (the file's when
// the track does not say, and no further than the data of a cut-off file reaches).
std::optional<MediaTimeRange> trackRange(const MovieInfo& info, const TrackInfo& track);

// Where a clip lies on the composition: the span of its file that plays and where it begins.
struct ClipPlacement {
    MediaTimeRange source;
    MediaTime at;
};

// The places of the clips in track order, at timescale 600. Every boundary is rounded once from the
// exact clip-track times (the clips' lengths end to end), so rounding never adds up along the track:
// each clip starts within half a tick of where the clip track and the export put it. A length that
// is not a positive number spans nothing.
std::vector<ClipPlacement> clipPlacements(const std::vector<VideoClip>& clips);

// Places one clip: the recording's first video track, and for each entry of `indices` the
// recording's audio track, or for the microphone entry the cleaned file of `enhancedBySource` when
// there is one. Parts of a track outside the clip are left out; a clip whose file is offline or
// cannot be read places nothing, and its span stays black and silent.
void placeClip(CompositionAssembly& assembly, const VideoClip& clip, const ClipPlacement& placement,
               const std::vector<int>& indices, std::optional<int> microphoneTrackIndex,
               const std::map<QUrl, QString>& enhancedBySource, const MediaProbes& probes);

// The composition's audio tracks, one per entry of `indices`, and its full length.
Composition emptyComposition(const std::vector<int>& indices);
MediaTime clipTrackLength(const std::vector<VideoClip>& clips);

// The volume of each audio track: the microphone's is `microphoneVolume` × `loudnessGain`, every
// other `systemAudioVolume`; none below 0.
void applyAudioMix(Composition& composition, const std::vector<int>& indices, std::optional<int> microphoneTrackIndex,
                   double systemAudioVolume, double microphoneVolume, float loudnessGain);

// The composition handed to the preview player, with the layout of its audio tracks.
class PreviewComposition {
public:
    PreviewComposition(Composition composition, std::vector<int> audioTrackIndices)
        : m_composition(std::move(composition)), m_audioTrackIndices(std::move(audioTrackIndices))
    {
    }

    const Composition& composition() const { return m_composition; }
    const std::vector<int>& audioTrackIndices() const { return m_audioTrackIndices; }

private:
    Composition m_composition;
    std::vector<int> m_audioTrackIndices;
};

} // namespace kelvara
