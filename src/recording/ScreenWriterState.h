#pragma once

// The movie side of a screen recording, shared by the service and the capture threads: the
// writer, and where each screen frame, system-audio buffer and microphone buffer goes on the
// movie's clock. Time 0 is the first screen frame (which also fixes the recording timeline's
// origin); every sample is placed through the timeline, so a pause takes the same span from every
// track and times stay strictly increasing across it. Audio captured before the first frame is
// not written; audio captured after it but handed over before the frame reached the writer (a
// busy machine is late with pictures) is held until then.
//
// A take's sound and grab begin before its movie and encoders are made: from `expectTake` on,
// pictures and sound that come before the writer are kept (half a second of
// pictures within `heldPictureBytes`, thinned evenly beyond) and written first when it is
// installed, so the movie starts near the press. Once the pictures have stopped, sound
// past the last picture is not written, and the stop can wait for the sound up to it.
//
// Nothing here waits on the encoder: the writer (live mode) copies each frame into a few slots
// and drops what does not fit. Before it comes to that, a take whose encoder falls behind goes on
// at half its frame rate until the encoder has caught up. Every sample lost once the movie has
// started is counted.

#include "platform/capture/AudioRecordStream.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/media/MovieWriter.h"
#include "recording/ScreenCapturing.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

// The step down of a take whose encoder falls behind (its queue `fallingBehind` full): the take
// is written at half the frame rate, so the encoder has half the work and the picture loses every
// other frame evenly rather than runs of frames each time the queue overflows. Once the encoder has
// kept up (its queue at most `keptUp` full) for `firstRecovery` seconds, the full rate comes back;
// each step down after that waits twice as long before stepping up again (at most
// `longestRecovery`), so a machine that stays busy does not go up and down every few seconds.
// Never below `lowestRate`. Not thread-safe: it lives under the writer state's lock.
class FrameRateStepDown {
public:
    static constexpr double fallingBehind = 0.5;
    static constexpr double keptUp = 0.125;
    static constexpr double firstRecovery = 5;
    static constexpr double longestRecovery = 60;
    static constexpr double lowestRate = 15;

    explicit FrameRateStepDown(double framesPerSecond = 0) : m_rate(framesPerSecond) {}

    // Whether the frame captured at `hostTime` goes to the writer, whose queue is `queueFill` full.
    bool take(double hostTime, double queueFill);
    // The lower rate, once the take has been written at it.
    std::optional<double> reducedRate() const;
    // Seconds of the take written at the lower rate, up to the last frame seen.
    double reducedSeconds() const;
    bool isReduced() const { return m_reduced; }

private:
    double m_rate;
    bool m_reduced = false;
    bool m_everReduced = false;
    double m_recovery = firstRecovery;
    double m_reducedSince = 0;
    double m_reducedBefore = 0;   // seconds of earlier stretches at the lower rate
    std::optional<double> m_keptUpSince;
    std::optional<double> m_lastSeen;
    std::optional<double> m_lastTaken;
};

class ScreenWriterState {
public:
    explicit ScreenWriterState(std::shared_ptr<CaptureTimeline> timeline);

    const std::shared_ptr<CaptureTimeline>& timeline() const { return m_timeline; }

    // A take at `framesPerSecond` is starting: keep what comes before its writer. Forgets whatever
    // an earlier start kept.
    void expectTake(double framesPerSecond);
    // The start failed: what was kept for it is let go.
    void forgetTake();
    // Takes the writer of a new recording and starts its bookkeeping afresh, then writes the
    // pictures and sound kept since `expectTake`. The track numbers are the writer's audio tracks,
    // or -1 for a medium that is not recorded.
    void install(std::unique_ptr<MovieWriter> writer, int systemAudioTrack, int microphoneTrack);
    // Pictures kept now, waiting for the writer.
    std::size_t heldPictures() const;
    // Waits, for at most `limit`, until the system audio of the take that is starting has
    // delivered its first sound; whether it has.
    bool waitForSystemAudio(std::chrono::milliseconds limit);

    // Capture threads. Ignored without a writer, during a pause, and (audio) before the first frame.
    void appendVideo(const ScreenFrame& frame);
    void appendSystemAudio(const AudioBuffer& buffer);
    void appendMicrophone(const AudioBuffer& buffer);

    // After a resume the microphone's next buffer starts a new run: the pause is no break.
    void forgetMicrophoneTimeline();

    // The pictures have stopped: sound after the end of the last picture is left out. Returns
    // that end (host time), none when no picture was written.
    std::optional<double> endSoundWithPictures();
    // Waits until every audio track that has delivered sound has delivered it up to `hostTime`,
    // for at most `limit`; whether it got there. Sound the server still holds when a stop comes
    // would be lost, and the movie's sound would end before its picture.
    bool waitForSoundThrough(double hostTime, std::chrono::milliseconds limit);
    // Waits until the writer has its first picture or has failed, for at most `limit`; whether a
    // picture came. A take stopped right after its press still has one to show.
    bool waitForFirstPicture(std::chrono::milliseconds limit);

