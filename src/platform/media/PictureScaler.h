#pragma once

// Scales opaque BGRA pictures (QImage::Format_ARGB32_Premultiplied, ARGB32 or RGB32) to another
// size with Lanczos, the filter that keeps detail on large reductions, keeping the colour of every
// pixel. One scaler serves one thread; it keeps its filter while the sizes stay the same.

#include "core/Result.h"

#include <QImage>
#include <QSize>

#include <memory>

namespace kelvara {

namespace media {
class PictureScalerBackend;
}

class PictureScaler {
public:
    PictureScaler();
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // A new picture of `size` in the source's format.
    Result<QImage> scale(const QImage& source, QSize size);

private:
    // Implemented by the media module.
    using Impl = media::PictureScalerBackend;
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
