#include "platform/capture/AudioDevices.h"
#include "platform/capture/AudioRecordStream.h"
#include "platform/capture/CaptureClock.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/RandomSeed.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kelvara {
namespace {

// Buffer times that join up: each starts where the previous one ended, within a millisecond.
int breaksBetween(const std::vector<std::pair<double, double>>& buffers)
{
    int breaks = 0;
    for (std::size_t i = 1; i < buffers.size(); ++i)
        if (std::abs(buffers[i].first - (buffers[i - 1].first + buffers[i - 1].second)) > 0.001)
            ++breaks;
    return breaks;
}

TEST(AudioBufferClockTest, JitterAndDriftNeverShowAsBreaksWhileLostDataDoes)
{
    const std::uint32_t seed = test::randomSeed(1717);
    std::mt19937 random(seed);
    std::normal_distribution<double> jitter(0.0, 0.004);

    struct Case {
        const char* name;
        double drift;      // how much faster the sound card runs than the host clock
        double lossAt;     // seconds into the stream where data is lost; negative: none
        int expectedJumps;
    };
    const std::vector<Case> cases = {
        {"steady", 0.0, -1, 0},
        {"card 300 ppm fast", 300e-6, -1, 0},
        {"card 300 ppm slow", -300e-6, -1, 0},
        {"80 ms lost", 0.0, 30.0, 1},
    };
    constexpr int rate = 48000;
    constexpr std::int64_t frames = 960;  // 20 ms
    for (const auto& c : cases) {
        AudioBufferClock clock(rate);
        std::vector<std::pair<double, double>> buffers;
        double lost = 0;
        for (int i = 0; i < 3000; ++i) {  // one minute
            const double cardTime = double(i) * frames / rate;
            if (c.lossAt >= 0 && cardTime >= c.lossAt)
                lost = 0.08;
            const double captured = 500.0 + cardTime / (1.0 + c.drift) + lost;
            buffers.emplace_back(clock.stamp(frames, captured + jitter(random)), double(frames) / rate);
            // The stamped time never strays from the true one by more than jitter explains, but for
            // the time it takes to believe a loss.
            const bool atLoss = c.lossAt >= 0 && cardTime >= c.lossAt
                && cardTime < c.lossAt + AudioBufferClock::lateConfirmation + 0.05;
            if (i > 100 && !atLoss) {
                EXPECT_NEAR(buffers.back().first, captured, 0.01) << c.name << " buffer " << i;
            }
        }
        EXPECT_EQ(clock.jumps(), c.expectedJumps) << c.name;
        EXPECT_EQ(breaksBetween(buffers), c.expectedJumps) << c.name;
    }
}

TEST(AudioBufferClockTest, StampsRideOutLateDeliveryAndBreakOnlyWhereTheDataBroke)
{
    // A monitor delivering 5 ms buffers whose arrival is read late by a little always (scheduling)
    // and by a lot in the disturbances of each case.
    const std::uint32_t seed = test::randomSeed(2424);
    std::mt19937 random(seed);
    std::exponential_distribution<double> lateness(1.0 / 0.002);

    struct Disturbance {
        double from;     // seconds of audio
        double to;
        double late;     // seconds the readings are late (negative: early)
        double unwind;   // late readings fall back to none over the span (a burst being caught up)
    };
    struct Case {
        const char* name;
        std::vector<Disturbance> disturbances;
        double lostAt = -1;      // seconds of audio after which 80 ms of data are gone
        double firstLate = 0;    // the first reading alone is late by this
        int expectedJumps = 0;
        double settle = 0;       // seconds after a break (or the start) before stamps are held to a frame
    };
    constexpr double frame = 1.0 / 60;
    const std::vector<Case> cases = {
        {"steady", {}},
        {"one reading 40 ms early", {{2.0, 2.004, -0.04, 0}}},
        {"one reading 40 ms late", {{2.0, 2.004, 0.04, 0}}},
        {"a stall: readings 100 ms late for 0.4 s", {{2.0, 2.4, 0.1, 0}}},
        {"a burst caught up over 0.3 s", {{2.0, 2.3, 0.1, 1}}},
        {"stalls again and again", {{1.0, 1.3, 0.1, 0}, {3.0, 3.5, 0.2, 1}, {5.0, 5.8, 0.08, 0}}},
        {"80 ms of data lost", {}, 3.0, 0, 1, AudioBufferClock::lateConfirmation + 0.1},
        {"the first reading 100 ms late", {}, -1, 0.1, 1, 0.02},
    };
    constexpr int rate = 48000;
    constexpr std::int64_t frames = 240;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
        AudioBufferClock clock(rate);
        double lost = 0;
        for (int i = 0; i < 1600; ++i) {  // eight seconds
            const double audioTime = double(i) * frames / rate;
            if (c.lostAt >= 0 && audioTime >= c.lostAt)
                lost = 0.08;
            const double captured = 700.0 + audioTime + lost;
            double late = lateness(random) + (i == 0 ? c.firstLate : 0);
            for (const auto& d : c.disturbances)
                if (audioTime >= d.from && audioTime < d.to)
                    late += d.late * (1 - d.unwind * (audioTime - d.from) / (d.to - d.from));
            const double stamped = clock.stamp(frames, captured + late);
            const double settledFrom = c.lostAt >= 0 ? c.lostAt + c.settle : c.settle;
            if (audioTime >= settledFrom || (c.lostAt >= 0 && audioTime < c.lostAt)) {
                EXPECT_NEAR(stamped, captured, frame) << "buffer " << i;
            }
        }
        EXPECT_EQ(clock.jumps(), c.expectedJumps);
    }
}