    // The dropped video frames are the ticks without a picture, and the pictures that came after
    // the writer failed.
    CaptureDropCounts counts() const;
    // Ticks of the rate the movie was being written at (its own, or half of it while stepped
    // down), from its first picture to the last one offered, that it holds no picture for:
    // whatever left them empty (a grab that ran late, a picture the encoder dropped, a stream
    // that sent none). The ticks the lower rate leaves out on purpose are not among them: a
    // stretch at the lower rate counts pairs of ticks, from the last picture before it to the gap
    // after its own last picture.
    std::int64_t ticksWithoutPicture() const;
    // Frames handed to the writer in this recording, every one of which the movie holds.
    std::int64_t framesAppended() const;
    // Movie time the last picture grabbed ends, written or not (a writer that failed loses the
    // pictures after it): how far the take reached. None before the first picture.
    std::optional<double> grabbedEnd() const;
    // Host time the last picture written ends, none before the first.
    std::optional<double> lastPictureEnd() const;
    // Host time of the frame that started the movie.
    std::optional<double> sessionStartHostTime() const;
    // The writer's failure, once it has one.
    std::optional<Error> failure() const;
    bool hasWriter() const;

    // Detaches the writer and completes the movie (blocking: not on the main thread). Nothing when
    // there was no writer.
    std::optional<Status> finish();
    // Detaches the writer and abandons the movie; the file stays as it is.
    void cancel();

    // Breaks of more than this in the microphone's run of buffers count as gaps.
    static constexpr double microphoneGapTolerance = 0.001;
    // Audio held for a picture that is late, per track; older sound is let go.
    static constexpr double heldSoundLimit = 2.0;
    // Audio kept per track while the take's writer is being made.
    static constexpr double heldStartSoundLimit = 10.0;
    // Memory for the pictures kept before the writer: beyond it every other one is let go and
    // only pictures twice as far apart are kept from then on.
    static constexpr std::size_t heldPictureBytes = std::size_t(192) << 20;
    // Seconds of pictures at the take's rate kept before the writer, so they fit the writer's queue.
    static constexpr double heldPictureSeconds = 0.5;
    // Until the pictures kept before the writer have been encoded (at most this long), the
    // writer's full queue is no sign that the encoder is behind.
    static constexpr double backlogSeconds = 2.0;

private:
    enum class Medium { systemAudio, microphone };
    // The video lock is held. `kept`: a picture kept before the writer, now written.
    void appendVideoLocked(const ScreenFrame& frame, bool kept);
    void holdPicture(const ScreenFrame& frame);
    void noteGrabbed(double hostTime, double rate);  // the state lock is held
    void appendAudio(Medium medium, const AudioBuffer& buffer);
    // The audio lock is held.
    void writeAudio(Medium medium, int track, AudioBuffer buffer);
    void holdAudio(Medium medium, const AudioBuffer& buffer);
    void writeHeldAudio();
    void countDrop(Medium medium);
    std::int64_t ticksWithoutPictureLocked() const;  // the state lock is held
    std::unique_ptr<MovieWriter> detach();

    std::shared_ptr<CaptureTimeline> m_timeline;

    // Lock order: video, then audio, then state. The video and audio locks are held for a whole
    // append, so a detach waits for appends in flight; the state lock only for bookkeeping.
    mutable std::mutex m_videoLock;
    std::mutex m_audioLock;
    mutable std::mutex m_stateLock;

    std::unique_ptr<MovieWriter> m_writer;  // written under all three locks
    int m_systemAudioTrack = -1;
    int m_microphoneTrack = -1;
    bool m_started = false;
    std::optional<double> m_sessionStart;
    std::optional<double> m_micTimelineEnd;
    std::optional<Error> m_failure;  // kept past detach
    CaptureDropCounts m_counts;
    FrameRateStepDown m_rateStep;
    std::int64_t m_framesAppended = 0;
    std::int64_t m_ticksWithoutPicture = 0;   // between pictures written
    std::int64_t m_encoderLost = 0;           // pictures handed to the encoder that it did not take
    std::optional<std::int64_t> m_lastWrittenTick;
    bool m_lastWrittenReduced = false;        // the last picture written was at the lower rate
    std::int64_t m_reducedFirstTick = 0;      // the tick its pairs count from
    std::optional<double> m_lastWrittenHost;  // host and movie time of the last picture written
    std::optional<double> m_lastWrittenTime;
    std::optional<std::int64_t> m_lastOfferedTick;
    std::optional<double> m_grabbedEnd;  // movie time
    TrackTimes m_videoTimes;
    TrackTimes m_systemAudioTimes;
    TrackTimes m_microphoneTimes;
    std::optional<double> m_lastFrameEnd;  // host time the last picture written ends
    std::optional<double> m_soundEnd;      // sound from here on is not written

    struct HeldAudio {
        Medium medium;
        std::vector<float> samples;
        AudioBuffer buffer;  // its samples are `samples`
    };
    std::deque<HeldAudio> m_held;  // under the audio lock

    struct HeldPicture {
        std::unique_ptr<std::uint8_t[]> pixels;
        std::size_t bytes = 0;
        ScreenFrame frame;  // its pixels are `pixels`
    };
    // Under the video lock.
    bool m_expectingTake = false;
    std::vector<HeldPicture> m_heldPictures;
    std::size_t m_heldPictureBytes = 0;
    std::size_t m_heldPictureLimit = 0;
    double m_heldSpacing = 0;  // seconds between pictures kept, once thinned
    std::optional<double> m_backlogUntil;  // under the state lock
    // Host time each medium's delivered sound has reached, under the state lock.
    std::optional<double> m_soundReached[2];
    bool m_soundBeforeWriter[2] = {false, false};  // under the state lock
    std::condition_variable m_soundArrived;
    std::condition_variable m_pictureOffered;  // a picture was written or refused by a failed writer
};

} // namespace kelvara
