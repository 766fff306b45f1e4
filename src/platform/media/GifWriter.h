#pragma once

// Writes an animated GIF that loops endlessly from 8-bit indexed pictures, each with its colour
// table. Times are whole hundredths of a second, the format's unit. The file is written under a
// temporary name beside the target and moved into place by `finish`; on failure or cancel only
// that temporary file is removed.

#include "core/Result.h"
#include "platform/system/PartialFile.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvara {

// The graphic control block before each picture of an animation (its delay), in bytes.
inline constexpr std::int64_t kGifPictureFraming = 8;

namespace media {
class GifWriterBackend;
}

class GifWriter {
public:
    // `Durability::cache` for a file read back at once and removed, as a measurement is.
    static Result<std::unique_ptr<GifWriter>> create(const QString& path, QSize size,
                                                     Durability durability = Durability::onDisk);
    ~GifWriter(); // cancels when not finished
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    // A Format_Indexed8 picture of the writer's size shown from `centiseconds`; times must increase.
    Status appendPicture(const QImage& picture, std::int64_t centiseconds);
    // Completes the file; the last picture is shown until `endCentiseconds`.
    Status finish(std::int64_t endCentiseconds);
    void cancel();

    std::int64_t picturesWritten() const;
    // The bytes each picture written so far takes in the file, in order, less its graphic
    // control block (`kGifPictureFraming`): what it adds, stored as what changed from the one
    // before.
    std::vector<std::int64_t> pictureBytes() const;

private:
    // Implemented by the media module.
    using Impl = media::GifWriterBackend;
    explicit GifWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
