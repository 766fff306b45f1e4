#include "platform/media/GifWriter.h"

#include "platform/media/MediaBackend.h"

namespace kelvara {

GifWriter::GifWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
GifWriter::~GifWriter() = default;

Result<std::unique_ptr<GifWriter>> GifWriter::create(const QString& path, QSize size, Durability durability)
{
    auto backend = media::mediaBackend(media::gifFeature());
    if (!backend)
        return backend.error();
    auto impl = (*backend)->createGifWriter(path, size, durability);
    if (!impl)
        return impl.error();
    return std::unique_ptr<GifWriter>(new GifWriter(std::move(*impl)));
}

Status GifWriter::appendPicture(const QImage& picture, std::int64_t centiseconds) { return d->appendPicture(picture, centiseconds); }
Status GifWriter::finish(std::int64_t endCentiseconds) { return d->finish(endCentiseconds); }
void GifWriter::cancel() { d->cancel(); }
std::int64_t GifWriter::picturesWritten() const { return d->picturesWritten(); }
std::vector<std::int64_t> GifWriter::pictureBytes() const { return d->pictureBytes(); }

} // namespace kelvara
