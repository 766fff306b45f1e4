#pragma once

// HEIF pictures (phones store their photos as HEIC) through libheif, for the still-image reader.
// Qt's image plugins do not read them.

#include "core/Result.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace kelvara::media {

// Whether a file's first bytes are a HEIF file type box: "ftyp" first, naming a HEIF brand as
// its major or a compatible brand. Movies share the box layout but not the brands.
bool hasHeifBrand(const QByteArray& head);

// The primary picture's size with its rotation applied, read from the file's boxes only.
// `fd` is an open regular file; `name` words the messages.
Result<QSize> heifImageSize(int fd, const QString& name);

// Decodes the primary picture with its rotation, mirroring and crop applied: 8-bit pictures as
// RGB888 or RGBA8888, deeper ones as RGBA64 (the alpha kept when the file has one). The size is
// checked against the pixel limit before anything is decoded.
Result<QImage> readHeifImage(int fd, const QString& name);

} // namespace kelvara::media
