#include "editor/WebcamThumbnail.h"

#include "support/EventLoop.h"
#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

namespace kelvara::test {
namespace {

FixtureMovieSpec camera(double duration, double darkUntil)
{
    FixtureMovieSpec spec;
    spec.duration = duration;
    spec.darkUntil = darkUntil;
    spec.fps = 10;
    return spec;
}

TEST(WebcamThumbnailMovie, SkipsADarkStart)
{
    struct Case {
        double duration, darkUntil, expectedTime;
    };
    // 10 s dark for 6 s: 3 s and 5 s are dark, 7 s is taken. 2 s dark for 1.2 s: 0.6, 1.0 dark, 1.4 taken.
    for (const Case c : {Case{10, 6, 7.0}, Case{2, 1.2, 1.4}, Case{4, 0, 1.2}}) {
        SCOPED_TRACE(c.duration);
        const QString path = fixtureMovie(camera(c.duration, c.darkUntil));
        ASSERT_FALSE(path.isEmpty());
        const auto picture = pickWebcamThumbnailNow(path);
        ASSERT_TRUE(picture);
        EXPECT_GE(averageBrightness(*picture), webcamThumbnailBrightEnough);
        const auto frame = fixtureFrameNumber(*picture);
        ASSERT_TRUE(frame);
        EXPECT_NEAR(*frame / 10.0, c.expectedTime, webcamThumbnailTolerance + 1e-9);
    }
}

TEST(WebcamThumbnailMovie, AllDarkGivesTheBrightestAndArrivesOnTheMainThread)
{
    const QString path = fixtureMovie(camera(3, 10));
    std::optional<std::optional<QImage>> result;
    QObject context;
    pickWebcamThumbnail(path, &context, [&](std::optional<QImage> picture) { result = std::move(picture); });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_LT(averageBrightness(**result), webcamThumbnailBrightEnough);
    EXPECT_LE((*result)->width(), webcamThumbnailMaxSide);

    EXPECT_FALSE(pickWebcamThumbnailNow(QStringLiteral("/no/such/movie.mov")));
}

} // namespace
} // namespace kelvara::test
