#include "teleprompter/ReadingMetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kelvara;

TEST(ReadingMetricsTest, readingTimeTruncatesMinutesAndSeconds)
{
    struct Case {
        int words;
        double speed;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {0, 1.0, "0s"}, {100, 1.0, "40s"}, {150, 1.0, "1m"}, {375, 1.0, "2m 30s"}, {300, 2.0, "1m"},
        // (4/3 - 1) × 60 is just below 20 in double precision.
        {200, 1.0, "1m 19s"},
        // Unusable speeds never divide by zero.
        {150, 0.0, "4m"}, {150, std::numeric_limits<double>::quiet_NaN(), "1m"}, {150, -3.0, "4m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readingTimeText(c.words, c.speed), QString::fromLatin1(c.expected)) << c.words << " " << c.speed;
}

TEST(ReadingMetricsTest, heightAndSpeedOfTheScroll)
{
    EXPECT_NEAR(contentHeight(1000, 18), 1000.0 / 28 * 27, 1e-9);
    EXPECT_NEAR(contentHeight(1000, 18), 964.3, 0.05);
    // One character per line at the largest size still gives a finite height.
    EXPECT_NEAR(contentHeight(10, 96), 10 / std::trunc(280 / (96 * 0.55)) * 144, 1e-9);
    EXPECT_TRUE(std::isfinite(contentHeight(10, 0)));
    EXPECT_EQ(pointsPerSecond(0, 1.0, 500), 0);
    EXPECT_EQ(pointsPerSecond(150, 0.0, 500), 0);
    EXPECT_NEAR(pointsPerSecond(150, 1.0, 600), 10, 1e-9);
    EXPECT_NEAR(pointsPerSecond(150, 2.0, 600), 20, 1e-9);
}

TEST(ReadingMetricsTest, progressAndPagesOfTheScrollPosition)
{
    EXPECT_DOUBLE_EQ(scrollProgress(TeleprompterScrollMode::manual, 0, 100, 1, 4), 0.5);
    EXPECT_DOUBLE_EQ(scrollProgress(TeleprompterScrollMode::manual, 0, 100, 5, 4), 1.5);
    EXPECT_DOUBLE_EQ(scrollProgress(TeleprompterScrollMode::manual, 0, 100, 0, 0), 0);
    EXPECT_DOUBLE_EQ(scrollProgress(TeleprompterScrollMode::automatic, 200, 100, 0, 4), 1);
    EXPECT_DOUBLE_EQ(scrollProgress(TeleprompterScrollMode::automatic, 25, 100, 0, 4), 0.25);
    EXPECT_DOUBLE_EQ(scrollProgress(TeleprompterScrollMode::automatic, 25, 0, 0, 4), 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double offset, height;
        int pages, expected;
    };
    const std::vector<Case> cases = {
        {100, 100, 5, 4}, {50, 100, 4, 2}, {1000, 100, 3, 2}, {-5, 100, 3, 0}, {nan, 100, 3, 0}, {50, 0, 3, 0},
        {50, 100, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pageForScrollOffset(c.offset, c.height, c.pages), c.expected) << c.offset << " " << c.pages;
    EXPECT_DOUBLE_EQ(scrollOffsetForPage(2, 4, 100), 50);
    EXPECT_DOUBLE_EQ(scrollOffsetForPage(2, 0, 100), 0);
}

TEST(ReadingMetricsTest, unusableSettingsFallBackOrAreClamped)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double (*usable)(double);
        double input, expected;
    };
    const std::vector<Case> cases = {
        {usableScrollSpeed, 0, 0.25},     {usableScrollSpeed, 9, 4},       {usableScrollSpeed, 1.5, 1.5},
        {usableScrollSpeed, nan, 1},      {usableScrollSpeed, -inf, 1},    {usableFontSize, 0, 18},
        {usableFontSize, 200, 18},        {usableFontSize, 8, 8},          {usableFontSize, 96, 96},
        {usableFontSize, inf, 18},        {usableWindowOpacity, 0, 0.3},   {usableWindowOpacity, 2, 1},
        {usableWindowOpacity, 0.5, 0.5},  {usableWindowOpacity, nan, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.usable(c.input), c.expected) << c.input;
}
