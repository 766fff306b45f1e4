#include "platform/media/PictureScaler.h"

#include "platform/media/MediaBackend.h"

namespace kelvara {

PictureScaler::PictureScaler()
{
    if (auto backend = media::mediaBackend(media::pictureFeature()))
        d = (*backend)->createPictureScaler();
}

PictureScaler::~PictureScaler() = default;

Result<QImage> PictureScaler::scale(const QImage& source, QSize size)
{
    if (!d) {
        auto backend = media::mediaBackend(media::pictureFeature());
        if (!backend)
            return backend.error();
        d = (*backend)->createPictureScaler();
    }
    return d->scale(source, size);
}

} // namespace kelvara
