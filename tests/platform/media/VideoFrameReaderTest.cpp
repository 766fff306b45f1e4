#include "platform/media/ThumbnailGenerator.h"
#include "platform/media/VideoFrameReader.h"

#include "support/EventLoop.h"
#include "support/MediaFixtures.h"

#include <QObject>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace kelvara;
using namespace kelvara::test;

namespace {

int colourDistance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

Result<std::unique_ptr<VideoFrameReader>> openConverting(const QString& path, int threads)
{
    VideoReaderOptions options;
    options.conversionThreads = threads;
    return VideoFrameReader::open(path, options);
}

} // namespace

TEST(VideoFrameReader, readsEveryFrameInOrderAsBgra)
{
    FixtureMovieSpec spec;
    spec.duration = 1.0;
    const QString path = fixtureMovie(spec);
    ASSERT_FALSE(path.isEmpty());
    auto reader = VideoFrameReader::open(path);
    ASSERT_TRUE(reader) << reader.error().message.toStdString();
    int count = 0;
    double last = -1;
    while (auto frame = (*reader)->nextFrame()) {
        EXPECT_EQ(frame->image.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(frame->image.size(), QSize(320, 240));
        EXPECT_GT(frame->time, last);
        last = frame->time;
        EXPECT_EQ(fixtureFrameNumber(frame->image), std::lround(frame->time * 30));
        ++count;
    }
    EXPECT_EQ((*reader)->status(), ReaderStatus::completed);
    EXPECT_EQ(count, 30);
}

TEST(VideoFrameReader, startsWithTheFrameShownAtTheStartAndOnlyMovesForward)
{
    FixtureMovieSpec spec;
    spec.duration = 2.0;
    spec.keyFrameInterval = 30;
    const QString path = fixtureMovie(spec);
    ASSERT_FALSE(path.isEmpty());
    struct Case {
        double start;
        int firstFrame;
    };
    // Between two frames the earlier one is shown; a start on a frame begins with that frame.
    for (const Case c : {Case{0.0, 0}, Case{1.0, 30}, Case{1.25, 37}, Case{0.51, 15}, Case{1.99, 59}}) {
        VideoReaderOptions options;
        options.startTime = c.start;
        options.endTime = c.start + 0.2;
        auto reader = VideoFrameReader::open(path, options);
        ASSERT_TRUE(reader);
        auto first = (*reader)->nextFrame();
        ASSERT_TRUE(first) << c.start;
        EXPECT_EQ(fixtureFrameNumber(first->image), c.firstFrame) << c.start;
        EXPECT_LE(first->time, c.start);
        double last = first->time;
        int count = 1;
        while (auto frame = (*reader)->nextFrame()) {
            EXPECT_GT(frame->time, last);
            EXPECT_LT(frame->time, c.start + 0.2);
            EXPECT_EQ(fixtureFrameNumber(frame->image), std::lround(frame->time * 30));
            last = frame->time;
            ++count;
        }
        EXPECT_EQ((*reader)->status(), ReaderStatus::completed);
        EXPECT_LE(count, 8);
    }
}

TEST(VideoFrameReader, seeksAnOpenReaderToTheFrameShownOrTheKeyFrameBefore)
{
    FixtureMovieSpec spec;
    spec.duration = 3.0;
    spec.keyFrameInterval = 30;
    const QString path = fixtureMovie(spec);
    ASSERT_FALSE(path.isEmpty());
    auto reader = VideoFrameReader::open(path);
    ASSERT_TRUE(reader);
    struct Case {
        double time;
        SeekLanding landing;
        int firstFrame;
    };
    // Frames just before a key frame are reached from the key frame before them, although the
    // index's decoding time of the next key frame already lies before them. Seeks go back and forth
    // on one reader, past the end too.
    for (const Case c : {Case{0.97, SeekLanding::exact, 29}, Case{1.98, SeekLanding::exact, 59},
                         Case{2.5, SeekLanding::exact, 75}, Case{0.2, SeekLanding::exact, 6},
                         Case{1.97, SeekLanding::keyFrame, 30}, Case{2.0, SeekLanding::keyFrame, 60},
                         Case{0.5, SeekLanding::keyFrame, 0}, Case{5.0, SeekLanding::exact, 89},
                         Case{1.0, SeekLanding::exact, 30}}) {
        ASSERT_TRUE((*reader)->seek(c.time, c.time + 0.3, c.landing)) << c.time;
        auto first = (*reader)->nextFrame();
        ASSERT_TRUE(first) << c.time;
        EXPECT_EQ(fixtureFrameNumber(first->image), c.firstFrame) << c.time;
        auto next = (*reader)->nextFrame();
        if (c.firstFrame < 89) {
            ASSERT_TRUE(next) << c.time;
            EXPECT_EQ(fixtureFrameNumber(next->image), c.firstFrame + 1) << c.time;
        }
    }
    (*reader)->setOutputSize(QSize(160, 120));
    ASSERT_TRUE((*reader)->seek(0.5));
    auto scaled = (*reader)->nextFrame();
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->image.size(), QSize(160, 120));
    EXPECT_EQ(fixtureFrameNumber(scaled->image), 15);

    VideoReaderOptions options;
    options.startTime = 0.97;
    auto opened = VideoFrameReader::open(path, options);
    ASSERT_TRUE(opened);
    auto first = (*opened)->nextFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(fixtureFrameNumber(first->image), 29);
}

