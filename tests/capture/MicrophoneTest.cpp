#include "capture/MicLevelMonitor.h"
#include "capture/MicrophoneCapture.h"
#include "platform/capture/CaptureClock.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QObject>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

namespace kelvara {
namespace {

TEST(MicLevelTest, LoudnessBecomesAMeterLevel)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        float expected;
    };
    std::vector<float> sine(4800);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = float(std::sin(2 * std::numbers::pi * 480.0 * double(i) / 48000.0));
    const std::vector<Case> cases = {
        {"silence", std::vector<float>(256, 0.0f), 0.0f},
        {"full scale", std::vector<float>(256, 1.0f), 1.0f},
        {"full-scale sine", sine, 0.9498f},
        {"-40 dB", std::vector<float>(256, 0.01f), 1.0f / 3.0f},
        {"-66 dB", std::vector<float>(256, 0.0005f), 0.0f},
        {"beyond full scale", std::vector<float>(256, 2.0f), 1.1003f},
    };
    for (const auto& c : cases) {
        const auto rms = computeRMS(c.samples.data(), c.samples.size() * sizeof(float), LevelSampleFormat::float32);
        ASSERT_TRUE(rms.has_value()) << c.name;
        EXPECT_NEAR(levelFromRMS(*rms), c.expected, 1e-3) << c.name;
    }

    const std::vector<std::int16_t> half(128, 16384);
    const auto rms16 = computeRMS(half.data(), half.size() * sizeof(std::int16_t), LevelSampleFormat::int16);
    ASSERT_TRUE(rms16.has_value());
    EXPECT_NEAR(*rms16, 0.5f, 1e-6);
    EXPECT_NEAR(levelFromRMS(*rms16), 0.8997f, 1e-3);

    const std::array<std::uint8_t, 12> anything{};
    for (auto format : {LevelSampleFormat::int24, LevelSampleFormat::int32, LevelSampleFormat::float64})
        EXPECT_FALSE(computeRMS(anything.data(), anything.size(), format).has_value());
    EXPECT_FALSE(computeRMS(anything.data(), 1, LevelSampleFormat::int16).has_value()) << "shorter than one sample";
    EXPECT_FALSE(computeRMS(anything.data(), 3, LevelSampleFormat::float32).has_value());
    EXPECT_EQ(levelFromRMS(std::nanf("")), 0.0f);
}

TEST(MicLevelTest, TheMeterRisesByHalfAndFallsByFifteenPercent)
{
    double level = 0;
    level = smoothedLevel(level, 1.0);
    EXPECT_DOUBLE_EQ(level, 0.5);
    level = smoothedLevel(level, 1.0);
    EXPECT_DOUBLE_EQ(level, 0.75);
    level = smoothedLevel(level, 0.0);
    EXPECT_DOUBLE_EQ(level, 0.75 * 0.85);
    EXPECT_DOUBLE_EQ(smoothedLevel(0.2, 1.7), 0.6) << "values beyond 1 count as 1";
    EXPECT_DOUBLE_EQ(smoothedLevel(0.2, -0.5), 0.17);
}

TEST(MicLevelMonitorTest, AToneIntoTheTestSinkShowsAtItsLevelAndStopsAtZero)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    const auto sink = test::ScopedSoundModule::nullSink();
    ASSERT_TRUE(sink->isLoaded());
    test::TonePlayer tone(sink->name(), 1000, 0.5);  // RMS 0.354, about -9 dB: level 0.85
    ASSERT_TRUE(tone.isPlaying());
    MicLevelMonitor meter;
    meter.start(AudioInputDevice{sink->monitorID(), QStringLiteral("test sink"), true, 0, 0});
    EXPECT_TRUE(meter.isMetering());
    const double expected = levelFromRMS(float(0.5 / std::sqrt(2.0)));
    EXPECT_TRUE(test::waitUntil([&] { return std::abs(meter.level() - expected) < 0.02; }, std::chrono::seconds(20)))
        << "level " << meter.level() << ", expected " << expected;

    QObject context;
    bool stopped = false;
    meter.stopAndWait(&context, [&] { stopped = true; });
    EXPECT_EQ(meter.level(), 0.0);
    EXPECT_FALSE(meter.isMetering());
    EXPECT_TRUE(test::waitUntil([&] { return stopped; }));
}

