#include "ui/editor/VideoPlayerView.h"

#include "platform/player/Player.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"

#include <QImage>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(VideoPlayerView, FrameRectForEachGravity)
{
    const QRectF bounds(0, 0, 400, 200);
    struct Case {
        QSizeF frame;
        VideoGravity gravity;
        QRectF expected;
    };
    const Case cases[] = {
        {{320, 240}, VideoGravity::aspectFit, {200 - 133.333, 0, 266.667, 200}},
        {{320, 240}, VideoGravity::aspectFill, {0, 100 - 150, 400, 300}},
        {{320, 240}, VideoGravity::stretch, bounds},
        {{800, 100}, VideoGravity::aspectFit, {0, 75, 400, 50}},
        {{0, 240}, VideoGravity::aspectFit, {}},
    };
    for (const auto& c : cases) {
        const QRectF r = videoRect(c.frame, bounds, c.gravity);
        EXPECT_NEAR(r.x(), c.expected.x(), 0.01) << c.frame.width() << "x" << c.frame.height() << " " << int(c.gravity);
        EXPECT_NEAR(r.y(), c.expected.y(), 0.01);
        EXPECT_NEAR(r.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(r.height(), c.expected.height(), 0.01);
    }
}

TEST(VideoPlayerView, ShowsThePlayersFrameLetterboxedOnBlackAndKeepsTheSamePlayer)
{
    test::FixtureMovieSpec spec;
    spec.duration = 1.0;
    auto player = std::make_shared<Player>(test::fixtureMovie(spec));
    ASSERT_TRUE(test::waitUntil([&] { return player->status() != PlayerStatus::unknown; }));
    ASSERT_EQ(player->status(), PlayerStatus::readyToPlay);

    VideoPlayerView view;
    view.resize(400, 200);
    view.setPlayer(player);
    view.setPlayer(player);
    EXPECT_EQ(view.playerChanges(), 1) << "the same player was assigned again";
    player->seek(0.5);
    ASSERT_TRUE(test::waitUntil([&] { return player->currentFrame().has_value(); }));
    const QImage shown = view.grab().toImage();
    // 320 × 240 fitted into 400 × 200: black bars left and right, the picture in the middle.
    EXPECT_EQ(shown.pixelColor(10, 100), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(390, 100), QColor(Qt::black));
    EXPECT_NE(shown.pixelColor(200, 100), QColor(Qt::black));

    view.setVideoGravity(VideoGravity::aspectFill);
    const QImage filled = view.grab().toImage();
    EXPECT_NE(filled.pixelColor(10, 100), QColor(Qt::black)) << "aspect fill left a bar";

    view.setPlayer(nullptr);
    EXPECT_EQ(view.grab().toImage().pixelColor(200, 100), QColor(Qt::black));
    EXPECT_EQ(view.playerChanges(), 2);
}

} // namespace
} // namespace kelvara
