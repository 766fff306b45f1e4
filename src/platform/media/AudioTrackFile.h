#pragma once

// One audio track of a movie as an MPEG-4 audio file (".m4a"), whole and unchanged in time: an AAC
// track is copied as it is stored, any other encoding is made AAC at 128 kb/s with the track's
// own rate and channels. The file is written beside the destination under a partial name and
// renamed onto it only when complete, so a failure leaves a file already there untouched.

#include "core/Result.h"

#include <QString>

#include <atomic>

namespace kelvara {

// `audioTrack` counts among the movie's audio tracks from 0. Blocking: call it off the main
// thread. `cancel`, when given and set, stops the work with `ErrorKind::cancelled`.
Status writeAudioTrackFile(const QString& moviePath, int audioTrack, const QString& destination,
                           const std::atomic<bool>* cancel = nullptr);

} // namespace kelvara
