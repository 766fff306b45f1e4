#pragma once

// The clip track's length: the clips end to end, the one length that the timeline, the preview's
// composition and the export all measure an edit from.

#include <cmath>
#include <vector>

namespace kelvara {

// The length a clip (`VideoClip` or `ExportVideoClip`) takes on the clip track: its source
// duration, 0 when that is not a positive number.
template <typename Clip>
double clipLengthOnTrack(const Clip& clip)
{
    return std::isfinite(clip.sourceDuration) && clip.sourceDuration > 0 ? clip.sourceDuration : 0.0;
}

template <typename Clip>
double clipTrackSeconds(const std::vector<Clip>& clips)
{
    double total = 0;
    for (const auto& clip : clips)
        total += clipLengthOnTrack(clip);
    return total;
}

} // namespace kelvara