// A drag through a movie: the start moves later without going back to a key frame while no key
// frame lies between, a read given up between two frames goes on where it stopped, and a start
// whose frame went out already, or behind a key frame ahead, is refused.
TEST(VideoFrameReader, movesItsStartForwardFromWhereDecodingStandsAndGivesUpWhenAsked)
{
    FixtureMovieSpec spec;
    spec.duration = 3.0;
    spec.keyFrameInterval = 30;
    const QString path = fixtureMovie(spec);
    ASSERT_FALSE(path.isEmpty());
    auto opened = VideoFrameReader::open(path);
    ASSERT_TRUE(opened);
    VideoFrameReader& reader = **opened;
    ASSERT_TRUE(reader.seek(1.2, std::nullopt, SeekLanding::keyFrame));
    auto key = reader.nextFrame();
    ASSERT_TRUE(key);
    EXPECT_EQ(fixtureFrameNumber(key->image), 30);

    // Asked to give up after three decoded frames: nothing comes, then the read goes on.
    ASSERT_TRUE(reader.moveStartForward((40 + 0.5) / 30));
    int looks = 0;
    EXPECT_FALSE(reader.nextFrame([&] { return ++looks > 3; }));
    EXPECT_TRUE(reader.wasInterrupted());
    EXPECT_EQ(reader.status(), ReaderStatus::reading);
    ASSERT_TRUE(reader.moveStartForward((45 + 0.5) / 30));
    const VideoReaderCounts before = reader.counts();
    auto frame = reader.nextFrame([] { return false; });
    ASSERT_TRUE(frame);
    EXPECT_FALSE(reader.wasInterrupted());
    EXPECT_EQ(fixtureFrameNumber(frame->image), 45);
    // Only the last frame was converted; the ones before it were decoded once.
    EXPECT_EQ(reader.counts().converted - before.converted, 1);
    EXPECT_LE(reader.counts().decoded - before.decoded, 45 - 33 + 2);
    auto next = reader.nextFrame();
    ASSERT_TRUE(next);
    EXPECT_EQ(fixtureFrameNumber(next->image), 46);

    // Back, onto a frame delivered already, and past the key frame at 2 s: refused, unchanged.
    EXPECT_FALSE(reader.moveStartForward(1.2));
    EXPECT_FALSE(reader.moveStartForward((46 + 0.5) / 30));
    EXPECT_FALSE(reader.moveStartForward(2.5));
    ASSERT_TRUE(reader.moveStartForward((50 + 0.5) / 30));
    frame = reader.nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(fixtureFrameNumber(frame->image), 50);
}

