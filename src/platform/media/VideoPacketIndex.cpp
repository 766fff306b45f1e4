#include "platform/media/VideoPacketIndex.h"

#include "platform/media/MediaBackend.h"

namespace kelvara {

Result<std::vector<StoredVideoFrame>> readStoredVideoFrames(const QString& path, int videoTrack, std::size_t limit,
                                                            const std::function<bool()>& interrupt)
{
    auto backend = media::mediaBackend(media::readingMoviesFeature());
    if (!backend)
        return backend.error();
    return (*backend)->readStoredVideoFrames(path, videoTrack, limit, interrupt);
}

} // namespace kelvara
