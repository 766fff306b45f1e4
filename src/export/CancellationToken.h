#pragma once

// One export job's cancel flag: set from the main thread, read by every stage of the render.
// Once set it stays set; a new job makes a new token.

#include <atomic>

namespace kelvara {

class CancellationToken {
public:
    bool isCancelled() const noexcept { return m_cancelled.load(std::memory_order_acquire); }
    void cancel() noexcept { m_cancelled.store(true, std::memory_order_release); }

private:
    std::atomic<bool> m_cancelled{false};
};

} // namespace kelvara
