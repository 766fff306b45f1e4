#pragma once

// Which moment of the recording plays at a clip-track position. Pointer samples and key presses
// carry recording time, while the preview and the export run on the clip track; after a split
// and a move the two differ, so every pointer, click and key lookup goes through here. Works on
// `VideoClip` and `ExportVideoClip` alike.

#include <QUrl>

#include <cstddef>
#include <optional>
#include <vector>

namespace kelvara {

struct ClipPosition {
    std::size_t clipIndex = 0;
    double sourceTime = 0; // time inside the clip's own file
};

// The clip that covers `position` and the time inside its file: the first clip whose span holds
// the position (a boundary belongs to the later clip; before the start, the first clip; at or past
// the end, the end of the last clip). Nothing without clips.
template <typename Clip>
std::optional<ClipPosition> clipAtPosition(const std::vector<Clip>& clips, double position)
{
    if (clips.empty())
        return std::nullopt;
    double start = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Clip& clip = clips[i];
        if (position < start + clip.sourceDuration)
            return ClipPosition{i, clip.sourceStartTime + (position - start > 0 ? position - start : 0.0)};
        start += clip.sourceDuration;
    }
    const Clip& last = clips.back();
    return ClipPosition{clips.size() - 1, last.sourceStartTime + last.sourceDuration};
}

// Two spellings of one file ("a//b", "a/./b") count as the same file.
inline bool isSameFile(const QUrl& a, const QUrl& b)
{
    if (a == b)
        return true;
    constexpr auto options = QUrl::NormalizePathSegments | QUrl::StripTrailingSlash;
    return a.adjusted(options) == b.adjusted(options);
}

// The recording time whose pointer samples and key presses belong at `position`; nothing while
// the clip there plays another file than the recording (the pointer is hidden then). Without
// clips the track is the recording itself; without a known recording every clip counts as it.
template <typename Clip>
std::optional<double> recordingTimeAtClipPosition(const std::vector<Clip>& clips,
                                                  const std::optional<QUrl>& recordingURL, double position)
{
    const auto at = clipAtPosition(clips, position);
    if (!at)
        return position;
    if (recordingURL && !recordingURL->isEmpty() && !isSameFile(clips[at->clipIndex].sourceURL, *recordingURL))
        return std::nullopt;
    return at->sourceTime;
}

// The clip-track positions where the moment `recordingTime` of the recording plays, ascending:
// one for every clip of the recording whose span holds it (a clip's end belongs to the next
// clip, the last clip's end to it). Without clips the track is the recording itself; without a
// known recording every clip counts as it.
template <typename Clip>
std::vector<double> clipPositionsOfRecordingTime(const std::vector<Clip>& clips, const std::optional<QUrl>& recordingURL,
                                                 double recordingTime)
{
    if (clips.empty())
        return {recordingTime};
    std::vector<double> positions;
    double start = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Clip& clip = clips[i];
        const bool ours = !recordingURL || recordingURL->isEmpty() || isSameFile(clip.sourceURL, *recordingURL);
        const double offset = recordingTime - clip.sourceStartTime;
        const bool last = i + 1 == clips.size();
        if (ours && offset >= 0 && (offset < clip.sourceDuration || (last && offset == clip.sourceDuration)))
            positions.push_back(start + offset);
        start += clip.sourceDuration;
    }
    return positions;
}

} // namespace kelvara
