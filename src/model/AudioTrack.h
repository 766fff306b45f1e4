#pragma once

// An added sound file laid along the timeline, with volume, mute and solo.

#include "core/Identifiers.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <vector>

namespace kelvara {

struct AudioTrack {
    QUuid id = newUuid();
    QString name;
    QUrl url;
    double volume = 1;
    double startTime = 0; // seconds on the timeline
    bool isMuted = false;
    bool isSoloed = false;
    double fileDuration = 0;
};

// True while any track of the list is soloed; the recording's own audio is then silent too.
bool anyAudioTrackSoloed(const std::vector<AudioTrack>& tracks);

// The gain a track mixes with: its volume when it is not muted and either nothing is soloed or it
// is soloed itself; 0 otherwise.
double mixVolume(const AudioTrack& track, const std::vector<AudioTrack>& tracks);

} // namespace kelvara
