#include "export/ExportRender.h"

#include "export/ExportFrameBuilder.h"
#include "export/ExportRenderSetup.h"
#include "export/ExportTimeline.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/TemporaryFolder.h"
#include "render/FrameRenderer.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include "ExportMovies.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <condition_variable>
#include <mutex>

namespace kelvara {
namespace {

using test::folderEntries;

class ExportRenderTest : public test::TempHomeTest {
protected:
    QString outputFolder() const
    {
        const QString folder = tempHome.path(QStringLiteral("exports"));
        QDir().mkpath(folder);
        return folder;
    }
    QString fixtureFolder() const
    {
        const QString folder = tempHome.path(QStringLiteral("fixtures"));
        QDir().mkpath(folder);
        return folder;
    }

    ExportRenderRequest request(const QString& recording, const QString& name = QStringLiteral("out.mp4")) const
    {
        ExportRenderRequest r;
        r.recordingPath = recording;
        r.outputPath = QDir(outputFolder()).filePath(name);
        r.screenWidth = 320;
        r.screenHeight = 180;
        r.config.frameRate = 30;
        r.config.systemAudioTrackIndex = 0;
        return r;
    }

    static ExportRenderOptions options()
    {
        ExportRenderOptions o;
        o.renderThreads = 2;
        return o;
    }
};

TEST_F(ExportRenderTest, movieHasTheEditedLengthAndShowsTheSourceFrameOfEveryOutputTime)
{
    test::FixtureMovieSpec spec = test::smallScreen(2.0);
    const QString recording = test::fixtureMovie(spec);
    ASSERT_FALSE(recording.isEmpty());
    ExportRenderRequest r = request(recording);
    r.config.cutRegions = {{0.5, 1.0}};
    r.config.speedSegments = {test::speedSegment(1.0, 1.6, 2.0)};
    CancellationToken token;
    std::vector<double> reports;
    const ExportRenderResult result = renderExport(r, token, [&](double v) { reports.push_back(v); }, options());
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    ASSERT_TRUE(result.path);
    EXPECT_EQ(*result.path, r.outputPath);

    const ExportTimeline timeline(2.0, r.config);
    auto info = MovieAsset::probe(r.outputPath);
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->duration);
    EXPECT_NEAR(*info->duration, 1.2, 1.0 / 30);
    EXPECT_TRUE(info->audioTracks().empty()); // the fixture is silent

    auto reader = VideoFrameReader::open(r.outputPath);
    ASSERT_TRUE(reader);
    std::int64_t n = 0;
    while (auto frame = (*reader)->nextFrame()) {
        SCOPED_TRACE(n);
        EXPECT_NEAR(frame->time, n / 30.0, 1e-3);
        // The last source frame at or before the output frame's source time.
        const int expected = static_cast<int>(std::floor(timeline.clock(n).t * 30 + 1e-6));
        EXPECT_EQ(test::fixtureFrameNumber(frame->image), expected);
        ++n;
    }
    EXPECT_EQ(n, timeline.frameCount());

    ASSERT_FALSE(reports.empty());
    EXPECT_DOUBLE_EQ(reports.front(), 0.0);
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i], reports[i - 1]);
    EXPECT_LE(reports.back(), 0.99);
    EXPECT_EQ(folderEntries(outputFolder()), QStringList{QStringLiteral("out.mp4")});
}

TEST_F(ExportRenderTest, flashesAndTheirSoundStayTogetherThroughCutsAndSpeedChanges)
{
    // Flashes at source 0.4, 1.1, 1.4 and 2.2 s; the cut 0.6–1.0 and the 2× stretch 1.2–1.8 put
    // them at output 0.4, 0.7, 0.9 and 1.5 s.
    test::FlashMovieSpec spec;
    spec.flashes = {0.4, 1.1, 1.4, 2.2};
    spec.flashFrames = 4;
    const QString recording = test::flashMovie(fixtureFolder(), spec);
    ASSERT_FALSE(recording.isEmpty());
    ExportRenderRequest r = request(recording);
    r.config.cutRegions = {{0.6, 1.0}};
    r.config.speedSegments = {test::speedSegment(1.2, 1.8, 2.0)};
    CancellationToken token;
    const ExportRenderResult result = renderExport(r, token, {}, options());
    ASSERT_FALSE(result.error) << result.error->message.toStdString();

    const std::vector<double> expected = {0.4, 0.7, 0.9, 1.5};
    const auto flashes = test::flashOnsets(r.outputPath);
    const auto bursts = test::burstOnsets(r.outputPath);
    ASSERT_EQ(flashes.size(), expected.size());
    ASSERT_EQ(bursts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(flashes[i], expected[i], 1e-3);
        EXPECT_NEAR(bursts[i], expected[i], 0.02);
        EXPECT_NEAR(bursts[i], flashes[i], 0.02);
    }
    auto info = MovieAsset::probe(r.outputPath);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->audioTracks().size(), 1u);
    EXPECT_EQ(info->audioTracks().front().codec, QStringLiteral("aac"));
    EXPECT_EQ(info->audioTracks().front().sampleRate, 48000);
    EXPECT_NEAR(*info->duration, 0.6 + 0.2 + 0.3 + 1.2, 1.0 / 30);
}

