#pragma once

// The one clock of a recording. Every capture path stamps what it captures with `hostSeconds()`
// (CLOCK_MONOTONIC, the clock V4L2 also stamps camera buffers with), and the recording's
// `CaptureTimeline` turns host times into movie time: time 0 is the screen movie's first frame,
// and a pause removes one and the same span from the screen movie, the camera movies, the
// microphone, the pointer samples and the key presses, so none of them drifts from the picture.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

// Seconds of the monotonic clock.
double hostSeconds();

// One recording's pauses and its movie time 0. Thread-safe: the recording controller, the
// capture threads and the trackers share one instance, which the controller resets before each
// recording.
class CaptureTimeline {
public:
    // Forgets the origin and every pause, for a new recording.
    void reset();

    // A second pause while paused and a resume while running change nothing, so every service of
    // a recording may report the same pause; the first report fixes the span. Both return whether
    // the call changed anything. A resume earlier than its pause counts as at the pause.
    bool pause(double hostTime);
    bool resume(double hostTime);
    bool isPaused() const;
    std::optional<double> pauseStartTime() const;

    // The take ends at `hostTime`, the moment its stop is asked for: the capture drains and the
    // trackers run on until the movie is written, and what they take meanwhile is no part of it.
    // Only the first call of a recording counts; returns whether this one did.
    bool end(double hostTime);

    // Whether something captured at `hostTime` is left out: it falls into a pause (an open pause
    // covers everything from its start on) or comes after the take's end.
    bool isPausedAt(double hostTime) const;

    // `hostTime` less every paused span before it; a time inside a pause counts as its start.
    double continuousTime(double hostTime) const;

    // Movie time 0: the host time of the screen movie's first frame. Only the first call of a
    // recording counts; returns whether this one did.
    bool setOrigin(double hostTime);
    std::optional<double> origin() const;

    // Seconds of movie time at `hostTime`; nothing until the origin is known.
    std::optional<double> movieTime(double hostTime) const;

private:
    struct Span {
        double start;
        double end;
    };
    double continuousLocked(double hostTime) const;

    mutable std::mutex m_mutex;
    std::vector<Span> m_pauses;  // closed pauses, in order
    std::optional<double> m_openPause;
    std::optional<double> m_origin;
    std::optional<double> m_end;
};

// The times of one track of a movie (the frames of one video, the buffers of one audio track).
// A track's time 0 is a host time given to it; from there every sample is placed through the
// timeline, so all tracks and trackers lose the same span at a pause, and the first sample after
// a resume follows the last one before it by the time the two lay apart outside the pause. A
// writer refuses a time that is not after the previous one, so a sample that would land on or
// before it (capture jitter) goes `minimumStep` after it; later samples keep their own times, so
// nothing accumulates. Not thread-safe: it lives under its writer's lock.
class TrackTimes {
public:
    explicit TrackTimes(std::shared_ptr<const CaptureTimeline> timeline);

    const CaptureTimeline& timeline() const { return *m_timeline; }

    // The track's time 0 (host time); samples before it are not placed.
    void setZero(double hostTime);
    std::optional<double> zeroHostTime() const { return m_zeroHost; }

    static constexpr double minimumStep = 0.001;

    // Movie time of a sample captured at `hostTime`. Nothing before the track's zero is set, for a
    // sample captured during a pause, or before time 0.
    std::optional<double> place(double hostTime);
    // The same without moving a sample after the previous one: an audio track places its buffers
    // by their own times and drops what overlaps (a buffer that came out late must not push every
    // later one back).
    std::optional<double> placeUnordered(double hostTime);

    std::optional<double> lastPlaced() const { return m_last; }

    // Back to no zero and nothing placed.
    void reset();

private:
    std::shared_ptr<const CaptureTimeline> m_timeline;
    std::optional<double> m_zeroHost;
    double m_zeroContinuous = 0;
    std::optional<double> m_last;
};

} // namespace kelvara
