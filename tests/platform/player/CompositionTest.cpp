#include "platform/media/MovieAsset.h"
#include "platform/player/Composition.h"

#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvara;
using namespace kelvara::test;

namespace {

MediaTime seconds(double value, std::int32_t timescale = 600)
{
    return *MediaTime::fromSeconds(value, timescale);
}

MediaTimeRange range(double start, double duration)
{
    return {seconds(start), seconds(duration)};
}

} // namespace

TEST(MediaTime, roundsOrTruncatesSecondsAndAddsExactlyAcrossScales)
{
    struct Case {
        double seconds;
        std::int32_t timescale;
        std::int64_t rounded;
        std::int64_t truncated;
    };
    for (const Case c : {Case{1.23456, 600, 741, 740}, Case{0.1, 600, 60, 60}, Case{-0.0026, 600, -2, -1},
                         Case{2.5 / 600, 600, 3, 2}, Case{1.00001, 48000, 48000, 48000}}) {
        EXPECT_EQ(MediaTime::fromSeconds(c.seconds, c.timescale)->value(), c.rounded) << c.seconds;
        EXPECT_EQ(MediaTime::truncatedFromSeconds(c.seconds, c.timescale)->value(), c.truncated) << c.seconds;
    }
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan("")));
    EXPECT_FALSE(MediaTime::fromSeconds(INFINITY));
    EXPECT_FALSE(MediaTime::truncatedFromSeconds(1e300, 600));

    // A tenth of a second on 600 plus one sample on 48000 is exact on 48000.
    const MediaTime sum = MediaTime(60, 600) + MediaTime(1, 48000);
    EXPECT_EQ(sum.timescale(), 48000);
    EXPECT_EQ(sum.value(), 4801);
    EXPECT_EQ(MediaTime(1, 600) - MediaTime(80, 48000), MediaTime());
    EXPECT_LT(MediaTime(599, 600), MediaTime(1, 1));
    EXPECT_EQ(MediaTime(600, 600), MediaTime(48000, 48000));
    // Scales whose common multiple does not fit fall back to the finer one, rounded.
    const MediaTime odd = MediaTime(1, 2147483647) + MediaTime(1, 2147483629);
    EXPECT_EQ(odd.timescale(), 2147483647);
    EXPECT_EQ(odd.value(), 2);
}

TEST(Composition, insertingMovesLaterContentAndSplitsWhatItCuts)
{
    Composition composition;
    ASSERT_TRUE(composition.insertVideo("a.mov", 0, range(0, 4), seconds(0)));
    ASSERT_TRUE(composition.insertVideo("b.mov", 0, range(10, 2), seconds(4)));
    // Into the middle of the first segment: it splits around the inserted range.
    ASSERT_TRUE(composition.insertVideo("c.mov", 0, range(0, 1), seconds(1.5)));
    // Past the end: a gap stays in front.
    ASSERT_TRUE(composition.insertVideo("d.mov", 0, range(0, 1), seconds(9)));

    struct Expected {
        const char* path;
        double sourceStart, sourceDuration, at;
    };
    const Expected expected[] = {{"a.mov", 0, 1.5, 0}, {"c.mov", 0, 1, 1.5}, {"a.mov", 1.5, 2.5, 2.5}, {"b.mov", 10, 2, 5},
                                 {"d.mov", 0, 1, 9}};
    const auto& segments = composition.videoSegments();
    ASSERT_EQ(segments.size(), std::size(expected));
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].path, QString::fromLatin1(expected[i].path)) << i;
        EXPECT_EQ(segments[i].source.start, seconds(expected[i].sourceStart)) << i;
        EXPECT_EQ(segments[i].source.duration, seconds(expected[i].sourceDuration)) << i;
        EXPECT_EQ(segments[i].at, seconds(expected[i].at)) << i;
    }
    EXPECT_EQ(composition.duration(), seconds(10));

    const int mic = composition.addAudioTrack(0.5f);
    ASSERT_TRUE(composition.insertAudio(mic, "a.mov", 1, {MediaTime(24000, 48000), MediaTime(456000, 48000)}, seconds(20.5)));
    EXPECT_EQ(composition.duration(), seconds(30));
    EXPECT_EQ(composition.audioTracks()[size_t(mic)].volume, 0.5f);
    EXPECT_EQ(composition.sourcePaths(), (std::vector<QString>{"a.mov", "c.mov", "b.mov", "d.mov"}));

    // Refused: empty or negative ranges, a missing audio track, bad volumes.
    EXPECT_EQ(composition.insertVideo("e.mov", 0, range(0, 0), seconds(0)).error().kind, ErrorKind::invalidArgument);
    EXPECT_FALSE(composition.insertVideo("e.mov", 0, range(-1, 2), seconds(0)));
    EXPECT_FALSE(composition.insertVideo("e.mov", -1, range(0, 2), seconds(0)));
    EXPECT_FALSE(composition.insertAudio(3, "e.mov", 0, range(0, 1), seconds(0)));
    EXPECT_FALSE(composition.setAudioVolume(mic, std::nanf("")));
    EXPECT_EQ(composition.videoSegments().size(), std::size(expected));
}

