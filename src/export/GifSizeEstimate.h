#pragma once

// How large the GIF of an export will be. A GIF's size follows what changes from frame to frame
// (each frame stores only its changed rectangle) and how well that compresses, so it is measured
// rather than computed from the pixel count: short runs of the frames the GIF shows, one in each
// of equal stretches of the export, are drawn and written as the export draws and writes them,
// and the bytes the frames after each run's first add are scaled to the export's length.

#include "core/Result.h"
#include "export/CancellationToken.h"
#include "export/ExportRender.h"

#include <cstdint>
#include <vector>

namespace kelvara {

// A run of the GIF's frames: [first, first + count).
struct GifSampleRun {
    std::int64_t first = 0;
    std::int64_t count = 0;
    bool operator==(const GifSampleRun&) const = default;
};

// The runs measured in a GIF of `gifFrames` frames when at most `budget` frames may be drawn:
// the whole GIF when it fits, else short runs, one in each of equal stretches of it, in order.
std::vector<GifSampleRun> gifSampleRuns(std::int64_t gifFrames, std::int64_t budget);

// The estimated bytes of the GIF that `exportGif` writes for `inputs`, on the calling thread.
// A cancelled estimate fails with `ErrorKind::cancelled`.
Result<std::int64_t> estimateGifBytes(const ExportInputs& inputs, const CancellationToken& token,
                                      const ExportRenderOptions& options = {});

} // namespace kelvara
