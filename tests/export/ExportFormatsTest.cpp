#include "export/ExportRender.h"
#include "export/GifConversion.h"
#include "export/GifSizeEstimate.h"

#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/TemporaryFolder.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include "ExportMovies.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelvara {
namespace {

using test::folderEntries;

// A movie turned into a GIF: its rate, size and length, and what the GIF must hold.
struct GifCase {
    int fps;
    int width;
    int height;
    double duration;
    int pictures;
    QSize size;
    int delay; // hundredths, every picture; 0: not checked
};

QString gifCaseMovie(const GifCase& c, const QString& container)
{
    test::FixtureMovieSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.fps = c.fps;
    spec.duration = c.duration;
    spec.container = container;
    return test::fixtureMovie(spec);
}

// A GIF's blocks, checked for its size, an endless loop and its number of pictures.
std::optional<test::GifTiming> loopingGif(const QString& gif, QSize size, int pictures)
{
    auto timing = test::gifTiming(gif);
    if (timing) {
        EXPECT_EQ(timing->size, size);
        EXPECT_EQ(timing->loopCount, 0);
        EXPECT_EQ(timing->pictures, pictures);
    }
    return timing;
}

class ExportFormatsTest : public test::TempHomeTest {
protected:
    QString folder() const
    {
        const QString f = tempHome.path(QStringLiteral("exports"));
        QDir().mkpath(f);
        return f;
    }
};

TEST_F(ExportFormatsTest, moviesCarryTheirCodecContainerAndTheColourTheyWereDrawnIn)
{
    if (!test::hasFfprobe())
        GTEST_SKIP() << "ffprobe is not installed (scripts/install-deps.sh installs it)";
    test::FixtureMovieSpec spec = test::smallScreen(1.0);
    spec.audioTracks = {test::FixtureTone{440}};
    const QString recording = test::fixtureMovie(spec);
    ASSERT_FALSE(recording.isEmpty());
    struct Case {
        ExportFormat format;
        ExportCompression compression;
        const char* codec;
        const char* container;
    };
    const Case cases[] = {
        {ExportFormat::mp4, ExportCompression::socialMedia, "h264", "mp4"},
        {ExportFormat::mov, ExportCompression::studio, "hevc", "mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        ExportRenderRequest r;
        r.recordingPath = recording;
        r.outputPath = QDir(folder()).filePath(QStringLiteral("out.") + QString::fromUtf8(c.container));
        r.config.format = c.format;
        r.config.compression = c.compression;
        r.config.frameRate = 30;
        r.config.padding = 0.1;
        r.config.background = BackgroundStyle::blue;
        CancellationToken token;
        ExportRenderOptions options;
        options.renderThreads = 2;
        const ExportRenderResult result = renderExport(r, token, {}, options);
        ASSERT_FALSE(result.error) << result.error->message.toStdString();
        const QJsonObject probe = test::ffprobe(r.outputPath);
        const QJsonArray streams = probe[QStringLiteral("streams")].toArray();
        ASSERT_EQ(streams.size(), 2);
        const QJsonObject video = streams[0].toObject();
        EXPECT_EQ(video[QStringLiteral("codec_name")].toString(), QString::fromUtf8(c.codec));
        EXPECT_EQ(video[QStringLiteral("color_primaries")].toString(), QStringLiteral("bt709"));
        EXPECT_EQ(video[QStringLiteral("color_transfer")].toString(), QStringLiteral("bt709"));
        EXPECT_EQ(video[QStringLiteral("color_space")].toString(), QStringLiteral("bt709"));
        EXPECT_EQ(video[QStringLiteral("width")].toInt(), 320);
        const QJsonObject audio = streams[1].toObject();
        EXPECT_EQ(audio[QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
        EXPECT_EQ(audio[QStringLiteral("sample_rate")].toString(), QStringLiteral("48000"));
        EXPECT_EQ(audio[QStringLiteral("channels")].toInt(), 2);
        EXPECT_TRUE(probe[QStringLiteral("format")].toObject()[QStringLiteral("format_name")].toString().contains(
            QString::fromUtf8(c.container)));
    }
}

TEST(ExportWriterSettings, codecRateKeyFramesColourAndRotation)
{
    struct Case {
        const char* name;
        ExportFormat format;
        ExportCompression compression;
        QSize canvas;
        int frameRate;
        AspectRatio aspect;
        double padding;
        VideoCodec codec;
        std::int64_t bitRate;
        int rotation;
    };
    const Case cases[] = {
        {"HEVC at studio", ExportFormat::mov, ExportCompression::studio, {1280, 720}, 30, AspectRatio::original, 0,
         VideoCodec::hevc, 1280LL * 720 * 3 * 2, 90},
        {"H.264 at the lowest rate, truncated", ExportFormat::mp4, ExportCompression::webLow, {608, 1080}, 60,
         AspectRatio::vertical, 0, VideoCodec::h264, 608LL * 1080 * 5 / 4, 0},
        {"padding drops the rotation", ExportFormat::mp4, ExportCompression::web, {1920, 1080}, 24,
         AspectRatio::original, 0.05, VideoCodec::h264, 1920LL * 1080 * 5 / 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportConfig config;
        config.format = c.format;
        config.compression = c.compression;
        config.frameRate = c.frameRate;
        config.aspectRatio = c.aspect;
        config.padding = c.padding;
        const MovieWriterSettings s = exportWriterSettings(config, c.canvas, 90, QStringLiteral("/x"), true);
        EXPECT_EQ(s.codec, c.codec);
        EXPECT_EQ(s.container, c.codec == VideoCodec::hevc ? MovieContainer::mov : MovieContainer::mp4);
        EXPECT_EQ(s.averageBitRate, c.bitRate);
        EXPECT_EQ(s.keyFrameInterval, c.frameRate);
        EXPECT_EQ(s.expectedFrameRate, c.frameRate);
        EXPECT_EQ(s.rotationDegrees, c.rotation);
        EXPECT_EQ(s.colourPrimaries, ColourPrimaries::bt709);
        ASSERT_EQ(s.audioTracks.size(), 1u);
        EXPECT_EQ(s.audioTracks[0].encoding, AudioEncoding::aac);
        EXPECT_EQ(s.audioTracks[0].sampleRate, 48000);
        EXPECT_EQ(s.audioTracks[0].channelCount, 2);
        EXPECT_EQ(s.audioTracks[0].bitRate, 128000);
    }
    EXPECT_TRUE(exportWriterSettings(ExportConfig{}, {320, 180}, 0, QStringLiteral("/x"), false).audioTracks.empty());
}

TEST(GifFrames, sizeAndSelectionFollowTheCapAndTheMoviesRate)
{
    struct SizeCase {
        QSize source;
        GIFSize cap;
        QSize expected;
    };
    const SizeCase sizes[] = {
        {{1920, 1080}, GIFSize::standard, {640, 360}}, {{1920, 1080}, GIFSize::hd, {960, 540}},
        {{1366, 768}, GIFSize::standard, {640, 359}},  {{1080, 1920}, GIFSize::standard, {640, 1137}},
        {{600, 400}, GIFSize::standard, {600, 400}},
    };
    for (const SizeCase& c : sizes)
        EXPECT_EQ(gifOutputSize(c.source, c.cap), c.expected) << c.source.width() << "x" << c.source.height();
    struct RateCase {
        double rate;
        int step;
        double delay;
    };
    const RateCase rates[] = {{60, 6, 0.1}, {24, 2, 1.0 / 12}, {25, 3, 0.12}, {15, 2, 2.0 / 15}, {4, 1, 0.25}, {0, 3, 0.1}};
    for (const RateCase& c : rates) {
        SCOPED_TRACE(c.rate);
        const GifFrameSelection s = gifFrameSelection(c.rate);
        EXPECT_EQ(s.frameStep, c.step);
        EXPECT_NEAR(s.frameDelay, c.delay, 1e-12);
    }
}

TEST_F(ExportFormatsTest, gifLoopsKeepsTheMoviesSpeedAndItsWidthCap)
{
    using Case = GifCase;
    // 30 fps: every third frame, 0.1 s each; 24 fps: every second frame, 1/12 s each, which the
    // hundredths of the format can only hold by alternating 8 and 9.
    const Case cases[] = {
        {30, 800, 450, 1.0, 10, {640, 360}, 0},
        {24, 320, 240, 1.5, 18, {320, 240}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        const QString movie = gifCaseMovie(c, QStringLiteral("mov"));
        ASSERT_FALSE(movie.isEmpty());
        const QString gif = QDir(folder()).filePath(QStringLiteral("out-%1.gif").arg(c.fps));
        ExportConfig config;
        config.gifSize = GIFSize::standard;
        CancellationToken token;
        std::vector<double> reports;
        const ExportRenderResult result = convertToGif(movie, gif, config, token, [&](double v) { reports.push_back(v); });
        ASSERT_FALSE(result.error) << result.error->message.toStdString();
        ASSERT_EQ(result.path, std::optional<QString>(gif));

        const auto timing = loopingGif(gif, c.size, c.pictures);
        ASSERT_TRUE(timing);
        ASSERT_EQ(static_cast<int>(timing->delays.size()), c.pictures);
        const int total = std::accumulate(timing->delays.begin(), timing->delays.end(), 0);
        EXPECT_NEAR(total, c.duration * 100, 1.0);
        const double delay = 100.0 * std::lround(c.fps / 10.0) / c.fps;
        for (int d : timing->delays)
            EXPECT_TRUE(d == std::floor(delay) || d == std::ceil(delay)) << d;

        // The frames are the movie's: the bar code of the n-th picture is the n × step-th frame.
        auto reader = VideoFrameReader::open(gif);
        ASSERT_TRUE(reader);
        if (c.size.width() == c.width) {
            const auto first = (*reader)->nextFrame();
            ASSERT_TRUE(first);
            EXPECT_EQ(test::fixtureFrameNumber(first->image), 0);
            const auto second = (*reader)->nextFrame();
            ASSERT_TRUE(second);
            EXPECT_EQ(test::fixtureFrameNumber(second->image), std::lround(c.fps / 10.0));
        }
        ASSERT_FALSE(reports.empty());
        EXPECT_LE(*std::max_element(reports.begin(), reports.end()), 0.99);
    }
    EXPECT_EQ(folderEntries(folder()).size(), 2);
}

// A GIF export draws only the frames the GIF shows: the same pictures, size and delays as the
// conversion of a movie rendered at the export's rate, and nothing left in the temporary folder.
TEST_F(ExportFormatsTest, gifExportDrawsTheFramesTheGifShowsAtTheirDelay)
{
    using Case = GifCase;
    const Case cases[] = {
        {30, 800, 450, 1.0, 10, {640, 360}, 10},
        {25, 320, 240, 1.2, 10, {320, 240}, 12}, // 2.5 rounds up: every third frame
        {60, 320, 240, 0.5, 5, {320, 240}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        const QString movie = gifCaseMovie(c, QStringLiteral("mp4"));
        ASSERT_FALSE(movie.isEmpty());
        ExportInputs inputs;
        inputs.recordingPath = movie;
        inputs.screenWidth = c.width;
        inputs.screenHeight = c.height;
        inputs.config.format = ExportFormat::gif;
        inputs.config.gifSize = GIFSize::standard;
        inputs.config.frameRate = c.fps;
        const QString gif = QDir(folder()).filePath(QStringLiteral("export-%1.gif").arg(c.fps));
        CancellationToken token;
        std::vector<double> reports;
        ExportRenderOptions options;
        options.renderThreads = 2;
        const ExportRenderResult result = exportGif(inputs, gif, token, [&](double v) { reports.push_back(v); }, options);
        ASSERT_FALSE(result.error) << result.error->message.toStdString();
        ASSERT_EQ(result.path, std::optional<QString>(gif));

        const auto timing = loopingGif(gif, c.size, c.pictures);
        ASSERT_TRUE(timing);
        EXPECT_EQ(timing->delays, std::vector<int>(std::size_t(c.pictures), c.delay));
        if (c.size.width() == c.width) {
            auto reader = VideoFrameReader::open(gif);
            ASSERT_TRUE(reader);
            const int step = gifFrameSelection(c.fps).frameStep;
            for (int k = 0; k < c.pictures; ++k) {
                const auto picture = (*reader)->nextFrame();
                ASSERT_TRUE(picture);
                EXPECT_EQ(test::fixtureFrameNumber(picture->image), k * step) << k;
            }
        }
        ASSERT_FALSE(reports.empty());
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_GT(reports.back(), 0.75);
        EXPECT_LT(reports.back(), 1.0);
    }
    EXPECT_EQ(folderEntries(folder()).size(), std::size(cases));
    const auto temporary = privateTemporaryDirectory();
    ASSERT_TRUE(temporary);
    EXPECT_TRUE(folderEntries(*temporary).filter(QStringLiteral("kelvara-gif-intermediate-")).isEmpty());
}

TEST_F(ExportFormatsTest, sampledRenderDrawsOnlyTheStepsFramesInsideItsRanges)
{
    const QString movie = gifCaseMovie({30, 320, 240, 2.0, 0, {}, 0}, QStringLiteral("mp4"));
    ASSERT_FALSE(movie.isEmpty());
    ExportRenderRequest request;
    request.recordingPath = movie;
    request.screenWidth = 320;
    request.screenHeight = 240;
    request.config.frameRate = 30;
    request.frameStep = 3;
    request.drawnRanges = {{8, 21}, {44, 46}, {58, 70}};
    std::vector<int> shown;
    std::vector<double> times;
    ExportFrameSink sink;
    sink.prepare = [](const QImage& canvas) { return Result<SinkFrame>(SinkFrame{canvas.copy(), {}}); };
    sink.take = [&](SinkFrame frame, double time) {
        shown.push_back(test::fixtureFrameNumber(frame.image).value_or(-1));
        times.push_back(time);
        return ok();
    };
    request.frameSink = std::move(sink);
    CancellationToken token;
    ExportRenderOptions options;
    options.renderThreads = 2;
    const ExportRenderResult result = renderExport(request, token, {}, options);
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    // The step's frames only: 9 to 18, then 45; none in [58, 60) as the movie ends at 60.
    EXPECT_EQ(shown, (std::vector<int>{9, 12, 15, 18, 45}));
    EXPECT_EQ(times, (std::vector<double>{0.3, 0.4, 0.5, 0.6, 1.5}));
}

TEST_F(ExportFormatsTest, gifEstimateOfAShortExportIsTheSizeWrittenAndACancelledOneSaysSo)
{
    const QString movie = gifCaseMovie({30, 800, 450, 3.0, 0, {}, 0}, QStringLiteral("mp4"));
    ASSERT_FALSE(movie.isEmpty());
    ExportInputs inputs;
    inputs.recordingPath = movie;
    inputs.screenWidth = 800;
    inputs.screenHeight = 450;
    inputs.config.format = ExportFormat::gif;
    inputs.config.gifSize = GIFSize::standard;
    inputs.config.frameRate = 30;
    ExportRenderOptions options;
    options.renderThreads = 2;
    CancellationToken token;
    // Thirty frames are all drawn: the estimate is the GIF itself.
    const auto estimate = estimateGifBytes(inputs, token, options);
    ASSERT_TRUE(estimate) << estimate.error().message.toStdString();
    const QString gif = QDir(folder()).filePath(QStringLiteral("short.gif"));
    const ExportRenderResult written = exportGif(inputs, gif, token, {}, options);
    ASSERT_FALSE(written.error) << written.error->message.toStdString();
    EXPECT_EQ(*estimate, QFileInfo(gif).size());
    const auto temporary = privateTemporaryDirectory();
    ASSERT_TRUE(temporary);
    EXPECT_TRUE(folderEntries(*temporary).filter(QStringLiteral("kelvara-gif-estimate-")).isEmpty());

    CancellationToken cancelled;
    cancelled.cancel();
    const auto none = estimateGifBytes(inputs, cancelled, options);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ErrorKind::cancelled);
}

TEST_F(ExportFormatsTest, gifOfAMovieWithoutPicturesFailsAndLeavesNothing)
{
    test::FixtureMovieSpec soundOnly;
    soundOnly.video = false;
    soundOnly.audioTracks = {test::FixtureTone{}};
    const QString movie = test::fixtureMovie(soundOnly);
    CancellationToken token;
    const ExportRenderResult result =
        convertToGif(movie, QDir(folder()).filePath(QStringLiteral("x.gif")), ExportConfig{}, token, {});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, QStringLiteral("No video track"));
    EXPECT_TRUE(folderEntries(folder()).isEmpty());
}

} // namespace
} // namespace kelvara
