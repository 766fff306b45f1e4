#include "platform/media/AudioTrackFile.h"

#include "platform/media/MediaBackend.h"

namespace kelvara {

Status writeAudioTrackFile(const QString& moviePath, int audioTrack, const QString& destination, const std::atomic<bool>* cancel)
{
    auto backend = media::mediaBackend(media::writingSoundFeature());
    if (!backend)
        return backend.error();
    return (*backend)->writeAudioTrackFile(moviePath, audioTrack, destination, cancel);
}

} // namespace kelvara
