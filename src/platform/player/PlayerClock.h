#pragma once

// Internal to the player: its transport (playing, rate, the time it stands at) and the time it
// plays now. While playing, the time follows the mixer's play position through marks that the
// player's audio leaves as it is rendered: "stream frame f carries media time m, moving at rate
// r". The time is therefore the time of what is heard, and it holds still when the audio holds
// still (a seek in progress, an empty buffer, the end).

#include "platform/player/LatestValue.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvara {

class AudioMixer;

class PlayerClock {
public:
    struct Transport {
        bool playing = false;
        bool holding = false;    // a seek is landing: nothing moves until it has
        double rate = 0;         // of playback while playing
        double anchor = 0;       // the time while not moving
        std::uint64_t epoch = 0; // changes with every change of the above
    };

    explicit PlayerClock(std::shared_ptr<AudioMixer> mixer);
    // Called on the render thread when the sound queued next jumps ahead (past a cut), so that
    // whoever waits for a time beyond the jump looks again. Set before anything is rendered.
    void setJumpListener(std::function<void()> listener) { m_jumped = std::move(listener); }

    double time() const;
    // Any thread, without waiting.
    Transport transport() const { return m_shownTransport.load(); }

    // Starts or stops moving at `rate` from the time it stands at now; returns that time.
    double setPlaying(bool playing, double rate);
    // Stands at `time` and holds there until `release`.
    void hold(double time);
    // Stands at `time` and moves again if playing.
    void release(double time);

    // From the render thread: stream frame `frame` plays media time `media` at `rate`. Never waits
    // for the clock's readers: when one holds the clock (a thread the machine keeps from running
    // meanwhile), the mark goes in with the next one.
    void mark(std::uint64_t epoch, std::int64_t frame, double media, double rate, double playHead);

    // Wall-clock seconds until the clock reaches `media`; infinite while it stands still.
    double secondsUntil(double media) const;

    AudioMixer& mixer() const { return *m_mixer; }

private:
    struct Mark {
        std::int64_t frame;
        double media;
        double rate;
    };

    double timeLocked() const;
    void changed();
    // Under the lock: true when the time jumps ahead.
    bool addMark(std::uint64_t epoch, std::int64_t frame, double media, double rate, double playHead);

    std::shared_ptr<AudioMixer> m_mixer;
    std::function<void()> m_jumped;
    mutable std::mutex m_mutex;
    Transport m_transport;
    LatestValue<Transport> m_shownTransport;
    std::deque<Mark> m_marks;
    // The render thread's marks not handed over yet.
    struct Pending {
        std::uint64_t epoch;
        std::int64_t frame;
        double media;
        double rate;
    };
    std::array<Pending, 32> m_pending{};
    std::size_t m_pendingCount = 0;
    mutable double m_lastTime = 0;
};

} // namespace kelvara
