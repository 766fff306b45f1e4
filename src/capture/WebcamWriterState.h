#pragma once

// The movie side of one camera recording, shared by the camera service and its sample paths:
// the writer, and where each camera frame and microphone buffer goes on the movie's clock. The
// movie starts with its first frame at time 0; every later frame and buffer is placed through the
// recording's timeline, so a pause takes the same span from the camera movie as from the screen
// movie and the trackers, and times stay strictly increasing across it.

#include "platform/capture/AudioRecordStream.h"
#include "platform/capture/CameraDevice.h"
#include "platform/capture/CaptureClock.h"
#include "platform/media/MovieWriter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

class WebcamWriterState {
public:
    explicit WebcamWriterState(std::shared_ptr<const CaptureTimeline> timeline);

    // Takes the writer of a new recording; audio goes to its audio track 0 when `hasAudio`.
    void install(std::unique_ptr<MovieWriter> writer, bool hasAudio);

    // From the capture threads. Dropped: anything without a writer, captured during a pause,
    // audio before the first frame.
    void appendVideo(const CameraFrame& frame);
    void appendAudio(const AudioBuffer& buffer);

    // Capture time of the frame that started the movie.
    std::optional<double> firstFramePTS() const;
    std::int64_t failedAppends() const;

    // Detaches the writer and completes the movie (blocking: not on the main thread). Nothing
    // when there was no writer.
    std::optional<Status> finish();
    // Detaches the writer and abandons the movie; whether there was one to abandon.
    bool cancel();

private:
    std::unique_ptr<MovieWriter> detach();

    mutable std::mutex m_lock;  // held for each whole append
    std::unique_ptr<MovieWriter> m_writer;
    bool m_hasAudio = false;
    bool m_started = false;
    std::optional<double> m_firstFramePTS;
    std::int64_t m_failedAppends = 0;
    TrackTimes m_videoTimes;
    TrackTimes m_audioTimes;
};

} // namespace kelvara
