#include "platform/media/KeyFrameReader.h"

#include "platform/media/MediaBackend.h"

namespace kelvara {

KeyFrameReader::KeyFrameReader(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
KeyFrameReader::~KeyFrameReader() = default;

Result<std::unique_ptr<KeyFrameReader>> KeyFrameReader::open(const QString& path, int videoTrack, QSize maximumSize)
{
    auto backend = media::mediaBackend(media::readingMoviesFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->openKeyFrameReader(path, videoTrack, maximumSize);
    if (!impl)
        return impl.error();
    return std::unique_ptr<KeyFrameReader>(new KeyFrameReader(std::move(*impl)));
}

std::optional<VideoFrame> KeyFrameReader::next(const std::function<bool()>& interrupt) { return d->next(interrupt); }
int KeyFrameReader::rotationDegrees() const { return d->rotationDegrees(); }

} // namespace kelvara
