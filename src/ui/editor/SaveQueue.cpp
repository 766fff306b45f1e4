#include "ui/editor/SaveQueue.h"

#include <memory>
#include <utility>

namespace kelvara {

SaveQueue::SaveQueue(StartSave startSave) : m_startSave(std::move(startSave)) {}

bool SaveQueue::requestPeriodic()
{
    if (isBusy())
        return false;
    m_waitingPeriodic = true;
    startNext();
    return true;
}

void SaveQueue::request(SaveReason, Completion done)
{
    m_waiting.push_back(std::move(done));
    if (!m_running)
        startNext();
}

void SaveQueue::startNext()
{
    if (m_running || (m_waiting.empty() && !m_waitingPeriodic))
        return;
    m_running = true;
    m_waitingPeriodic = false;
    m_current = std::exchange(m_waiting, {});
    ++m_started;
    // A guard, so a save that answers twice is taken once.
    auto answered = std::make_shared<bool>(false);
    m_startSave([this, answered, alive = std::weak_ptr<int>(m_alive)](Status status) {
        if (*answered || alive.expired())
            return;
        *answered = true;
        finished(std::move(status));
    });
}

void SaveQueue::finished(Status status)
{
    m_running = false;
    auto completions = std::exchange(m_current, {});
    // The next save starts before the waiters hear of this one, so a waiter that asks again
    // queues behind it.
    startNext();
    for (auto& done : completions) {
        if (done)
            done(status);
    }
}

} // namespace kelvara
