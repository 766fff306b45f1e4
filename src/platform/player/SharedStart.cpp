#include "platform/player/SharedStart.h"

#include "platform/player/PlayerAudio.h"

namespace kelvara {

void SharedStart::add(std::weak_ptr<const PlayerAudio> member)
{
    if (!m_sealed.load(std::memory_order_relaxed))
        m_members.push_back(std::move(member));
}

bool SharedStart::mayStart(const RenderContext& context)
{
    if (m_started || context.position == m_block)
        return m_started;
    m_block = context.position;
    const auto now = std::chrono::steady_clock::now();
    if (!m_firstAsked) {
        m_firstAsked = true;
        m_firstAskedAt = now;
    }
    bool all = m_sealed.load(std::memory_order_acquire);
    if (all)
        for (const auto& weak : m_members)
            if (const auto member = weak.lock(); member && !member->readyForSharedStart(context)) {
                all = false;
                break;
            }
    m_started = all || now - m_firstAskedAt >= longestWait;
    return m_started;
}

} // namespace kelvara
