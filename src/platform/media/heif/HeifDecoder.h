#pragma once

// Internal to the media library: the interface of the HEIF module, "kelvara-heif", which links
// libheif and its codecs; the still-image reader loads it when it first meets a HEIF picture.

#include "core/Result.h"

#include <QImage>
#include <QSize>
#include <QString>

namespace kelvara::media {

class HeifDecoder {
public:
    virtual ~HeifDecoder() = default;
    // As `heifImageSize` and `readHeifImage` (HeifImage.h).
    virtual Result<QSize> size(int fd, const QString& name) const = 0;
    virtual Result<QImage> read(int fd, const QString& name) const = 0;
};

// The module's entry: the decoder for the whole process, libheif initialised.
using OpenHeifDecoder = const HeifDecoder*();

} // namespace kelvara::media
