#pragma once

// Internal to the player: a small value that one thread at a time writes and any thread reads
// without waiting. The sound's thread reads and writes the clock through these: it must never
// wait for a thread that the machine's load (or the pictures' work) keeps from running. A writer
// fills the slot not on show and then shows it, so a reader always finds one whole value, the
// newest or, while the newest is being written, the one before.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

namespace kelvara {

template <typename T>
class LatestValue {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;
    using Words = std::array<std::uint64_t, kWords>;

public:
    explicit LatestValue(const T& value = T{}) { store(value); }
    LatestValue(const LatestValue&) = delete;
    LatestValue& operator=(const LatestValue&) = delete;

    // One writer at a time.
    void store(const T& value)
    {
        Words words{};
        std::memcpy(words.data(), static_cast<const void*>(&value), sizeof(T));
        const unsigned next = (m_shown.load(std::memory_order_relaxed) + 1) & 1;
        Slot& slot = m_slots[next];
        slot.version.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < kWords; ++i)
            slot.words[i].store(words[i], std::memory_order_relaxed);
        slot.version.fetch_add(1, std::memory_order_release);
        m_shown.store(next, std::memory_order_release);
    }

    T load() const
    {
        for (;;) {
            const unsigned shown = m_shown.load(std::memory_order_acquire);
            if (auto value = read(m_slots[shown]))
                return *value;
            if (auto value = read(m_slots[shown ^ 1]))
                return *value;
        }
    }

private:
    struct Slot {
        std::atomic<std::uint64_t> version{0};
        std::array<std::atomic<std::uint64_t>, kWords> words{};
    };

    static std::optional<T> read(const Slot& slot)
    {
        const std::uint64_t version = slot.version.load(std::memory_order_acquire);
        if (version & 1)
            return std::nullopt;
        Words words;
        for (std::size_t i = 0; i < kWords; ++i)
            words[i] = slot.words[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.version.load(std::memory_order_relaxed) != version)
            return std::nullopt;
        T value;
        std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
        return value;
    }

    Slot m_slots[2];
    std::atomic<unsigned> m_shown{0};
};

} // namespace kelvara