TEST_F(ExportRenderTest, aProjectWithEveryLayerAndEverySoundExports)
{
    test::FixtureMovieSpec screenSpec = test::smallScreen(2.0);
    screenSpec.audioTracks = {test::FixtureTone{440}};
    test::FixtureMovieSpec cameraSpec;
    cameraSpec.width = 160;
    cameraSpec.height = 120;
    cameraSpec.duration = 2.0;
    cameraSpec.audioTracks = {test::FixtureTone{660}};
    test::FixtureMovieSpec clipSpec;
    clipSpec.video = false;
    clipSpec.duration = 1.0;
    clipSpec.audioTracks = {test::FixtureTone{990}};
    ExportRenderRequest r = request(test::fixtureMovie(screenSpec));
    r.webcamPath = test::fixtureMovie(cameraSpec);
    cameraSpec.fps = 25;
    r.webcam2Path = test::fixtureMovie(cameraSpec);
    ExportConfig& c = r.config;
    c.padding = 0.1;
    c.background = BackgroundStyle::blue;
    c.cornerRadius = 12;
    c.cutRegions = {{0.2, 0.4}};
    c.speedSegments = {test::speedSegment(1.0, 1.4, 2.0)};
    CameraRegion tilt;
    tilt.startTime = 0.6;
    tilt.camInTime = 0.9;
    tilt.camOutTime = 1.3;
    tilt.endTime = 1.6;
    tilt.transform.rotationY = 0.3;
    c.cameraRegions = {tilt};
    c.webcamBorderBeamEnabled = true;
    CameraExportConfig second;
    second.position = QStringLiteral("Top Right");
    second.size = 0.2;
    second.roundness = 1;
    second.aspect = QStringLiteral("1:1");
    second.opacity = 1;
    second.startOffset = 0.3;
    c.camera2 = second;
    ExportOverlayItem text;
    text.type = QStringLiteral("Text");
    text.startTime = 0.1;
    text.duration = 1.2;
    text.text = QStringLiteral("Kelvara");
    ExportOverlayItem blur;
    blur.type = QStringLiteral("Blur");
    blur.startTime = 0;
    blur.duration = 1.0;
    c.overlayItems = {text, blur};
    ExportAudioTrack added;
    added.url = QUrl::fromLocalFile(test::fixtureMovie(clipSpec));
    added.startTime = 0.5;
    added.volume = 0.5;
    added.fadeIn = 0.2;
    c.additionalAudioTracks = {added};
    r.regions = {ZoomRegion{0.3, 0.5, 1.2, 1.5, 2.0, 0.4, 0.4}};
    for (int i = 0; i < 40; ++i)
        r.cursorEvents.push_back(CursorEvent{i * 0.05, 100.0 + i * 3, 90.0, i % 10 == 0, CursorType::arrow, false});

    CancellationToken token;
    const ExportRenderResult result = renderExport(r, token, {}, options());
    ASSERT_FALSE(result.error) << result.error->message.toStdString();
    auto info = MovieAsset::probe(r.outputPath);
    ASSERT_TRUE(info);
    EXPECT_NEAR(*info->duration, 0.2 + 0.6 + 0.2 + 0.6, 1.0 / 30);
    ASSERT_EQ(info->audioTracks().size(), 1u);
    auto reader = VideoFrameReader::open(r.outputPath);
    ASSERT_TRUE(reader);
    const auto first = (*reader)->nextFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image.size(), QSize(320, 180));
    // The padding shows the background, not the recording's grey.
    const QColor corner = first->image.pixelColor(2, 2);
    EXPECT_GT(corner.blue(), corner.red() + 30);
}

