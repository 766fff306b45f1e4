#pragma once

// Reading the user's media files safely: only regular files are opened (a FIFO or a device would
// block or never end), and decoded images are bounded in size and pixel count.

#include <QImage>
#include <QString>

#include <optional>

namespace kelvara {

// Longest side of an image decoded from a user's file; larger images are decoded scaled down.
inline constexpr int maximumDecodedImageSide = 4096;

// True for a regular file (after following symbolic links).
bool isRegularFile(const QString& path);

// Decodes an image file (its stored orientation applied), scaled down to fit
// `maximumDecodedImageSide` on its longer side; nothing when the file is not a regular file, has
// more pixels than `maximumStillImagePixels` or cannot be decoded. Blocking: call it off the main
// thread.
std::optional<QImage> readImageFile(const QString& path, int maximumSide = maximumDecodedImageSide);

} // namespace kelvara
