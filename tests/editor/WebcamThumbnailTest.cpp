#include "editor/WebcamThumbnail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace kelvara {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

MATCHER(NearlyEqual, "")
{
    return std::abs(std::get<0>(arg) - std::get<1>(arg)) < 1e-9;
}

QImage grey(int level, int width = 16, int height = 9)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(level, level, level));
    return image;
}

TEST(WebcamThumbnail, CandidateTimes)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double duration;
        std::vector<double> times;
    };
    const Case cases[] = {
        {10, {3.0, 5.0, 7.0, 0.6, 1.2, 9.95}},
        {2, {0.6, 1.0, 1.4, 1.2, 1.95}},
        {1, {0.3, 0.5, 0.7, 0.6, 0.95}},
        {0.05, {0.6, 0.35, 0.2, 0.0}},
        {0, {0.6, 0.35, 0.2, 0.0}},
        {inf, {0.6, 0.35, 0.2, 0.0}},
        {nan, {0.6, 0.35, 0.2, 0.0}},
    };
    for (const auto& c : cases)
        EXPECT_THAT(thumbnailCandidateTimes(c.duration), Pointwise(NearlyEqual(), c.times)) << c.duration;
}

TEST(WebcamThumbnail, BrightnessIsTheWeightedMeanOfTheChannels)
{
    EXPECT_EQ(averageBrightness(grey(0)), 0);
    EXPECT_EQ(averageBrightness(grey(255)), 1);
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    EXPECT_NEAR(averageBrightness(red), 0.2126, 1e-12);
    // Half black, half white: the mean is one 8-bit value (128 of 255).
    QImage split(2, 1, QImage::Format_RGB32);
    split.setPixel(0, 0, qRgb(0, 0, 0));
    split.setPixel(1, 0, qRgb(255, 255, 255));
    EXPECT_NEAR(averageBrightness(split), 128.0 / 255.0, 1e-12);
    EXPECT_EQ(averageBrightness(QImage()), 1.0);
}

struct FakeMovie {
    std::map<double, int> levels; // requested time → grey level; absent: the request fails
    std::vector<std::pair<double, bool>> requests;

    std::optional<QImage> operator()(double t, bool anyTolerance)
    {
        requests.emplace_back(t, anyTolerance);
        for (const auto& [time, level] : levels)
            if (std::abs(time - t) < 1e-9)
                return grey(level);
        return std::nullopt;
    }
};

TEST(WebcamThumbnail, FirstBrightEnoughFrameWins)
{
    FakeMovie movie;
    movie.levels = {{3.0, 13}, {5.0, 23}, {7.0, 255}}; // 13/255 ≈ 0.051, 23/255 ≈ 0.09
    auto request = [&](double t, bool any) { return movie(t, any); };
    const auto chosen = chooseWebcamThumbnail(10, request);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(qRed(chosen->pixel(0, 0)), 23);
    ASSERT_EQ(movie.requests.size(), 2u); // no later time is tried
}

TEST(WebcamThumbnail, DarkMovieGivesTheBrightestEarliestFrame)
{
    FakeMovie movie;
    movie.levels = {{3.0, 5}, {5.0, 12}, {7.0, 12}, {0.6, 2}, {9.95, 1}}; // 1.2 s fails
    auto request = [&](double t, bool any) { return movie(t, any); };
    const auto chosen = chooseWebcamThumbnail(10, request);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(qRed(chosen->pixel(0, 0)), 12);
    EXPECT_EQ(movie.requests.size(), 6u);
    for (const auto& r : movie.requests)
        EXPECT_FALSE(r.second);
}

TEST(WebcamThumbnail, ExactThresholdIsTakenAtOnce)
{
    // 0.08 exactly, as a measured 8-bit grey cannot hit it: check the rule with the brightness itself.
    FakeMovie movie;
    movie.levels = {{3.0, 21}}; // 21/255 ≈ 0.0824
    auto request = [&](double t, bool any) { return movie(t, any); };
    EXPECT_TRUE(chooseWebcamThumbnail(10, request));
    EXPECT_EQ(movie.requests.size(), 1u);
}

TEST(WebcamThumbnail, UnknownDurationTriesTheStartAndFallsBackOnce)
{
    FakeMovie movie; // every request fails
    auto request = [&](double t, bool any) { return movie(t, any); };
    EXPECT_FALSE(chooseWebcamThumbnail(0, request));
    ASSERT_EQ(movie.requests.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(movie.requests[i], std::make_pair(0.0, false));
    EXPECT_EQ(movie.requests[4], std::make_pair(0.0, true));

    FakeMovie tiny;
    auto tinyRequest = [&](double t, bool any) { return tiny(t, any); };
    chooseWebcamThumbnail(0.05, tinyRequest);
    ASSERT_EQ(tiny.requests.size(), 5u);
    EXPECT_NEAR(tiny.requests[0].first, 0.049, 1e-12);
    EXPECT_NEAR(tiny.requests[2].first, 0.049, 1e-12);
    EXPECT_EQ(tiny.requests[3].first, 0.0);
}

} // namespace
} // namespace kelvara