// Holds the reading stage at `frame` until the render stops it.
void holdAt(std::int64_t frame, std::int64_t at, std::stop_token stop)
{
    if (frame != at)
        return;
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
}

TEST_F(ExportRenderTest, aRenderThatWritesNothingForTheLimitStopsWithTheStallMessage)
{
    test::FixtureMovieSpec spec = test::smallScreen();
    const QString recording = test::fixtureMovie(spec);
    ExportRenderRequest r = request(recording);
    ExportRenderOptions o = options();
    o.stallLimit = 0.3;
    o.beforeFrame = [](std::int64_t frame, std::stop_token stop) { holdAt(frame, 5, stop); };
    // The sound-effect track is the export's own temporary file: it goes with the export.
    ExportAudioTrack click;
    click.startTime = 0.2;
    r.config.sfxEvents = {click};
    QString effects;
    r.soundEffects = [&](const std::vector<ExportAudioTrack>&, double duration, const QString& path) {
        effects = path;
        auto writer = AudioFileWriter::create(path, 48000, 2);
        const std::vector<float> silence(static_cast<std::size_t>(duration * 48000) * 2, 0.0f);
        return writer && (*writer)->write(silence.data(), static_cast<std::int64_t>(silence.size() / 2)) &&
               (*writer)->finish();
    };
    CancellationToken token;
    const ExportRenderResult result = renderExport(r, token, {}, o);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->message, exportStalledMessage(0.3));
    EXPECT_FALSE(effects.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(effects));
    EXPECT_FALSE(result.path);
    EXPECT_TRUE(folderEntries(outputFolder()).isEmpty());
    EXPECT_EQ(exportStalledMessage(),
              QStringLiteral("Export stalled — no frames or audio written for 300s. The source file may be damaged or a "
                             "clip may be unreadable."));
}

TEST_F(ExportRenderTest, aFullDiskFailsTheExportAndLeavesTheOlderFileOfThatName)
{
    test::FixtureMovieSpec spec = test::smallScreen(2.0);
    const QString recording = test::fixtureMovie(spec);
    ExportRenderRequest r = request(recording);
    r.config.compression = ExportCompression::studio;
    QFile older(r.outputPath);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("an older export");
    older.close();

    // Files of this process may not grow past 4 KiB while the export runs: a full disk.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    CancellationToken token;
    const ExportRenderResult result = renderExport(r, token, {}, options());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(result.error);
    EXPECT_FALSE(result.error->message.isEmpty());
    EXPECT_FALSE(result.path);
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), QByteArray("an older export"));
    EXPECT_EQ(folderEntries(outputFolder()), QStringList{QStringLiteral("out.mp4")});
}

TEST_F(ExportRenderTest, aScreenMovieCutOffPartWayFailsAndLeavesNoFile)
{
    test::FixtureMovieSpec spec = test::smallScreen(2.0);
    spec.indexAtFront = true;
    const QString whole = test::fixtureMovie(spec);
    const QString partial = QDir(fixtureFolder()).filePath(QStringLiteral("partial.mp4"));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QFile out(partial);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(in.read(in.size() * 2 / 3));
    out.close();

    ExportRenderRequest r = request(partial);
    CancellationToken token;
    const ExportRenderResult result = renderExport(r, token, {}, options());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, ErrorKind::cutOff);
    EXPECT_TRUE(folderEntries(outputFolder()).isEmpty());
}

TEST_F(ExportRenderTest, cancellingBeforeTheFirstFrameWritesNothing)
{
    test::FixtureMovieSpec spec = test::smallScreen();
    CancellationToken token;
    token.cancel();
    std::vector<double> reports;
    const ExportRenderResult result =
        renderExport(request(test::fixtureMovie(spec)), token, [&](double v) { reports.push_back(v); }, options());
    EXPECT_TRUE(result.wasCancelled());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(folderEntries(outputFolder()).isEmpty());
}

