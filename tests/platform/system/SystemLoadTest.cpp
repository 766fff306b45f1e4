#include "platform/system/SystemLoad.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(SystemLoad, theKernelsFiguresAreReadAndDamagedOnesAreNone)
{
    // user nice system idle iowait irq softirq steal guest guest_nice
    EXPECT_EQ(processorTicks("cpu  100 5 45 800 50 0 0 0 7 0\ncpu0 1 2 3 4 5 6 7 8\n"),
              (std::pair<std::uint64_t, std::uint64_t>{150, 1000}));
    EXPECT_EQ(processorTicks("cpu  10 0 10 80\n"), (std::pair<std::uint64_t, std::uint64_t>{20, 100}));
    for (const char* damaged : {"", "cpu0 1 2 3 4 5\n", "cpu 1 2 x 4 5\n", "cpu 1 2\n", "intr 5\ncpu 1 2 3 4 5\n"})
        EXPECT_EQ(processorTicks(damaged), std::nullopt) << damaged;

    EXPECT_EQ(stallMicroseconds("some avg10=0.00 avg60=0.00 avg300=0.00 total=123456\n"
                                "full avg10=0.00 avg60=0.00 avg300=0.00 total=99\n"),
              123456u);
    for (const char* damaged : {"", "full avg10=0.00 total=5\n", "some avg10=0.00 total=\n", "some total=-3\n"})
        EXPECT_EQ(stallMicroseconds(damaged), std::nullopt) << damaged;
}

TEST(SystemLoad, sharesAreOfTheSpanBetweenTwoSamples)
{
    const SystemLoadSample before{500, 1000, 2'000'000, 10.0};
    const SystemLoadSample after{1400, 2000, 3'000'000, 14.0};
    const SystemLoadShares shares = loadBetween(before, after);
    EXPECT_DOUBLE_EQ(shares.processorBusy.value_or(-1), 0.9);
    EXPECT_DOUBLE_EQ(shares.diskStalled.value_or(-1), 0.25);

    // A figure missing on either side, counters that went back, or no time: none.
    const SystemLoadShares unknown = loadBetween(SystemLoadSample{{}, {}, {}, 10.0}, after);
    EXPECT_EQ(unknown.processorBusy, std::nullopt);
    EXPECT_EQ(unknown.diskStalled, std::nullopt);
    EXPECT_EQ(loadBetween(after, before).processorBusy, std::nullopt);
    EXPECT_EQ(loadBetween(before, SystemLoadSample{500, 1000, 2'000'000, 10.0}).diskStalled, std::nullopt);

    // The machine's own figures read.
    const SystemLoadSample now = readSystemLoad();
    EXPECT_TRUE(now.processorTotalTicks.has_value());
    EXPECT_GT(now.seconds, 0);
}

} // namespace
} // namespace kelvara
