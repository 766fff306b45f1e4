#include "support/MediaFixtures.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kelvara::test;


TEST(MediaFixtures, movieOpensInFfprobeWithTheExpectedStreams)
{
    if (!hasFfprobe())
        GTEST_SKIP() << "ffprobe is not installed (scripts/install-deps.sh installs it)";
    FixtureMovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.duration = 1.0;
    spec.container = QStringLiteral("mov");
    spec.rotationDegrees = 90;
    spec.audioTracks = {FixtureTone{440}, FixtureTone{1000, 48000, 1, 0.5, true, true}};
    const QString path = fixtureMovie(spec);
    ASSERT_FALSE(path.isEmpty());

    const QJsonObject probe = ffprobe(path);
    ASSERT_FALSE(probe.isEmpty());
    const QJsonArray streams = probe[QStringLiteral("streams")].toArray();
    ASSERT_EQ(streams.size(), 3);
    const QJsonObject video = streams[0].toObject();
    EXPECT_EQ(video[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
    EXPECT_EQ(video[QStringLiteral("width")].toInt(), 320);
    EXPECT_EQ(video[QStringLiteral("height")].toInt(), 240);
    EXPECT_EQ(video[QStringLiteral("nb_frames")].toString(), QStringLiteral("30"));
    const QJsonObject aac = streams[1].toObject();
    EXPECT_EQ(aac[QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
    EXPECT_EQ(aac[QStringLiteral("channels")].toInt(), 2);
    const QJsonObject microphone = streams[2].toObject();
    EXPECT_EQ(microphone[QStringLiteral("codec_name")].toString(), QStringLiteral("pcm_f32le"));
    EXPECT_EQ(microphone[QStringLiteral("tags")].toObject()[QStringLiteral("handler_name")].toString(),
              QStringLiteral("co.kelvara.track.microphone"));
    const double duration = probe[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble();
    EXPECT_NEAR(duration, 1.0, 0.05);
    bool rotated = false;
    for (const auto& entry : video[QStringLiteral("side_data_list")].toArray())
        rotated |= entry.toObject()[QStringLiteral("rotation")].toInt() == -90;
    EXPECT_TRUE(rotated);
}

TEST(MediaFixtures, sameSpecIsWrittenOnce)
{
    FixtureMovieSpec spec;
    spec.duration = 0.2;
    const QString first = fixtureMovie(spec);
    EXPECT_EQ(fixtureMovie(spec), first);
    spec.width = 160;
    EXPECT_NE(fixtureMovie(spec), first);
}
