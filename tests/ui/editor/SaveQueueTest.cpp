#include "ui/editor/SaveQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara {
namespace {

// A save that takes as long as the test wants: each start records the model's version at that
// moment, and the test ends the saves one by one.
struct SlowSave {
    int modelVersion = 0;
    std::vector<int> startedWithVersion;
    std::vector<std::function<void(Status)>> running;
    std::vector<int> landed; // versions written, in the order the writes ended

    SaveQueue::StartSave starter()
    {
        return [this](std::function<void(Status)> done) {
            const int version = modelVersion;
            startedWithVersion.push_back(version);
            running.push_back([this, version, done](Status status) {
                if (status)
                    landed.push_back(version);
                done(std::move(status));
            });
        };
    }
    void finishOldest(Status status = {})
    {
        ASSERT_FALSE(running.empty());
        auto finish = running.front();
        running.erase(running.begin());
        finish(std::move(status));
    }
};

TEST(SaveQueue, SavesRunOneAtATimeAndTheLastCarriesTheNewestState)
{
    SlowSave save;
    SaveQueue queue(save.starter());
    std::vector<std::string> events;

    save.modelVersion = 1;
    EXPECT_TRUE(queue.requestPeriodic());
    save.modelVersion = 2;
    queue.request(SaveReason::rename, [&](Status) { events.push_back("rename"); });
    save.modelVersion = 3;
    queue.request(SaveReason::close, [&](Status) { events.push_back("close"); });
    save.modelVersion = 4;
    queue.request(SaveReason::quit, [&](Status) { events.push_back("quit"); });
    // A tick while saves run or wait is dropped.
    EXPECT_FALSE(queue.requestPeriodic());

    ASSERT_EQ(save.running.size(), 1u) << "a second save started before the first ended";
    save.finishOldest();
    ASSERT_EQ(save.running.size(), 1u);
    EXPECT_TRUE(events.empty()) << "a waiter was answered by a save that started before it asked";
    save.finishOldest();

    EXPECT_EQ(save.startedWithVersion, (std::vector<int>{1, 4}));
    EXPECT_EQ(save.landed, (std::vector<int>{1, 4}));
    EXPECT_EQ(events, (std::vector<std::string>{"rename", "close", "quit"}));
    EXPECT_FALSE(queue.isBusy());
}

TEST(SaveQueue, AFailedSaveIsReportedAndARetryQueuesBehindTheNextSave)
{
    SlowSave save;
    SaveQueue queue(save.starter());
    std::vector<std::string> results;
    queue.request(SaveReason::close, [&](Status status) {
        results.push_back(status ? "close ok" : "close failed");
        if (!status)
            queue.request(SaveReason::close, [&](Status again) { results.push_back(again ? "retry ok" : "retry failed"); });
    });
    queue.request(SaveReason::quit, [&](Status status) { results.push_back(status ? "quit ok" : "quit failed"); });
    save.finishOldest(Error(ErrorKind::ioFailed, QStringLiteral("The disk is full.")));
    save.finishOldest();
    save.finishOldest();
    EXPECT_TRUE(save.running.empty());
    EXPECT_EQ(results, (std::vector<std::string>{"close failed", "quit ok", "retry ok"}));
    EXPECT_EQ(queue.startedSaves(), 3);
}

TEST(SaveQueue, ASaveThatAnswersAfterTheQueueIsGoneIsIgnored)
{
    SlowSave save;
    bool answered = false;
    {
        SaveQueue queue(save.starter());
        queue.request(SaveReason::close, [&](Status) { answered = true; });
    }
    save.finishOldest();
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace kelvara