TEST(AudioDevicesTest, TheTestSinkMonitorIsListedAsTheDefaultOutputsSound)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    auto devices = readAudioDevices();
    ASSERT_TRUE(devices) << devices.error().message.toStdString();
    const auto monitor = devices.value().find(test::testSinkMonitorID());
    ASSERT_TRUE(monitor.has_value());
    EXPECT_TRUE(monitor->isMonitor);
    EXPECT_FALSE(monitor->name.isEmpty());
    EXPECT_GT(monitor->sampleRate, 0);
    EXPECT_EQ(devices.value().defaultOutputMonitorID, test::testSinkMonitorID());
    for (const auto& microphone : devices.value().microphones())
        EXPECT_FALSE(microphone.isMonitor);
}

TEST(AudioDevicesTest, TheWatcherFollowsSourcesThatComeAndGo)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    std::mutex mutex;
    std::vector<AudioDeviceSnapshot> seen;
    auto watcher = AudioDeviceWatcher::start([&](const AudioDeviceSnapshot& snapshot) {
        std::lock_guard lock(mutex);
        seen.push_back(snapshot);
    });
    ASSERT_TRUE(watcher) << watcher.error().message.toStdString();
    const auto initial = watcher.value()->snapshot();
    ASSERT_TRUE(initial.find(test::testSinkMonitorID()).has_value());

    // A second null sink brings its monitor source, and unloading it takes the monitor away.
    auto sink = test::ScopedSoundModule::nullSink();
    ASSERT_TRUE(sink->isLoaded());
    const QString added = sink->monitorID();
    EXPECT_TRUE(test::waitUntil([&] { return watcher.value()->snapshot().find(added).has_value(); }));
    sink.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !watcher.value()->snapshot().find(added).has_value(); }));
    std::lock_guard lock(mutex);
    EXPECT_GE(seen.size(), 2u);
}

// Whether the thread `tid` of this process is blocked (sleeping in the kernel).
bool threadIsBlocked(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text.at(close + 2) == 'S';
}