TEST(VideoFrameReader, anExactSeekConvertsOnlyItsFrameAndSkipsFramesNothingNeedsBeforeIt)
{
    // Two seconds between key frames, with frames that refer to later ones (the encoder's usual
    // B-frames), some of which no other frame refers to.
    FixtureMovieSpec spec;
    spec.duration = 4.0;
    spec.keyFrameInterval = 60;
    const QString path = fixtureMovie(spec);
    ASSERT_FALSE(path.isEmpty());
    auto reader = VideoFrameReader::open(path);
    ASSERT_TRUE(reader);
    // Back and forth, far from and next to the key frames at 0 and 60.
    for (const int target : {55, 3, 118, 59, 60, 61, 31, 89}) {
        const VideoReaderCounts before = (*reader)->counts();
        ASSERT_TRUE((*reader)->seek((target + 0.5) / 30)) << target;
        auto frame = (*reader)->nextFrame();
        ASSERT_TRUE(frame) << target;
        EXPECT_EQ(fixtureFrameNumber(frame->image), target);
        const VideoReaderCounts after = (*reader)->counts();
        // The frames before the target are decoded, never converted.
        EXPECT_EQ(after.converted - before.converted, 1) << target;
        // From the key frame to the frame after the target, less those skipped.
        const int reach = target % 60 + 2;
        EXPECT_LE(after.decoded - before.decoded, reach) << target;
        // A quarter or so of this movie's frames are referred to by none (every one is decoded
        // without the skip).
        if (target % 60 >= 30) {
            EXPECT_LE(after.decoded - before.decoded, reach - 5) << target;
        }
        // The frames after it follow in order.
        for (int next = target + 1; next < std::min(target + 5, 120); ++next) {
            auto following = (*reader)->nextFrame();
            ASSERT_TRUE(following) << target;
            EXPECT_EQ(fixtureFrameNumber(following->image), next) << target;
        }
    }
}

TEST(VideoFrameReader, convertsWithTheTaggedOrSizeImpliedMatrix)
{
    struct Case {
        int width, height;
        bool tagged;
        const char* pixelFormat;
    };
    // Tagged BT.709 at SD size must not fall back to BT.601; untagged HD is BT.709 by size; 10-bit
    // and 4:4:4 video give the same colours.
    // The conversion shared out over threads gives the same picture.
    for (const Case c : {Case{320, 240, true, "yuv420p"}, Case{1280, 720, false, "yuv420p"}, Case{320, 240, true, "yuv420p10le"},
                         Case{320, 240, true, "yuv444p"}, Case{320, 240, true, "yuv444p10le"}}) {
        SCOPED_TRACE(c.pixelFormat);
        FixtureMovieSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.duration = 0.1;
        spec.colourTagged = c.tagged;
        spec.pixelFormat = QString::fromLatin1(c.pixelFormat);
        const QString path = fixtureMovie(spec);
        ASSERT_FALSE(path.isEmpty());
        QImage single;
        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            auto reader = openConverting(path, threads);
            ASSERT_TRUE(reader);
            auto frame = (*reader)->nextFrame();
            ASSERT_TRUE(frame);
            EXPECT_EQ(fixtureFrameNumber(frame->image), 0);
            const QColor got = frame->image.pixelColor(fixturePatchCentre(c.width, c.height));
            EXPECT_LE(colourDistance(got, fixturePatchColour()), 6)
                << c.width << " " << got.red() << "," << got.green() << "," << got.blue();
            if (single.isNull())
                single = frame->image;
            else
                EXPECT_EQ(frame->image, single);
        }
    }
}

TEST(VideoFrameReader, picturesHeldAreNeverDrawnOverAndReleasedOnesAreDrawnIntoAgain)
{
    FixtureMovieSpec spec;
    spec.duration = 1.0;
    const QString path = fixtureMovie(spec);
    ASSERT_FALSE(path.isEmpty());
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        auto reader = openConverting(path, threads);
        ASSERT_TRUE(reader);
        std::vector<QImage> held;
        for (int i = 0; i < 5; ++i) {
            auto frame = (*reader)->nextFrame();
            ASSERT_TRUE(frame);
            held.push_back(frame->image);
        }
        // A picture let go is drawn into again, under a new cache key so no cache shows the old one.
        auto frame = (*reader)->nextFrame();
        ASSERT_TRUE(frame);
        const uchar* memory = frame->image.constBits();
        const qint64 key = frame->image.cacheKey();
        frame.reset();
        frame = (*reader)->nextFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->image.constBits(), memory);
        EXPECT_NE(frame->image.cacheKey(), key);
        EXPECT_EQ(fixtureFrameNumber(frame->image), 6);
        while ((*reader)->nextFrame()) {
        }
        EXPECT_EQ((*reader)->status(), ReaderStatus::completed);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(fixtureFrameNumber(held[size_t(i)]), i);
    }
}

