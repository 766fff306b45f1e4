#pragma once

// Players that start together on one mixer: their sound begins on the same frame of the mixer's
// stream, once every one of them has its start ready, as the export mixes them from one clock. A
// player that is not ready within `longestWait` holds the others no longer.

#include "platform/player/AudioMixer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace kelvara {

class PlayerAudio;

class SharedStart {
public:
    static constexpr std::chrono::milliseconds longestWait{400};

    // Main thread, before `seal`: every member renders on the same mixer.
    void add(std::weak_ptr<const PlayerAudio> member);
    // Every member is in; until then no member starts (the wait's limit aside).
    void seal() { m_sealed.store(true, std::memory_order_release); }

    // On the mixer's thread, from a member whose new sound is ready: whether it starts in the
    // block at `context.position`. Every member asked in one block is told the same; once told
    // yes, always yes.
    bool mayStart(const RenderContext& context);

private:
    std::vector<std::weak_ptr<const PlayerAudio>> m_members;
    std::atomic<bool> m_sealed{false};
    // The mixer thread's own.
    bool m_started = false;
    std::int64_t m_block = -1;
    bool m_firstAsked = false;
    std::chrono::steady_clock::time_point m_firstAskedAt;
};

} // namespace kelvara
