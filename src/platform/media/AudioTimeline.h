#pragma once

// Internal to the movie writer: where each delivered audio buffer goes on its track. The first
// buffer's time places the track; after that the buffer's time is held against the end of what the
// track holds already:
// - within the drift limit (either way), the samples follow on directly: capture clocks jitter
//   and drift by a few milliseconds, and chasing that would chop the sound;
// - later by up to the gap limit, the gap is filled with silence so later sound stays in sync;
// - later by more, the track is cut: the samples are written at their own time and the gap stays
//   empty, so a buffer stamped far away costs no work. A track that cannot hold a gap (float PCM
//   outside fragments is stored with one duration for every sample) closes it instead: the
//   samples follow on and every later time is taken as that much earlier;
// - earlier by more than the drift limit, the samples that fall on sound already written are
//   dropped and the rest follows on.
// A time that is not finite, or further away than the container can store, is refused.

#include "core/Result.h"

#include <cstdint>

namespace kelvara::media {

// The longest step between two samples of one track that the container can store (its sample
// durations are 32-bit counts of the track's ticks), with room to spare, in seconds.
double longestSampleStep(int ticksPerSecond);

struct AudioTimelineLimits {
    double drift = 0.02;   // seconds
    double gap = 2.0;      // seconds; never below `drift`
};

// Where one buffer goes: `silence` frames of silence from `start`, then the buffer's frames from
// `skip` on. `frames` == 0 and `silence` == 0: nothing of it is written.
struct AudioPlacement {
    std::int64_t start = 0;
    std::int64_t silence = 0;
    std::int64_t skip = 0;
    std::int64_t frames = 0;
    bool cut = false;   // the gap before this buffer is not filled

    bool operator==(const AudioPlacement&) const = default;
};

class AudioTimeline {
public:
    // `fromZero`: a track that starts later than zero starts with silence from zero, however late,
    // for a container whose header is written before every track has begun.
    AudioTimeline(int sampleRate, AudioTimelineLimits limits, bool keepsGaps = true, bool fromZero = false);

    // Places a buffer of `frameCount` frames stamped `time` seconds and moves the end past it.
    Result<AudioPlacement> place(double time, std::int64_t frameCount);

    // The position after the last frame placed (silence included).
    std::int64_t end() const { return m_end; }

private:
    int m_sampleRate;
    std::int64_t m_drift;
    std::int64_t m_gap;
    std::int64_t m_longestStep;
    bool m_keepsGaps;
    bool m_fromZero;
    bool m_placed = false;
    std::int64_t m_end = 0;
    std::int64_t m_shift = 0;   // the gaps closed so far
};

} // namespace kelvara::media
