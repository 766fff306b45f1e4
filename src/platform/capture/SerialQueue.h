#pragma once

// A thread that runs posted tasks one after another, in the order they were posted: the serial
// queue on which a capture service opens and closes its devices, so the main thread never waits
// on a device and starts and stops happen in the order they were asked for.

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvara {

class SerialQueue {
public:
    explicit SerialQueue(QString label);
    // Runs what is still queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }

    void post(std::function<void()> task);
    // Runs `task` on the queue after everything posted before it and returns when it has run.
    // Called on the queue's own thread it runs `task` at once.
    void runAndWait(const std::function<void()>& task);
    bool isCurrent() const;

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace kelvara
