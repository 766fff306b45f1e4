#include "recording/ScreenCapturing.h"

#include "platform/system/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(CaptureMonitors, byteRateFollowsSizeClassAndRate)
{
    struct Case {
        int width, height, rate;
        std::int64_t expected;
    };
    const Case cases[] = {
        {3840, 1600, 30, 5242880}, {1280, 2160, 60, 8738133}, {1920, 1080, 60, 3495253}, {1800, 1080, 60, 3495253},
        {1920, 1080, 59, 1747626}, {1918, 1078, 60, 2097152}, {1280, 720, 30, 1398101},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytesPerSecondEstimate(c.width, c.height, c.rate), c.expected) << c.width << "x" << c.height << "@" << c.rate;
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
