#pragma once

// One mixer per process sums every player and every short sound into one output stream. The
// output's play position (the frame of the stream being heard now) is the clock every player
// follows, so pictures and sound stay together by construction.

#include "platform/media/TruePeak.h"
#include "platform/player/LatestValue.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelvara {

class AudioMixer;

// Every source renders, and every output plays, interleaved float stereo at this rate.
inline constexpr int mixerSampleRate = 48000;
inline constexpr int mixerChannels = 2;

struct RenderContext {
    std::int64_t position = 0;   // stream frame of the first frame being rendered
    double playHead = 0;         // stream frame being heard now
    // Set for outputs that do not play in real time: a source waits for its audio instead of
    // leaving a gap, so what is rendered does not depend on how busy the machine is.
    bool waitForData = false;
    // A source sets it when what the output still holds from before this block is not to be heard
    // (a pause, or sound from a new place that should not wait behind the old). The output holds
    // one mixed stream: every source's held sound goes.
    bool* dropHeld = nullptr;
    // Frames the output hands over at once after such a drop, so the new sound has a reserve on
    // the device from its first frame. A source starts its new sound only once it has that much
    // ready (or its end), so the reserve is not a short burst followed by a break.
    std::int64_t startAhead = 0;
    // The gain the whole mix is heard at, a frame each, after its true peaks are held: all 1 when
    // the mixer asks; a source that knows it (the export's own lowering of the sound it plays)
    // multiplies it in.
    float* mixGain = nullptr;
};

// One input of the mixer. `render` runs on the output's thread, adds the source's sound into
// `out` and must neither allocate nor block for long in real time.
class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual void render(float* out, int frames, const RenderContext& context) = 0;
    // The output's play position moved; called on the output's thread.
    virtual void playHeadMoved() {}
};

// Where the mixed stream goes. An output calls `AudioMixer::render` for every block it plays
// and reports its play position through `AudioMixer::reportPlayHead`.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual void start(AudioMixer& mixer) = 0;
    // After it returns the output calls the mixer no more.
    virtual void stop() = 0;
    virtual bool isRealTime() const = 0;
    virtual QString name() const = 0;
};

// Plays nothing and keeps time with the monotonic clock, so players advance without a sound server.
class NullAudioOutput : public AudioOutput {
public:
    NullAudioOutput() = default;
    ~NullAudioOutput() override;
    void start(AudioMixer& mixer) override;
    void stop() override;
    bool isRealTime() const override { return true; }
    QString name() const override { return QStringLiteral("null"); }

private:
    void run(std::stop_token stop, AudioMixer* mixer);

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::jthread m_thread;
};

class AudioMixer {
public:
    // The process's mixer: the PulseAudio server when one is reachable (PipeWire serves the same
    // protocol), otherwise the null output. Returns at once: the server is reached on a thread of
    // the output's, and the clock holds until it plays.
    static std::shared_ptr<AudioMixer> shared();
    // A mixer of its own on the given output, started at once.
    static std::shared_ptr<AudioMixer> create(std::unique_ptr<AudioOutput> output);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    void addSource(std::shared_ptr<AudioSource> source);
    // Once it returns the source is not rendered again.
    void removeSource(const AudioSource* source);

    // For outputs: fills `out` with the next `frames` frames of the stream. True when what the
    // output holds from before them is better dropped than heard; an output that cannot drop it
    // plays it. `startAhead`: what the output renders at once after a drop.
    bool render(float* out, int frames, std::int64_t startAhead = 0);
    // For outputs: the stream frame heard at `at` (real-time outputs), or now. `limit`: the frame
    // the output knows the sound stops at for now (a server that has not started, or has run
    // dry), beside the end of what was rendered.
    void reportPlayHead(double frame, std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now(),
                        std::optional<double> limit = std::nullopt);

    // The stream frame being heard now: never decreasing, never beyond what was rendered or the
    // output's limit, and between reports of a real-time output moving on with the monotonic clock.
    // Any thread, without waiting for the output's.
    double playHead() const;
    // The same at `now` of the monotonic clock, for replaying an output's reports.
    double playHeadAt(std::chrono::steady_clock::time_point now) const;
    std::int64_t renderedFrames() const;
    // Stream frames between what the sources render and what the output is given: the look-ahead
    // of the limiter over the mix. A source's sound starts that much after the output's last frame.
    std::int64_t lookAhead() const { return m_limiter->latency(); }
    bool isRealTime() const;
    QString outputName() const;

private:
    explicit AudioMixer(std::unique_ptr<AudioOutput> output);
    // The sources' sound from stream frame `position` into `out`; true when they ask for a drop.
    bool renderSources(float* out, int frames, std::int64_t position, std::int64_t startAhead);
    // The mix through the limiter and the sources' gain, `latency()` frames later.
    void holdPeaks(float* mix, int frames);

    std::unique_ptr<AudioOutput> m_output;
    bool m_realTime = true;

    std::mutex m_sourcesMutex;   // held while rendering
    std::vector<std::shared_ptr<AudioSource>> m_sources;
    std::int64_t m_rendered = 0;
    // The sum of the sources is held under the ceiling as the export holds its mix: one limiter
    // over all of it, not one a source, so what plays together is lowered together.
    std::unique_ptr<TruePeakLimiter> m_limiter;
    std::vector<float> m_limited;   // its output, room made once
    std::vector<float> m_mixGain;   // the sources' `RenderContext::mixGain`
    std::vector<float> m_gainDelay; // the last gains given, in step with the limiter's delay
    std::size_t m_gainDelayAt = 0;
    std::vector<float> m_priming;   // the sources' first frames, taken before the stream's first
    bool m_primed = false;

    // What the output said, written on its thread and read by any.
    struct ClockState {
        std::int64_t rendered = 0;
        double reportedFrame = 0;
        std::chrono::steady_clock::time_point reportedAt;
        bool limited = false;
        double limit = 0;
    };
    std::mutex m_clockWriteMutex;   // the output's thread, or the one starting it
    ClockState m_clockState;
    LatestValue<ClockState> m_shownClock;
    mutable std::atomic<double> m_lastPlayHead{0};
};

} // namespace kelvara
