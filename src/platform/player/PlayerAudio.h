#pragma once

// Internal to the player: its sound. A decode thread reads every audio track of the plan from
// the playing position, mixes them at their gains, changes the tempo (not the pitch) for rates
// other than 1 and queues a fraction of a second ahead; the mixer takes from that queue on the
// output's thread and leaves the clock marks the player's time follows. The decoding steps over
// the cut stretches itself, so the far side of a cut is queued before it is reached and the
// clock passes from a cut's start to its end with the sound, however late its owner notices.

#include "platform/player/AudioMixer.h"
#include "platform/player/PlayerPlan.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara {

class PlayerClock;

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
    void reposition(double time, double rate, bool evenIfQueued = true);
    void setVolume(float volume) { m_volume.store(volume); }
    float volume() const { return m_volume.load(); }
    // Stretches that are never played: the sound goes from each one's start straight on to its
    // end. Sound queued before they changed is decoded again from where the output stands.
    void setSilentRanges(std::vector<std::pair<double, double>> ranges);

    void render(float* out, int frames, const RenderContext& context) override;
    void playHeadMoved() override;

private:
    struct Chunk {
        std::vector<float> samples;
        std::int64_t consumed = 0;   // frames
        double media = 0;            // time of the first frame
        double rate = 1;
        std::int64_t frames() const { return std::int64_t(samples.size()) / mixerChannels; }
    };

    void run(std::stop_token stop);
    // The next `count` frames of `chunk` added to `out` at `gain`, leaving out what falls in a
    // silent range.
    void mixAudible(float* out, const Chunk& chunk, int count, float gain) const;
    void renderSilentTimeline(const RenderContext& context, int frames, std::uint64_t epoch, double rate);
    // `time`, or the end of the silent stretch it lies in.
    double pastSilence(double time) const;

    PlayerClock& m_clock;
    std::function<void()> m_playHeadMoved;
    std::atomic<float> m_volume{1.0f};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_stopped = false;
    bool m_hasAudio = false;
    PlayerPlan m_plan;
    // The stream being queued: from `m_streamStart` at `m_streamRate`, numbered `m_stream`.
    std::uint64_t m_stream = 0;
    double m_streamStart = 0;
    double m_streamRate = 1;
    bool m_streamConsumed = false;
    std::deque<Chunk> m_queue;
    std::int64_t m_queuedFrames = 0;
    bool m_ended = false;
    double m_lastMedia = 0;   // the time reached by what was rendered
    std::vector<std::pair<double, double>> m_silent; // sorted, each start < end
    std::uint64_t m_silentVersion = 0;
    std::jthread m_thread;
};

} // namespace kelvara