TEST(AudioDevicesTest, DeviceEventsWhileTheWatcherGoesAreHandledOrDropped)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    // The watcher's report of a new sink holds its thread until the watcher's teardown, on another
    // thread, is blocked waiting for it; the reads and events queued behind the report then run
    // while the teardown waits for that thread.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> reported{false};
        std::atomic<pid_t> destroyer{0};
        auto watcher = AudioDeviceWatcher::start([&](const AudioDeviceSnapshot&) {
            if (reported.exchange(true))
                return;
            while (destroyer.load() == 0)
                std::this_thread::yield();
            // Returns once the teardown waits (or after a while, if it never has to).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!threadIsBlocked(destroyer.load()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        });
        ASSERT_TRUE(watcher) << watcher.error().message.toStdString();
        auto first = test::ScopedSoundModule::nullSink();
        ASSERT_TRUE(first->isLoaded());
        ASSERT_TRUE(test::waitUntil([&] { return reported.load(); }));
        auto second = test::ScopedSoundModule::nullSink();
        ASSERT_TRUE(second->isLoaded());
        std::thread teardown([&] {
            destroyer = pid_t(::gettid());
            watcher.value().reset();
        });
        teardown.join();
    }
}

// Times the sound server's delivery against the host clock, so it runs alone and may run twice.
TEST(AudioRecordStreamTest, AToneIntoTheSinkComesBackFromItsMonitorOnJoinedTimes)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    const auto sink = test::ScopedSoundModule::nullSink();
    ASSERT_TRUE(sink->isLoaded());
    test::TonePlayer tone(sink->name(), 440, 0.5);
    ASSERT_TRUE(tone.isPlaying());

    std::mutex mutex;
    std::vector<std::pair<double, double>> buffers;
    double sumSquares = 0;
    std::int64_t samples = 0;
    AudioRecordSettings settings;
    settings.deviceID = sink->monitorID();
    settings.sampleRate = 48000;
    settings.channelCount = 1;
    const double opened = hostSeconds();
    auto stream = AudioRecordStream::open(settings, [&](const AudioBuffer& buffer) {
        std::lock_guard lock(mutex);
        buffers.emplace_back(buffer.hostTime, buffer.duration());
        // The loudness of the second half second on, once the tone fills the sink.
        if (buffer.hostTime > opened + 0.5)
            for (std::int64_t i = 0; i < buffer.frameCount; ++i) {
                sumSquares += double(buffer.samples[i]) * buffer.samples[i];
                ++samples;
            }
    });
    ASSERT_TRUE(stream) << stream.error().message.toStdString();
    EXPECT_EQ(stream.value()->sampleRate(), 48000);
    EXPECT_EQ(stream.value()->channelCount(), 1);
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return samples >= 48000;
    }, std::chrono::seconds(20)));
    stream.value().reset();

    std::lock_guard lock(mutex);
    EXPECT_NEAR(std::sqrt(sumSquares / double(samples)), 0.5 / std::sqrt(2.0), 0.02) << "the tone's loudness";
    // A first reading delivered late on a busy machine is corrected once, by the next early ones;
    // after that the buffers join.
    const auto settled = std::find_if(buffers.begin(), buffers.end(),
                                      [&](const auto& b) { return b.first >= buffers.front().first + 0.5; });
    EXPECT_LE(breaksBetween(buffers), 1);
    EXPECT_EQ(breaksBetween({settled, buffers.end()}), 0);
    const double now = hostSeconds();
    EXPECT_LT(buffers.front().first, now);
    EXPECT_GT(buffers.front().first, opened - 1.0) << "stamped on the host clock";
}

TEST(AudioRecordStreamTest, AMissingSourceIsNotFound)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    AudioRecordSettings settings;
    settings.deviceID = QStringLiteral("kelvara_no_such_source");
    auto stream = AudioRecordStream::open(settings, [](const AudioBuffer&) {});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind, ErrorKind::notFound);
}

} // namespace
} // namespace kelvara
