#include "recording/RecordedScreenMovie.h"
#include "recording/ScreenCapturing.h"

#include "platform/system/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

// Twice what the encoder was measured to write for desktops (0.0031 bytes a pixel and frame, 0.39 MB
// a second at 1080p60), and never below what key frames and the movie's bookkeeping take.
TEST(CaptureMonitors, byteRateIsTheMeasuredRateWithAMargin)
{
    struct Case {
        int width, height, rate;
        std::int64_t expected;
    };
    const Case cases[] = {
        {3840, 2160, 60, 3085517}, {1920, 1080, 60, 771379}, {1920, 1080, 30, 385690}, {1280, 720, 30, 171418},
        {1920, 1080, 0, 771379},  // no rate given: the fastest capture rate
        {320, 240, 30, 65536},    {0, 0, 60, 65536},       {-5, 100, 60, 65536},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytesPerSecondEstimate(c.width, c.height, c.rate), c.expected) << c.width << "x" << c.height << "@" << c.rate;
    // Far from the old guess of 3.5 MB a second for 1080p60, and above what takes wrote.
    EXPECT_GT(bytesPerSecondEstimate(1920, 1080, 60), 390000);
    EXPECT_LT(bytesPerSecondEstimate(1920, 1080, 60), 1000000);
}

// The movie's sound tracks count as they are stored: AAC at its bit rate, the microphone as float
// samples.
TEST(CaptureMonitors, aMoviesRateAddsItsSoundAsStored)
{
    const QSize size(1920, 1080);
    const std::int64_t pictures = bytesPerSecondEstimate(1920, 1080, 60);
    EXPECT_EQ(expectedBytesPerSecond(recordedScreenMovieSettings({}, size, 60, false, std::nullopt)), pictures);
    EXPECT_EQ(expectedBytesPerSecond(recordedScreenMovieSettings({}, size, 60, true, std::nullopt)), pictures + 16000);
    EXPECT_EQ(expectedBytesPerSecond(recordedScreenMovieSettings({}, size, 60, true, MicrophoneFormat{48000, 2})),
              pictures + 16000 + 48000 * 2 * 4);
    EXPECT_EQ(microphoneFormatOf(AudioInputDevice{}), (MicrophoneFormat{48000, 1}));
    AudioInputDevice stereo;
    stereo.sampleRate = 44100;
    stereo.channelCount = 2;
    EXPECT_EQ(microphoneFormatOf(stereo), (MicrophoneFormat{44100, 2}));
}

TEST(CaptureMonitors, freeSpaceIsReadForAFileThatNeedNotExist)
{
    const Result<QString> folder = privateTemporaryDirectory();
    ASSERT_TRUE(folder);
    EXPECT_GT(volumeFreeSpace(*folder + QStringLiteral("/preflight-probe")), 0);
    EXPECT_EQ(volumeFreeSpace(QStringLiteral("/no/such/folder/anywhere/probe")), 0);
}

} // namespace
} // namespace kelvara
