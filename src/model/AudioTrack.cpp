#include "model/AudioTrack.h"

#include <algorithm>

namespace kelvara {

bool anyAudioTrackSoloed(const std::vector<AudioTrack>& tracks)
{
    return std::any_of(tracks.begin(), tracks.end(), [](const AudioTrack& t) { return t.isSoloed; });
}

double mixVolume(const AudioTrack& track, const std::vector<AudioTrack>& tracks)
{
    if (track.isMuted)
        return 0;
    if (anyAudioTrackSoloed(tracks) && !track.isSoloed)
        return 0;
    return track.volume;
}

} // namespace kelvara