// Decoded pictures held all together, past the decoder's own reuse of its frames, convert to the
// very pictures the reader converts itself, at the same times.
TEST(VideoFrameReader, decodedPicturesConvertToTheFramesTheReaderGives)
{
    struct Case {
        const char* name;
        FixtureMovieSpec spec;
        VideoReaderOptions options;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* name, const std::function<void(FixtureMovieSpec&, VideoReaderOptions&)>& change) {
        Case c{name, {}, {}};
        c.spec.duration = 1.0;
        change(c.spec, c.options);
        cases.push_back(c);
    };
    add("plain", [](FixtureMovieSpec&, VideoReaderOptions&) {});
    add("odd width", [](FixtureMovieSpec& s, VideoReaderOptions&) {
        s.width = 321;
        s.height = 239;
        s.pixelFormat = QStringLiteral("yuv444p");
    });
    add("10-bit", [](FixtureMovieSpec& s, VideoReaderOptions&) { s.pixelFormat = QStringLiteral("yuv420p10le"); });
    add("rotated", [](FixtureMovieSpec& s, VideoReaderOptions&) { s.rotationDegrees = 90; });
    add("untagged full range", [](FixtureMovieSpec& s, VideoReaderOptions&) {
        s.colourTagged = false;
        s.pixelFormat = QStringLiteral("yuvj420p");
    });
    add("variable rate from a start", [](FixtureMovieSpec& s, VideoReaderOptions& o) {
        s.frameTimes = {0.0, 0.05, 0.07, 0.2, 0.21, 0.4, 0.45, 0.6, 0.9, 0.95};
        o.startTime = 0.3;
        o.endTime = 0.93;
    });
    add("scaled sharply", [](FixtureMovieSpec&, VideoReaderOptions& o) {
        o.outputSize = QSize(150, 113);
        o.scaling = ScalingFilter::lanczos;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = fixtureMovie(c.spec);
        ASSERT_FALSE(path.isEmpty());
        auto converting = VideoFrameReader::open(path, c.options);
        VideoReaderOptions decodedOptions = c.options;
        decodedOptions.decodedPictures = true;
        auto decoding = VideoFrameReader::open(path, decodedOptions);
        ASSERT_TRUE(converting) << converting.error().message.toStdString();
        ASSERT_TRUE(decoding) << decoding.error().message.toStdString();
        std::vector<VideoFrame> expected;
        while (auto frame = (*converting)->nextFrame())
            expected.push_back(std::move(*frame));
        std::vector<VideoFrame> decoded;
        while (auto frame = (*decoding)->nextFrame())
            decoded.push_back(std::move(*frame));
        EXPECT_EQ((*decoding)->status(), ReaderStatus::completed);
        ASSERT_GT(expected.size(), 2u);
        ASSERT_EQ(decoded.size(), expected.size());
        PictureConverter converter;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(decoded[i].image.isNull());
            ASSERT_FALSE(decoded[i].decoded.isNull());
            EXPECT_EQ(decoded[i].time, expected[i].time);
            EXPECT_EQ(decoded[i].duration, expected[i].duration);
            EXPECT_EQ(decoded[i].decoded.size(), expected[i].image.size());
            auto image = converter.convert(decoded[i].decoded);
            ASSERT_TRUE(image) << image.error().message.toStdString();
            EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
            EXPECT_TRUE(*image == expected[i].image);
        }
    }
    EXPECT_FALSE(PictureConverter().convert(DecodedPicture()));
}