TEST(MicLevelMonitorTest, AMissingDeviceLeavesTheMeterIdle)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    MicLevelMonitor meter;
    meter.start(AudioInputDevice{QStringLiteral("kelvara_no_such_source"), QStringLiteral("Nothing"), false, 0, 0});
    EXPECT_TRUE(test::waitUntil([&] { return !meter.isMetering(); }));
    EXPECT_EQ(meter.level(), 0.0);
    QObject context;
    bool stopped = false;
    meter.stopAndWait(&context, [&] { stopped = true; });
    EXPECT_TRUE(stopped) << "nothing to wait for";
}

TEST(MicrophoneCaptureTest, BuffersArriveStampedOnTheHostClockUntilStopped)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    const auto sink = test::ScopedSoundModule::nullSink();
    ASSERT_TRUE(sink->isLoaded());
    test::TonePlayer tone(sink->name(), 440, 0.25);
    MicrophoneCapture microphone;
    std::mutex mutex;
    std::vector<std::pair<double, double>> buffers;
    int rate = 0;
    QObject context;
    std::optional<std::optional<MicrophoneCaptureError>> result;
    microphone.start(AudioInputDevice{sink->monitorID(), QStringLiteral("Test sink"), true, 0, 0},
                     [&](const AudioBuffer& buffer) {
                         std::lock_guard lock(mutex);
                         buffers.emplace_back(buffer.hostTime, buffer.duration());
                         rate = buffer.sampleRate;
                     },
                     &context, [&](std::optional<MicrophoneCaptureError> error) { result = error; });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->has_value()) << (*result)->description().toStdString();
    EXPECT_TRUE(microphone.isRunning());
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return buffers.size() >= 20;
    }));
    microphone.stop();
    EXPECT_FALSE(microphone.isRunning());
    std::lock_guard lock(mutex);
    const std::size_t count = buffers.size();
    EXPECT_GT(rate, 0) << "the device's own rate";
    for (std::size_t i = 1; i < count; ++i)
        EXPECT_NEAR(buffers[i].first, buffers[i - 1].first + buffers[i - 1].second, 0.001) << i;
    EXPECT_NEAR(buffers.back().first, hostSeconds(), 2.0);
}

TEST(MicrophoneCaptureTest, FailuresNameTheDevice)
{
    const std::vector<std::pair<MicrophoneCaptureError, const char*>> texts = {
        {{MicrophoneCaptureError::Case::cannotOpenDevice, QStringLiteral("USB Mic")}, "USB Mic couldn't be opened. It may be in use by another app."},
        {{MicrophoneCaptureError::Case::cannotTapDevice, QStringLiteral("USB Mic")}, "USB Mic couldn't be tapped for audio."},
        {{MicrophoneCaptureError::Case::didNotStart, QStringLiteral("USB Mic")}, "USB Mic didn't start delivering audio. It may be in use by another app."},
        {{MicrophoneCaptureError::Case::noDevice, QString()}, "no microphone was available."},
    };
    for (const auto& [error, text] : texts) {
        EXPECT_EQ(error.description().toStdString(), text);
        EXPECT_EQ(error.toError().message, error.description());
    }

    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    MicrophoneCapture microphone;
    QObject context;
    std::optional<std::optional<MicrophoneCaptureError>> result;
    microphone.start(AudioInputDevice{QStringLiteral("kelvara_no_such_source"), QStringLiteral("Gone Mic"), false, 0, 0},
                     [](const AudioBuffer&) {}, &context, [&](std::optional<MicrophoneCaptureError> error) { result = error; });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->kind, MicrophoneCaptureError::Case::cannotOpenDevice);
    EXPECT_EQ((*result)->deviceName, QStringLiteral("Gone Mic"));
    EXPECT_FALSE(microphone.isRunning());
    microphone.stop();
}

} // namespace
} // namespace kelvara
