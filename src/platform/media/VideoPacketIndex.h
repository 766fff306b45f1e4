#pragma once

// What a movie's video track stores for each of its frames, read without decoding them: a frame
// that repeats the one before takes a few bytes, a changed one about what changed, and a key
// frame the whole picture. Cheap next to decoding: only the file's packets are read.

#include "core/Result.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelvara {

struct StoredVideoFrame {
    double time = 0;          // seconds, as the track's readers time its pictures
    std::int64_t bytes = 0;   // as stored
    bool keyFrame = false;
    bool operator==(const StoredVideoFrame&) const = default;
};

// The frames of the file's `videoTrack`-th video track, in order of time. A track of more than
// `limit` frames fails with `ErrorKind::tooLarge`; one stopped by `interrupt` with
// `ErrorKind::cancelled`. A cut-off file gives the frames whose data is there. Blocking.
Result<std::vector<StoredVideoFrame>> readStoredVideoFrames(const QString& path, int videoTrack, std::size_t limit,
                                                            const std::function<bool()>& interrupt = {});

} // namespace kelvara