TEST(VideoFrameReader, scalesAndReportsTheTrack)
{
    FixtureMovieSpec spec;
    spec.duration = 0.2;
    spec.rotationDegrees = 270;
    const QString path = fixtureMovie(spec);
    VideoReaderOptions options;
    options.outputSize = QSize(160, 120);
    auto reader = VideoFrameReader::open(path, options);
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->naturalSize(), QSize(320, 240));
    EXPECT_EQ((*reader)->rotationDegrees(), 270);
    EXPECT_NEAR((*reader)->nominalFrameRate(), 30, 0.01);
    auto frame = (*reader)->nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->image.size(), QSize(160, 120));
    (*reader)->cancel();
    EXPECT_FALSE((*reader)->nextFrame());
    EXPECT_EQ((*reader)->status(), ReaderStatus::cancelled);
}

TEST(VideoFrameReader, audioOnlyFileHasNoVideoTrack)
{
    FixtureMovieSpec spec;
    spec.duration = 0.2;
    spec.video = false;
    spec.audioTracks = {FixtureTone{}};
    VideoReaderOptions options;
    options.videoTrack = 0;
    auto reader = VideoFrameReader::open(fixtureMovie(spec), options);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().message, QStringLiteral("No video track"));
}

TEST(ThumbnailGenerator, frameShownAtTimeRotatedAndFitted)
{
    // 10-bit 4:4:4 video turns and scales like 8-bit 4:2:0.
    for (const char* pixelFormat : {"yuv420p", "yuv444p10le"}) {
        SCOPED_TRACE(pixelFormat);
        FixtureMovieSpec spec;
        spec.duration = 2.0;
        spec.rotationDegrees = 90;
        spec.pixelFormat = QString::fromLatin1(pixelFormat);
        const QString path = fixtureMovie(spec);
        ASSERT_FALSE(path.isEmpty());
        ThumbnailOptions options;
        options.maximumSize = QSize(120, 120);
        auto generator = ThumbnailGenerator::create(path, options);
        for (double time : {1.5, 0.0, 1.99, 0.51}) {
            auto thumbnail = generator->frameAt(time);
            ASSERT_TRUE(thumbnail) << thumbnail.error().message.toStdString();
            // 320 x 240 turned a quarter clockwise is 240 x 320, fitted into 120 x 120.
            EXPECT_EQ(thumbnail->image.size(), QSize(90, 120));
            EXPECT_LE(thumbnail->time, time);
            EXPECT_GT(thumbnail->time, time - 1.0 / 30);
        }
        // Unrotated and full size, the bar code tells which frame it is.
        options.maximumSize = {};
        options.applyRotation = false;
        generator->setOptions(options);
        auto full = generator->frameAt(1.25);
        ASSERT_TRUE(full);
        EXPECT_EQ(full->image.size(), QSize(320, 240));
        EXPECT_EQ(fixtureFrameNumber(full->image), 37);

        // A quarter turn clockwise moves the stored top-left corner (bar code) to the right edge.
        options.applyRotation = true;
        generator->setOptions(options);
        auto rotated = generator->frameAt(1.25);
        ASSERT_TRUE(rotated);
        EXPECT_EQ(rotated->image.size(), QSize(240, 320));
        EXPECT_EQ(rotated->image.pixelColor(236, 2), full->image.pixelColor(2, 3));
    }
}
TEST(ThumbnailGenerator, darkStartIsDarkAndRequestsArriveOnTheMainThread)
{
    FixtureMovieSpec spec;
    spec.duration = 2.0;
    spec.darkUntil = 1.0;
    const QString path = fixtureMovie(spec);
    auto generator = ThumbnailGenerator::create(path, ThumbnailOptions{QSize(400, 400), 0.25, 0.25, true});
    auto dark = generator->frameAt(0.6);
    auto bright = generator->frameAt(1.4);
    ASSERT_TRUE(dark);
    ASSERT_TRUE(bright);
    EXPECT_LT(meanBrightness(dark->image), 0.08);
    EXPECT_GT(meanBrightness(bright->image), 0.3);

    std::optional<Result<Thumbnail>> delivered;
    QObject context;
    generator->requestFrame(1.4, &context, [&](Result<Thumbnail> result) { delivered = std::move(result); });
    ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
    ASSERT_TRUE(*delivered);
    EXPECT_EQ((*delivered)->image.size(), QSize(320, 240));

    auto missing = ThumbnailGenerator::create(QStringLiteral("/nonexistent/movie.mov"));
    EXPECT_FALSE(missing->frameAt(0));
}
