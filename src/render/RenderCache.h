#pragma once

// Pictures that stay the same from frame to frame (backgrounds, pointer sprites, text badges,
// scaled overlay pictures), shared by every thread that draws frames. A picture is made outside
// the lock, so two threads may make the same one once; the first stored wins.

#include <QByteArray>
#include <QHash>
#include <QImage>

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

namespace kelvara {

class RenderCache {
public:
    explicit RenderCache(qsizetype byteBudget = qsizetype{384} * 1024 * 1024);
    RenderCache(const RenderCache&) = delete;
    RenderCache& operator=(const RenderCache&) = delete;

    // The picture stored under `key`, made by `make` when missing. The least recently used
    // pictures leave once the budget is exceeded.
    QImage image(const QByteArray& key, const std::function<QImage()>& make);

    qsizetype bytesHeld() const;
    std::size_t count() const;

private:
    struct Entry {
        QByteArray key;
        QImage image;
    };
    void trimLocked();

    mutable std::mutex m_mutex;
    qsizetype m_budget;
    qsizetype m_bytes = 0;
    std::list<Entry> m_entries; // most recent first
    QHash<QByteArray, std::list<Entry>::iterator> m_index;
};

} // namespace kelvara