// A render into a frame sink with a step draws every step-th frame of the full render, pixel for
// pixel, at its time, with a zoom and a moving pointer that carry state from frame to frame.
TEST_F(ExportRenderTest, aSteppedRenderIntoASinkShowsEveryStepthFrameOfTheFullRender)
{
    test::FixtureMovieSpec spec = test::smallScreen(1.5);
    const QString recording = test::fixtureMovie(spec);
    ASSERT_FALSE(recording.isEmpty());
    const auto sunk = [&](int step) {
        ExportRenderRequest r = request(recording);
        r.withSound = false;
        r.regions = {test::zoomRegion(0.2, 0.5, 0.9, 1.2, 2.0, 0.3, 0.6)};
        r.cursorEvents = {CursorEvent{0.0, 40, 40, false, CursorType::arrow, false},
                          CursorEvent{1.4, 280, 150, false, CursorType::arrow, false}};
        r.config.cursorSmoothing = true;
        r.frameStep = step;
        std::vector<std::pair<double, QImage>> frames;
        ExportFrameSink sink;
        sink.prepare = [](const QImage& canvas) -> Result<SinkFrame> { return SinkFrame{canvas.copy(), {}}; };
        sink.take = [&](SinkFrame frame, double time) -> Status {
            frames.emplace_back(time, std::move(frame.image));
            return ok();
        };
        r.frameSink = std::move(sink);
        CancellationToken token;
        const ExportRenderResult result = renderExport(r, token, {}, options());
        EXPECT_FALSE(result.error) << result.error->message.toStdString();
        return frames;
    };
    const auto every = sunk(1);
    const auto third = sunk(3);
    ASSERT_EQ(every.size(), 45u);
    ASSERT_EQ(third.size(), 15u);
    for (std::size_t k = 0; k < third.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(third[k].first, 3.0 * k / 30, 1e-9);
        EXPECT_EQ(third[k].second, every[3 * k].second);
    }
    // Nothing is written at the output path when the frames go to a sink.
    EXPECT_TRUE(folderEntries(outputFolder()).isEmpty());
}

// The screen's frames wait as decoded and are converted on the drawing threads: an export draws
// the very canvases that the frames the reader converts itself make, drawn from the same
// descriptions, for an odd width, a 10-bit and a rotated screen.
TEST_F(ExportRenderTest, screenFramesConvertedWhereTheyAreDrawnMakeTheCanvasesOfTheReadersOwn)
{
    struct Case {
        const char* name;
        int width;
        int height;
        const char* pixelFormat;
        int rotation;
    };
    for (const Case c : {Case{"odd width", 321, 181, "yuv444p", 0}, Case{"10-bit", 320, 180, "yuv420p10le", 0},
                         Case{"rotated", 320, 180, "yuv420p", 90}}) {
        SCOPED_TRACE(c.name);
        test::FixtureMovieSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.pixelFormat = QString::fromUtf8(c.pixelFormat);
        spec.rotationDegrees = c.rotation;
        spec.duration = 0.5;
        const QString recording = test::fixtureMovie(spec);
        ASSERT_FALSE(recording.isEmpty());
        ExportRenderRequest r = request(recording);
        r.withSound = false;
        r.screenWidth = c.width;
        r.screenHeight = c.height;
        r.config.padding = 0.1;
        r.config.cornerRadius = 10;
        std::vector<QImage> exported;
        ExportFrameSink sink;
        sink.prepare = [](const QImage& canvas) -> Result<SinkFrame> { return SinkFrame{canvas.copy(), {}}; };
        sink.take = [&](SinkFrame frame, double) -> Status {
            exported.push_back(std::move(frame.image));
            return ok();
        };
        r.frameSink = std::move(sink);
        CancellationToken token;
        const ExportRenderResult result = renderExport(r, token, {}, options());
        ASSERT_FALSE(result.error) << result.error->message.toStdString();
        ASSERT_EQ(exported.size(), 15u);

        const QSizeF size(c.width, c.height);
        const ExportRenderSetup setup =
            makeExportRenderSetup(r.config, size, c.width, c.height, QUrl::fromLocalFile(recording));
        ExportFrameBuilder builder(r.config, setup, {}, {}, std::nullopt);
        const ExportTimeline timeline(spec.duration, r.config);
        auto reader = VideoFrameReader::open(recording);
        ASSERT_TRUE(reader);
        FrameRenderer renderer;
        std::size_t n = 0;
        for (; auto frame = (*reader)->nextFrame(); ++n) {
            SCOPED_TRACE(n);
            ASSERT_LT(n, exported.size());
            ExportFrameMedia media;
            media.screen = frame->image;
            EXPECT_TRUE(renderer.render(builder.build(timeline.clock(std::int64_t(n)), media), setup.canvas) ==
                        exported[n]);
        }
        EXPECT_EQ(n, exported.size());
    }
}

} // namespace
} // namespace kelvara
