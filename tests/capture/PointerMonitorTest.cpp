// The pointer monitor's reading of what the X server sends: recorded button events and the
// server's timestamps on the host clock.

#include "platform/capture/CaptureClock.h"
#include "platform/capture/PointerMonitor.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/RandomSeed.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kelvara {
namespace {

std::vector<std::uint8_t> deviceEvent(std::uint8_t type, std::uint8_t detail, int rootX, int rootY, std::uint32_t time)
{
    xcb_button_press_event_t event{};
    event.response_type = type;
    event.detail = detail;
    event.time = time;
    event.root = 0x123;
    event.root_x = std::int16_t(rootX);
    event.root_y = std::int16_t(rootY);
    std::vector<std::uint8_t> bytes(sizeof event);
    std::memcpy(bytes.data(), &event, sizeof event);
    return bytes;
}

TEST(PointerMonitorTest, RecordedBlocksGiveTheirButtonsWithPlaceAndTimeAndNothingElse)
{
    std::vector<std::uint8_t> block;
    for (const auto& event : {deviceEvent(XCB_BUTTON_PRESS, 1, 640, 360, 1000), deviceEvent(XCB_KEY_PRESS, 38, 1, 2, 1001),
                              deviceEvent(XCB_MOTION_NOTIFY, 0, 3, 4, 1002),
                              deviceEvent(XCB_BUTTON_RELEASE | 0x80, 3, -5, 1079, 0xffffffffu)})
        block.insert(block.end(), event.begin(), event.end());
    // A cut-off event at the end is no event.
    const auto cut = deviceEvent(XCB_BUTTON_PRESS, 1, 7, 7, 7);
    block.insert(block.end(), cut.begin(), cut.begin() + 20);

    const auto buttons = recordedButtons(block.data(), block.size());
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(buttons[0].press);
    EXPECT_EQ(buttons[0].button, 1);
    EXPECT_EQ(buttons[0].root, 0x123u);
    EXPECT_EQ(buttons[0].rootX, 640);
    EXPECT_EQ(buttons[0].rootY, 360);
    EXPECT_EQ(buttons[0].serverTime, 1000u);
    EXPECT_FALSE(buttons[1].press) << "a sent event's flag is no other type";
    EXPECT_EQ(buttons[1].button, 3);
    EXPECT_EQ(buttons[1].rootX, -5);
    EXPECT_EQ(buttons[1].serverTime, 0xffffffffu);
    EXPECT_TRUE(recordedButtons(nullptr, 64).empty());
}

// A server whose clock runs `offset` seconds behind the host's, stamping in whole milliseconds of
// a clock that may tick a millisecond late; exchanges and presses as a loaded machine times them.
TEST(PointerMonitorTest, ServerTimesArePlacedNeverBeforeTheMomentAndLittleAfterAcrossTheWrap)
{
    const unsigned seed = test::randomSeed(20261217);
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::uniform_real_distribution<double> unit(0, 1);
    // Server clocks that wrap during the exchanges, that just did, and far from it.
    for (const double serverStart : {4294967.296 - 10, 0.5, 1234.567}) {
        SCOPED_TRACE(testing::Message() << "server clock at " << serverStart);
        const double hostStart = 500;
        auto stamp = [&](double host) {
            const double server = serverStart + (host - hostStart) - 0.001 * unit(rng);  // a late tick
            return std::uint32_t(std::uint64_t(std::floor(server * 1000)) & 0xffffffffu);
        };
        ServerClock clock;
        EXPECT_FALSE(clock.hostTime(0).has_value());
        double host = hostStart;
        double quickest = 1;
        for (int exchange = 0; exchange < 40; ++exchange) {
            host += 0.1 + unit(rng);
            // The stamp is made somewhere within the exchange; the answer is read up to 50 ms later.
            const double roundTrip = unit(rng) < 0.2 ? 0.05 * unit(rng) : 0.0005 * unit(rng);
            quickest = std::min(quickest, roundTrip);
            const double stamped = host + roundTrip * unit(rng);
            clock.calibrate(host + roundTrip, stamp(stamped));
            host += roundTrip;
            for (int press = 0; press < 5; ++press) {
                const double at = host + unit(rng);
                const auto placed = clock.hostTime(stamp(at));
                ASSERT_TRUE(placed.has_value());
                EXPECT_GE(*placed, at) << "exchange " << exchange;
                EXPECT_LE(*placed, at + quickest + 2 * ServerClock::stampLag + 1e-4 * (at - hostStart) + 1e-9)
                    << "exchange " << exchange;
            }
        }
    }
}

// A press the server handles while the monitor waits for its position (a server busy with another
// client) is read after that position, though its own time, on the server's clock, may lie a
// moment after the position's. What the monitor hands on is in time order all the same: nothing
// downstream sorts it.
TEST(PointerMonitorTest, ObservationsComeInTimeOrderWhenAPressIsReadWithTheSampleBeforeIt)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    test::XTestDriver display;
    ASSERT_TRUE(display.isReady());
    std::mutex lock;
    std::vector<PointerObservation> seen;
    auto monitor = PointerMonitor::start(
        [&](const PointerObservation& o) {
            std::lock_guard guard(lock);
            seen.push_back(o);
        },
        1000);
    ASSERT_TRUE(monitor) << monitor.error().message.toStdString();
    ASSERT_TRUE((*monitor)->reportsButtons());
    const auto count = [&](PointerObservation::Kind kind) {
        std::lock_guard guard(lock);
        return std::count_if(seen.begin(), seen.end(), [&](const PointerObservation& o) { return o.kind == kind; });
    };
    ASSERT_TRUE(test::waitUntil([&] { return count(PointerObservation::Kind::tick) >= 10; }));
    constexpr int presses = 10;
    for (int i = 0; i < presses; ++i) {
        display.movePointer(200 + 10 * i, 300);
        // The monitor asks for the position meanwhile and waits for the answer.
        display.grabServer();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        display.button(1, true);
        display.ungrabServer();
        display.button(1, false);
        ASSERT_TRUE(test::waitUntil([&] { return count(PointerObservation::Kind::buttonUp) > i; })) << "press " << i;
    }
    std::lock_guard guard(lock);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].hostTime, seen[i - 1].hostTime) << "observation " << i << " of kind " << int(seen[i].kind)
                                                          << " after one of kind " << int(seen[i - 1].kind);
}

} // namespace
} // namespace kelvara
