#include "core/MainThread.h"
#include "support/EventLoop.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace kelvara;

TEST(MainThread, backgroundResultArrivesOnTheMainThread)
{
    QThread* workerThread = nullptr;
    QThread* deliveryThread = nullptr;
    int result = 0;
    runInBackground(
        [&] {
            workerThread = QThread::currentThread();
            return 6 * 7;
        },
        [&](Result<int> value) {
            deliveryThread = QThread::currentThread();
            result = value.valueOr(-1);
        });
    ASSERT_TRUE(test::waitUntil([&] { return result != 0; }));
    EXPECT_EQ(result, 42);
    EXPECT_NE(workerThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(deliveryThread, QCoreApplication::instance()->thread());
}

// Whatever a work throws, an allocation that failed included, reaches `done` as an error instead
// of ending the process on the worker thread.
TEST(MainThread, anExceptionInTheWorkArrivesAsAnError)
{
    std::optional<Result<int>> failedAllocation;
    std::optional<Result<int>> failedOtherwise;
    std::optional<Status> failedWithoutValue;
    std::optional<Result<QString>> ownError;
    runInBackground([]() -> int { throw std::bad_alloc(); }, [&](Result<int> r) { failedAllocation = std::move(r); });
    runInBackground([]() -> int { throw std::runtime_error("disk on fire"); },
                    [&](Result<int> r) { failedOtherwise = std::move(r); });
    runInBackground([] { throw 7; }, [&](Status s) { failedWithoutValue = std::move(s); });
    runInBackground([]() -> Result<QString> { return Error(ErrorKind::notFound, QStringLiteral("gone")); },
                    [&](Result<QString> r) { ownError = std::move(r); });
    EXPECT_GE(backgroundTasksInFlight(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return backgroundTasksInFlight() == 0; }));

    ASSERT_TRUE(failedAllocation && failedOtherwise && failedWithoutValue && ownError);
    ASSERT_FALSE(*failedAllocation);
    EXPECT_EQ(failedAllocation->error().kind, ErrorKind::outOfMemory);
    ASSERT_FALSE(*failedOtherwise);
    EXPECT_EQ(failedOtherwise->error().kind, ErrorKind::failed);
    ASSERT_FALSE(*failedWithoutValue);
    EXPECT_EQ(failedWithoutValue->error().kind, ErrorKind::failed);
    ASSERT_FALSE(*ownError);
    EXPECT_EQ(ownError->error().kind, ErrorKind::notFound);
}

TEST(MainThread, closureForAVanishedWeakOwnerIsDropped)
{
    struct Model {
        int applied = 0;
    };
    auto alive = std::make_shared<Model>();
    auto doomed = std::make_shared<Model>();
    bool doomedRan = false;
    postToMainThread(std::weak_ptr<Model>(alive), [](Model& m) { ++m.applied; });
    postToMainThread(std::weak_ptr<Model>(doomed), [&](Model&) { doomedRan = true; });
    doomed.reset();
    test::drainEvents();
    EXPECT_EQ(alive->applied, 1);
    EXPECT_FALSE(doomedRan);
}

TEST(MainThread, closureForADestroyedQObjectIsDropped)
{
    auto* owner = new QObject;
    bool ran = false;
    postToMainThread(owner, [&] { ran = true; });
    delete owner;
    test::drainEvents();
    EXPECT_FALSE(ran);
}

TEST(MainThread, generationMarksOlderRequestsStale)
{
    Generation generation;
    const auto first = generation.advance();
    const auto second = generation.advance();
    EXPECT_FALSE(generation.isCurrent(first));
    EXPECT_TRUE(generation.isCurrent(second));
}

// Qt's painter waits on its global pool for large antialiased fills: background work filling every
// thread must leave that pool free, or the window stops painting until the work ends.
TEST(MainThread, backgroundWorkLeavesQtsGlobalPoolFree)
{
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool release = false;
    const int workers = backgroundThreadPool().maxThreadCount();
    int finished = 0;
    for (int i = 0; i < workers; ++i)
        runInBackground(
            [&] {
                std::unique_lock lock(mutex);
                ++running;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            },
            [&](Status) { ++finished; });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running == workers; });
    }
    std::promise<void> painted;
    const bool started = QThreadPool::globalInstance()->tryStart([&] { painted.set_value(); });
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(started) << "every thread of Qt's global pool is taken by background work";
    if (started)
        painted.get_future().wait();
    ASSERT_TRUE(test::waitUntil([&] { return finished == workers; }));
}

// Work done ahead in small steps: each in a turn of its own, so what was queued meanwhile runs
// between them; the first at once; none once the work is no longer wanted or its owner has gone.
TEST(MainThread, stepsRunInTurnsOfTheirOwnUntilUnwantedOrTheirContextGoes)
{
    std::vector<QString> log;
    bool refused = false;
    {
        QObject context;
        runInTurns(&context, 5, [&] { refused = log.size() >= 4; return !refused; }, [&](int turn) {
            log.push_back(QStringLiteral("step %1").arg(turn));
            if (turn == 0)
                postToMainThread([&] { log.push_back(QStringLiteral("queued meanwhile")); });
        });
        ASSERT_EQ(log.size(), 1u);
        ASSERT_TRUE(test::waitUntil([&] { return refused; }));
    }
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("step 0"), QStringLiteral("queued meanwhile"), QStringLiteral("step 1"),
                                         QStringLiteral("step 2")}));

    int steps = 0;
    auto context = std::make_unique<QObject>();
    runInTurns(context.get(), 5, [] { return true; }, [&](int turn) {
        ++steps;
        if (turn == 1)
            context.reset();
    });
    bool after = false;
    postToMainThread([&] { after = true; });
    ASSERT_TRUE(test::waitUntil([&] { return after; }));
    EXPECT_EQ(steps, 2);

    runInTurns(nullptr, 0, [] { return true; }, [&](int) { ++steps; });
    EXPECT_EQ(steps, 2);
}
