#include "core/MainThread.h"
#include "support/EventLoop.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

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
        [&](int value) {
            deliveryThread = QThread::currentThread();
            result = value;
        });
    ASSERT_TRUE(test::waitUntil([&] { return result != 0; }));
    EXPECT_EQ(result, 42);
    EXPECT_NE(workerThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(deliveryThread, QCoreApplication::instance()->thread());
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
