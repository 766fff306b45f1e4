#pragma once

// Internal to the movie writer: one audio track's encoder on its own thread. Callers hand it runs
// of the track's timeline (placed by `AudioTimeline`); silence is made here, never on the
// caller's thread, and a run that does not follow on from the one before starts after a gap.

#include "core/Result.h"
#include "platform/media/engine/MediaSupport.h"
#include "platform/media/engine/MovieMuxer.h"
#include "platform/media/MovieWriter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvara::media {

struct AudioRun {
    std::int64_t start = 0;     // timeline position of the first frame
    std::int64_t silence = 0;   // frames of silence before the samples
    std::vector<float> samples; // interleaved
};

class MovieAudioEncoder {
public:
    // Sets the encoder and its stream up; `capacity` runs may wait for the encoder thread.
    // `withoutEditList`: the container cannot trim the encoder's priming (a fragmented movie's
    // header is written before any sample), so the priming takes the place of the track's first
    // samples and the first packet starts where the track does, never before zero.
    static Result<std::unique_ptr<MovieAudioEncoder>> create(const AudioTrackSettings& settings, MovieMuxer& muxer,
                                                             WriterFailure& failure, int capacity, bool withoutEditList = false);
    ~MovieAudioEncoder();
    MovieAudioEncoder(const MovieAudioEncoder&) = delete;
    MovieAudioEncoder& operator=(const MovieAudioEncoder&) = delete;

    // Starts the encoder thread; once the file's header is written.
    void start();

    // Queues a run. When the queue is full: waits for room when `wait`, else returns false.
    // An error when the encoder is closed or the movie has failed.
    Result<bool> submit(AudioRun run, bool wait);

    // Encodes what is queued, drains the encoder and stops its thread.
    Status finish();
    // Stops at once; what is queued is dropped.
    void abort();

private:
    struct Impl;
    explicit MovieAudioEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara::media
