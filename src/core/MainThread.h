#pragma once

// Main-thread hand-off. Models live on the Qt main thread; background work reports back through
// these helpers. A closure guarded by a weak owner is dropped when the owner is gone by the time
// it would run, so late results never touch a torn-down model.

#include "core/Result.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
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

// Runs `release` once on the main thread: on a later turn of its event loop, or when the
// application quits or goes away before that turn comes, so what waits there is never left
// behind. Runs it at once without an application object.
void releaseOnMainThread(std::function<void()> release);

// Calls step(0), step(1), … step(count - 1) on the main thread, one per turn of its event loop,
// so that what is queued meanwhile runs between them; the first at once. Stops early once
// `context` is destroyed or `wanted` answers false before a step.
void runInTurns(QObject* context, int count, std::function<bool()> wanted, std::function<void(int)> step);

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

namespace detail {

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

// What `done` receives for a work returning R: a Status for no value, R itself when it is already
// a Result, else Result<R>.
template <typename R>
using BackgroundResult = std::conditional_t<std::is_void_v<R>, Status,
                                            std::conditional_t<IsResult<R>::value, R, Result<R>>>;

inline std::atomic<std::size_t>& backgroundTasksInFlight()
{
    static std::atomic<std::size_t> count{0};
    return count;
}

// Counts one task from its start until its result has been handed over (or dropped).
struct BackgroundTaskToken {
    BackgroundTaskToken() { ++backgroundTasksInFlight(); }
    ~BackgroundTaskToken() { --backgroundTasksInFlight(); }
    BackgroundTaskToken(const BackgroundTaskToken&) = delete;
    BackgroundTaskToken& operator=(const BackgroundTaskToken&) = delete;
};

// An exception that escaped a background work, as an error value.
inline Error errorFromException(std::exception_ptr exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory to finish the work."));
    } catch (const std::exception& e) {
        return Error(ErrorKind::failed, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return Error(ErrorKind::failed, QStringLiteral("The work failed."));
    }
}

} // namespace detail

// The pool background work runs on. It is not Qt's global pool: Qt's painter hands large
// antialiased fills to that one and waits, so a paint on the main thread would queue behind long
// work such as reading a waveform. Waited for when the application ends.
QThreadPool& backgroundThreadPool();

// Runs `work` on the background pool and hands its outcome to `done` on the main thread: a
// Status for a work without a value, the work's own Result when it returns one, else Result<R>.
// Nothing the work throws escapes the worker thread: it arrives as the error (a failed allocation
// as `ErrorKind::outOfMemory`).
template <typename Work, typename Done>
void runInBackground(Work work, Done done)
{
    using R = std::invoke_result_t<Work&>;
    using Outcome = detail::BackgroundResult<R>;
    struct Task {
        Work work;
        Done done;
        detail::BackgroundTaskToken token;
    };
    auto task = std::shared_ptr<Task>(new Task{std::move(work), std::move(done), {}});
    backgroundThreadPool().start([task]() {
        std::shared_ptr<Outcome> outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                task->work();
                outcome = std::make_shared<Outcome>();
            } else {
                outcome = std::make_shared<Outcome>(task->work());
            }
        } catch (...) {
            try {
                outcome = std::make_shared<Outcome>(detail::errorFromException(std::current_exception()));
            } catch (...) {
                outcome.reset(); // not even the error fits in memory: the result is dropped
            }
        }
        if (outcome)
            postToMainThread([task, outcome]() { task->done(std::move(*outcome)); });
    });
}

// Background tasks started by `runInBackground` whose outcome has not been handed over yet.
inline std::size_t backgroundTasksInFlight()
{
    return detail::backgroundTasksInFlight().load();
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
