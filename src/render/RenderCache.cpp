#include "render/RenderCache.h"

namespace kelvara {

RenderCache::RenderCache(qsizetype byteBudget) : m_budget(byteBudget) {}

QImage RenderCache::image(const QByteArray& key, const std::function<QImage()>& make)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_index.find(key); it != m_index.end()) {
            m_entries.splice(m_entries.begin(), m_entries, it.value());
            return it.value()->image;
        }
    }
    QImage made = make();
    std::lock_guard lock(m_mutex);
    if (auto it = m_index.find(key); it != m_index.end())
        return it.value()->image;
    m_entries.push_front(Entry{key, made});
    m_index.insert(key, m_entries.begin());
    m_bytes += made.sizeInBytes();
    trimLocked();
    return made;
}

void RenderCache::trimLocked()
{
    // The newest entry stays even when it alone is over budget.
    while (m_bytes > m_budget && m_entries.size() > 1) {
        Entry& last = m_entries.back();
        m_bytes -= last.image.sizeInBytes();
        m_index.remove(last.key);
        m_entries.pop_back();
    }
}

qsizetype RenderCache::bytesHeld() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

std::size_t RenderCache::count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace kelvara
