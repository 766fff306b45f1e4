#pragma once

// How large the GIF of an export will be. A GIF's size follows what changes from frame to frame
// (each frame stores only its changed rectangle) and how well that compresses, so it is measured
// rather than computed from the pixel count: a few of the frames the GIF shows are drawn and
// written as the export draws and writes them, each with the frame before it, and what each adds
// stands for the frames like it. Frames are alike by what the recording stores between them and
// the frame before and beside it: a key frame (the whole picture redrawn, with the encoder's
// noise), much or little; the frames of each kind are sampled along the whole GIF and weigh their number.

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

// What the recording stores between a GIF frame and the one before it. All frames alike when
// nothing is known of the recording.
struct GifFrameChange {
    bool keyFrame = false;
    std::int64_t bytes = 0;
    bool operator==(const GifFrameChange&) const = default;
};

// Frames of the GIF after its first that are alike, and those of them that are measured.
struct GifSampleGroup {
    std::int64_t frames = 0;
    std::vector<std::int64_t> measured; // increasing
    bool operator==(const GifSampleGroup&) const = default;
};

struct GifSamplePlan {
    std::vector<GifSampleRun> runs;      // drawn, increasing, apart
    std::vector<GifSampleGroup> groups;  // empty when the runs hold every frame
};

// What is drawn of a GIF whose frames change from the one before as `changes` says (its first
// entry, the first frame's, is not used) when at most `budget` frames may be drawn: the whole GIF
// when it fits, else a measured frame and the one before it for each sample.
GifSamplePlan gifSamplePlan(const std::vector<GifFrameChange>& changes, std::int64_t budget);

// The estimated bytes of the GIF that `exportGif` writes for `inputs`, on the calling thread.
// A cancelled estimate fails with `ErrorKind::cancelled`.
Result<std::int64_t> estimateGifBytes(const ExportInputs& inputs, const CancellationToken& token,
                                      const ExportRenderOptions& options = {});

} // namespace kelvara
