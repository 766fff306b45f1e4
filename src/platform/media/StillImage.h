#pragma once

// Still pictures from users' files. Decoding time grows with the pixel count, not the file size
// (a 1 MB PNG can hold 16000 x 16000 pixels), so a picture is sized from its header and refused
// beyond a pixel count before anything decodes it. The format is told by the content, never by
// the name. The media probe and the readers apply the same rule to still pictures.

#include "core/Result.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace kelvara {

inline constexpr qint64 maximumStillImagePixels = 100'000'000;

// The stored size of a regular file's picture from its header alone; `ErrorKind::tooLarge` beyond
// `maximumStillImagePixels`, `unreadable` when the header gives no size.
Result<QSize> stillImageSize(const QString& path);

// Decodes a regular file's picture, its stored orientation applied, scaled down to fit
// `maximumSide` on its longer side.
Result<QImage> readStillImage(const QString& path, int maximumSide);

// The file name extensions of the pictures a user picks for a background, lower case and
// without the dot: the formats `readStillImage` reads on this system.
const QStringList& stillImageExtensions();

} // namespace kelvara
