#pragma once

// Reads only the key frames of one video track, in order, each as a picture fitted into a maximum
// size: pictures every few seconds of a long movie at a small part of the cost of decoding it. The
// other frames' data is skipped where the container allows; a key frame needs no other frame, so
// one decoding thread hands each out as soon as the next key frame (or the end) is read.

#include "core/Result.h"
#include "platform/media/VideoFrameReader.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

namespace media {
class KeyFrameReaderBackend;
}

class KeyFrameReader {
public:
    // `maximumSize`: pictures keep the stored aspect ratio, never larger than the stored size.
    static Result<std::unique_ptr<KeyFrameReader>> open(const QString& path, int videoTrack, QSize maximumSize);
    ~KeyFrameReader();
    KeyFrameReader(const KeyFrameReader&) = delete;
    KeyFrameReader& operator=(const KeyFrameReader&) = delete;

    // The next key frame (stored orientation, Format_ARGB32_Premultiplied), or none at the end of
    // the track, where a damaged or cut-off file stops being readable, or once `interrupt` says so.
    // A key frame that does not decode is passed over.
    std::optional<VideoFrame> next(const std::function<bool()>& interrupt = {});

    int rotationDegrees() const;

private:
    // Implemented by the media module.
    using Impl = media::KeyFrameReaderBackend;
    explicit KeyFrameReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
