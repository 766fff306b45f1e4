#pragma once

// Internal to the player: its sound. A decode thread reads every audio track of the plan from
// the playing position, mixes them at their gains, changes the tempo (not the pitch) for rates
// other than 1 and queues ahead, two seconds while playing, so a machine too busy to run it for a
// while does not break the sound; the mixer takes from that queue on the output's thread, which
// never waits for the decode thread, and leaves the clock marks the player's time follows. The decoding steps over
// the cut stretches itself, so the far side of a cut is queued before it is reached and the
// clock passes from a cut's start to its end with the sound, however late its owner notices.

#include "platform/player/AudioMixer.h"
#include "platform/player/LatestValue.h"
#include "platform/player/PlayerPlan.h"
#include "platform/player/SoundGainCurve.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara {

class PlayerClock;
class SharedStart;

class PlayerAudio : public AudioSource {
public:
    PlayerAudio(PlayerClock& clock, std::function<void()> playHeadMoved);
    ~PlayerAudio() override;

    // Starts decoding the plan (nothing to decode: the timeline runs silent).
    void start(const PlayerPlan& plan);
    // Wakes and ends every wait; rendering yields nothing from then on.
    void stopRendering();
    // Joins the decode thread.
    void shutdown();

    // The sound from `time` on at `rate`; what was queued is dropped unless it starts there already.
    // Called right after the clock's change it goes with: the sound plays for that transport only.
    void reposition(double time, double rate, bool evenIfQueued = true);
    void setVolume(float volume) { m_volume.store(volume); }
    float volume() const { return m_volume.load(); }
    // Stretches that are never played: the sound goes from each one's start straight on to its
    // end. Sound queued before they changed is decoded again from where the output stands.
    void setSilentRanges(std::vector<std::pair<double, double>> ranges);
    // The gain the whole mix is heard at while this sound plays, along the composition's clock,
    // from the next block decoded on; none: unchanged. While playing, what is queued already plays
    // as it was decoded.
    void setGainCurve(std::shared_ptr<const SoundGainCurve> curve);

    // The next start of this sound waits for the others of `start`, to begin on the same frame.
    void shareStart(std::shared_ptr<SharedStart> start) { m_sharedStart.store(std::move(start)); }
    // On the output's thread: this sound would start in the block `context` renders (playing, its
    // stream asked for, enough of it decoded).
    bool readyForSharedStart(const RenderContext& context) const;

    // On the output's thread. In real time it waits for no other thread: it plays what was decoded
    // ahead, or silence when nothing is (and the clock then stands where the sound stopped).
    void render(float* out, int frames, const RenderContext& context) override;
    void playHeadMoved() override;

private:
    // A stretch of decoded sound in the ring, or the end of a stream.
    struct Piece {
        std::uint64_t stream = 0;
        double media = 0;   // time of the first frame
        double rate = 1;
        std::int64_t frames = 0;
        bool end = false;
    };
    // Where the stream being queued starts, as the render thread reads it.
    struct StreamStart {
        std::uint64_t stream = 0;
        double start = 0;
        std::uint64_t epoch = 0;   // of the transport the stream was asked for
    };

    void run(std::stop_token stop);
    // Decode thread: appends a piece and its frames to the ring.
    // `gains`: the gain the whole mix is heard at for each frame.
    void push(const Piece& piece, const float* samples, const float* gains);
    std::int64_t queuedFrames() const;
    // Render thread: `frames` of `stream` are queued, or its end is.
    bool readyToStart(std::uint64_t stream, std::int64_t frames) const;
    // Frames queued ahead before a new sound starts, out of what the output hands over at once.
    static std::int64_t startingFrames(const RenderContext& context);
    // Render thread: drops what was queued for streams before `stream`.
    void dropStale(std::uint64_t stream);
    // Render thread: the silent stretches, taken over when no one is changing them.
    void takeSilentRanges();
    // The next `count` frames of the ring, which play from `media` at `rate`, added to `out` at
    // `gain`, leaving out what falls in a silent range.
    void mixAudible(float* out, std::int64_t from, int count, double media, double rate, float gain) const;
    void renderSilentTimeline(const RenderContext& context, int frames, std::uint64_t epoch, double rate);
    // `time`, or the end of the silent stretch it lies in.
    double pastSilence(double time) const;
    // Under the lock: a new stream from `time` on.
    void restartStream(double time);

    PlayerClock& m_clock;
    std::function<void()> m_playHeadMoved;
    std::atomic<float> m_volume{1.0f};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_hasAudio{false};
    std::atomic<double> m_duration{0};
    PlayerPlan m_plan;
    // The stream being queued: from `m_streamStart` at `m_streamRate`, numbered `m_stream`.
    std::uint64_t m_stream = 0;
    double m_streamStart = 0;
    double m_streamRate = 1;
    std::uint64_t m_streamEpoch = 0;
    LatestValue<StreamStart> m_shownStream;
    std::vector<std::pair<double, double>> m_silent; // sorted, each start < end
    std::atomic<std::uint64_t> m_silentVersion{0};
    std::shared_ptr<const SoundGainCurve> m_gainCurve; // under m_mutex
    std::atomic<std::shared_ptr<SharedStart>> m_sharedStart;

    // Decoded sound handed from the decode thread to the render thread without a lock: frames in a
    // ring, the pieces they make in another; each side moves only its own count on.
    std::vector<float> m_ring;
    std::vector<float> m_gainRing;   // one gain a frame of `m_ring`
    std::vector<Piece> m_pieces;
    std::atomic<std::int64_t> m_framesWritten{0};
    std::atomic<std::int64_t> m_framesRead{0};
    std::atomic<std::int64_t> m_piecesWritten{0};
    std::atomic<std::int64_t> m_piecesRead{0};
    std::atomic<std::uint64_t> m_consumedStream{~std::uint64_t(0)};   // the last stream rendered from
    std::atomic<double> m_heardMedia{0};                             // the time reached by what was rendered

    // The render thread's own.
    std::uint64_t m_renderStream = ~std::uint64_t(0);
    std::uint64_t m_renderEpoch = ~std::uint64_t(0);
    bool m_dropDue = false;   // the transport changed: the output's older sound is not to be heard
    std::int64_t m_pieceTaken = 0;   // frames of the first piece already rendered
    bool m_renderEnded = false;
    double m_lastMedia = 0;
    std::vector<std::pair<double, double>> m_renderSilent;
    std::uint64_t m_renderSilentVersion = 0;

    std::jthread m_thread;
};

} // namespace kelvara
