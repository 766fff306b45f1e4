#include "platform/player/RetiredThreads.h"

#include <QCoreApplication>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kelvara {

namespace {

class Reaper {
public:
    ~Reaper()
    {
        joinAll();
        {
            std::lock_guard lock(m_mutex);
            m_thread.request_stop();
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void retire(std::function<void()> finish)
    {
        bool first = false;
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(finish));
            ++m_pending;
            if (!m_thread.joinable()) {
                m_thread = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
                first = true;
            }
            m_changed.notify_all();
        }
        // What a player's threads post to the application must not reach it as it goes.
        if (first && QCoreApplication::instance())
            qAddPostRoutine(joinRetiredThreads);
    }

    void joinAll()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_pending == 0; });
    }

    std::size_t pending() const
    {
        std::lock_guard lock(m_mutex);
        return m_pending;
    }

private:
    void run(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return !m_work.empty() || stop.stop_requested(); });
            if (m_work.empty())
                return;
            std::function<void()> finish = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            finish();
            finish = nullptr;   // what it held goes before it counts as done
            lock.lock();
            --m_pending;
            m_changed.notify_all();
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;
    std::size_t m_pending = 0;
    std::jthread m_thread;
};

Reaper& reaper()
{
    static Reaper instance;
    return instance;
}

} // namespace

void retireThreads(std::function<void()> finish)
{
    if (finish)
        reaper().retire(std::move(finish));
}

void joinRetiredThreads()
{
    reaper().joinAll();
}

std::size_t retiredThreadsPending()
{
    return reaper().pending();
}

} // namespace kelvara