TEST(Composition, clampedInsertionKeepsTheOverlapOnTheTrackScale)
{
    struct Case {
        const char* what;
        MediaTimeRange clip;
        MediaTimeRange track;
        std::int32_t timescale;
        MediaTime at;
        std::optional<MediaTimeRange> range;
        MediaTime placed;
    };
    const Case cases[] = {
        {"a track starting 0.5 s in goes in 0.5 s after the clip", range(0, 10), range(0.5, 100), 48000, seconds(20),
         MediaTimeRange{MediaTime(24000, 48000), MediaTime(456000, 48000)}, seconds(20.5)},
        {"coarse scales go in on 600 ticks, truncated: 1.23456 s is 740", range(0, 10),
         {MediaTime(123456, 100000), MediaTime(500000, 100000)}, 30, seconds(20),
         MediaTimeRange{MediaTime(740, 600), MediaTime(3740 - 740, 600)}, seconds(20) + MediaTime(740, 600)},
        {"no overlap", range(5, 1), range(0, 2), 600, seconds(0), std::nullopt, {}},
        // 3036 / 600 s taken through seconds comes back as 3035.9999…: the clip must not start a tick early.
        {"the clip's own ends are kept to the tick", {MediaTime(3036, 600), MediaTime(1834, 600)}, range(0, 20), 48000,
         MediaTime(), MediaTimeRange{MediaTime(3036, 600), MediaTime(1834, 600)}, MediaTime()},
    };
    for (const auto& c : cases) {
        const auto result = clampedInsertion(c.clip, c.track, c.timescale, c.at);
        ASSERT_EQ(result.has_value(), c.range.has_value()) << c.what;
        if (!result)
            continue;
        EXPECT_EQ(result->range.start, c.range->start) << c.what;
        EXPECT_EQ(result->range.start.timescale(), c.range->start.timescale()) << c.what;
        EXPECT_EQ(result->range.end(), c.range->end()) << c.what;
        EXPECT_EQ(result->at, c.placed) << c.what;
    }
}

TEST(Composition, ofMovieTakesTheFirstPictureAndEverySound)
{
    FixtureMovieSpec spec;
    spec.duration = 1.0;
    spec.audioTracks = {FixtureTone{}, FixtureTone{1000}};
    const QString path = fixtureMovie(spec);
    auto info = MovieAsset::probe(path);
    ASSERT_TRUE(info);
    const Composition composition = Composition::ofMovie(*info);
    ASSERT_EQ(composition.videoSegments().size(), 1u);
    EXPECT_EQ(composition.videoSegments()[0].path, path);
    ASSERT_EQ(composition.audioTracks().size(), 2u);
    EXPECT_EQ(composition.audioTracks()[1].segments[0].trackIndex, 1);
    EXPECT_NEAR(composition.duration().seconds(), 1.0, 0.05);
}
