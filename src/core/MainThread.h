#pragma once

// Main-thread hand-off. Models live on the Qt main thread; background work reports back through
// these helpers. A closure guarded by a weak owner is dropped when the owner is gone by the time
// it would run, so late results never touch a torn-down model.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kelvara {

inline bool isMainThread()
{
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Queues `fn` to run on the main thread's event loop. Does nothing without an application object.
inline void postToMainThread(std::function<void()> fn)
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Runs fn(owner) on the main thread if the owner still exists then.
template <typename Owner, typename F>
void postToMainThread(std::weak_ptr<Owner> owner, F fn)
{
    postToMainThread([owner = std::move(owner), fn = std::move(fn)]() mutable {
        if (auto strong = owner.lock())
            fn(*strong);
    });
}

// QObject owners: the closure is dropped when the object has been destroyed.
template <typename F>
void postToMainThread(QObject* owner, F fn)
{
    postToMainThread([guard = QPointer<QObject>(owner), fn = std::move(fn)]() mutable {
        if (guard)
            fn();
    });
}

// Runs `work` on the global thread pool and hands its result to `done` on the main thread.
template <typename Work, typename Done>
void runInBackground(Work work, Done done)
{
    using R = std::invoke_result_t<Work&>;
    auto task = std::make_shared<std::pair<Work, Done>>(std::move(work), std::move(done));
    QThreadPool::globalInstance()->start([task]() {
        if constexpr (std::is_void_v<R>) {
            task->first();
            postToMainThread([task]() { task->second(); });
        } else {
            auto result = std::make_shared<R>(task->first());
            postToMainThread([task, result]() { task->second(std::move(*result)); });
        }
    });
}

// Generation counter: each new request advances it; a result carrying an older generation is stale
// and dropped. Thread-safe, so a worker may check whether its work is still wanted.
class Generation {
public:
    std::uint64_t advance() { return ++m_value; }
    std::uint64_t current() const { return m_value.load(); }
    bool isCurrent(std::uint64_t generation) const { return generation == m_value.load(); }

private:
    std::atomic<std::uint64_t> m_value{0};
};

} // namespace kelvara
