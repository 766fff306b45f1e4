#pragma once

// What a player plays: one video track and any number of audio tracks, each a list of ranges of
// source files placed on the composition's own clock. Where a track has nothing, or its file is
// missing, the composition shows black and is silent.

#include "core/Result.h"
#include "platform/player/MediaTime.h"

#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

namespace kelvara {

struct MovieInfo;

struct CompositionSegment {
    QString path;              // the source file
    int trackIndex = 0;        // among the file's tracks of the segment's kind
    MediaTimeRange source;     // the range of the source track that plays
    MediaTime at;              // where it begins on the composition's clock

    MediaTime end() const { return at + source.duration; }
    bool operator==(const CompositionSegment&) const = default;
};

struct CompositionAudioTrack {
    std::vector<CompositionSegment> segments;   // in time order, never overlapping
    float volume = 1.0f;                        // constant linear gain of the whole track

    bool operator==(const CompositionAudioTrack&) const = default;
};

// The part of a source track's range `track` that lies inside a clip's range `clip`, and where it
// goes when the clip is placed at `at`. Bounds are truncated to ticks of `timescale` when that is
// finer than 600, else of 600. None when a bound is not a number or nothing overlaps.
struct ClampedInsertion {
    MediaTimeRange range;
    MediaTime at;
};
std::optional<ClampedInsertion> clampedInsertion(MediaTimeRange clip, MediaTimeRange track, std::int32_t timescale, MediaTime at);

class Composition {
public:
    // A whole movie or sound file: its first video track and each of its audio tracks.
    static Composition ofMovie(const MovieInfo& info);

    // Inserts `source` of a file's track at `at`: what lay at or after `at` moves later by the
    // range's length (a segment across `at` is split); beyond the track's end a gap stays empty.
    Status insertVideo(const QString& path, int videoTrack, MediaTimeRange source, MediaTime at);
    // Adds an empty audio track and returns its index.
    int addAudioTrack(float volume = 1.0f);
    Status insertAudio(int track, const QString& path, int audioTrack, MediaTimeRange source, MediaTime at);
    Status setAudioVolume(int track, float volume);
    // Makes the composition last at least until `end`; what no track covers there is black and silent.
    void extendTo(MediaTime end) { m_end = std::max(m_end, end); }

    const std::vector<CompositionSegment>& videoSegments() const { return m_video; }
    const std::vector<CompositionAudioTrack>& audioTracks() const { return m_audio; }
    // The end of the last segment of any track, or the end it was extended to when that is later.
    MediaTime duration() const;
    // Every source file, each once, in order of first use.
    std::vector<QString> sourcePaths() const;

    bool operator==(const Composition&) const = default;

private:
    std::vector<CompositionSegment> m_video;
    std::vector<CompositionAudioTrack> m_audio;
    MediaTime m_end;
};

} // namespace kelvara
