// A constant-rate export shows at each output time the source frame whose time span holds it: never
// a frame well before its time, whether the source holds a frame, skips ticks, runs at half the
// rate or was grabbed a little before or after each tick.

#include "export/ExportMediaSources.h"
#include "export/ExportRender.h"
#include "export/ExportTimeline.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/VideoFrameReader.h"
#include "ExportTestSupport.h"
#include "support/DroppedFrameCases.h"
#include "support/MediaFixtures.h"
#include "support/RandomSeed.h"
#include "support/TempHome.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace kelvara {
namespace {

constexpr double kSync = 1e-3;

// A movie whose n-th frame carries bar code n and is stamped `times[n]`.
QString stampedMovie(const QString& path, const std::vector<double>& times, QSize size)
{
    MovieWriterSettings settings;
    settings.path = path;
    settings.container = MovieContainer::mov;
    settings.codec = VideoCodec::h264;
    settings.width = size.width();
    settings.height = size.height();
    settings.keyFrameInterval = 30;
    settings.expectedFrameRate = 30;
    auto writer = MovieWriter::create(settings);
    if (!writer) {
        ADD_FAILURE() << writer.error().message.toStdString();
        return {};
    }
    for (std::size_t n = 0; n < times.size(); ++n) {
        if (auto st = (*writer)->appendVideoFrame(test::fixtureFrame(size.width(), size.height(), int(n)), times[n]); !st) {
            ADD_FAILURE() << st.error().message.toStdString();
            return {};
        }
    }
    if (auto st = (*writer)->finish(); !st) {
        ADD_FAILURE() << st.error().message.toStdString();
        return {};
    }
    return path;
}

// The index of the last stamp at or before `t`.
int shownAt(const std::vector<double>& times, double t)
{
    const auto after = std::upper_bound(times.begin(), times.end(), t + 1e-6);
    return std::max(0, int(after - times.begin()) - 1);
}

// The 320×180 recording exported at `fps` with the edits, without sound: the fixture number each
// output frame shows (none where it shows none). Empty, with a failure, when the export fails.
std::vector<std::optional<int>> exportedNumbers(const QString& recording, const QString& output, int fps,
                                                std::vector<CutRegion> cuts = {}, std::vector<SpeedSegment> speeds = {})
{
    ExportRenderRequest r;
    r.recordingPath = recording;
    r.outputPath = output;
    r.screenWidth = 320;
    r.screenHeight = 180;
    r.config.frameRate = fps;
    r.config.cutRegions = std::move(cuts);
    r.config.speedSegments = std::move(speeds);
    r.withSound = false;
    ExportRenderOptions options;
    options.renderThreads = 2;
    CancellationToken token;
    const ExportRenderResult result = renderExport(r, token, {}, options);
    if (result.error) {
        ADD_FAILURE() << result.error->message.toStdString();
        return {};
    }
    auto reader = VideoFrameReader::open(output);
    if (!reader) {
        ADD_FAILURE() << reader.error().message.toStdString();
        return {};
    }
    std::vector<std::optional<int>> numbers;
    while (auto frame = (*reader)->nextFrame())
        numbers.push_back(test::fixtureFrameNumber(frame->image));
    return numbers;
}

class ExportFrameChoiceTest : public test::TempHomeTest {};

TEST_F(ExportFrameChoiceTest, aVariableRateScreenShowsEachFrameOnlyFromItsTime)
{
    // 30 frames a second, then one frame held half a second, then two missed capture ticks.
    std::vector<double> times;
    for (int n = 0; n <= 15; ++n)
        times.push_back(n / 30.0);
    for (int n = 31; n <= 45; ++n)
        times.push_back(n / 30.0);
    for (int n = 48; n < 60; ++n)
        times.push_back(n / 30.0);
    const QString recording = stampedMovie(tempHome.path(QStringLiteral("vfr.mov")), times, QSize(320, 180));
    ASSERT_FALSE(recording.isEmpty());

    for (int fps : {30, 60}) {
        SCOPED_TRACE(testing::Message() << fps << " frames a second");
        const auto numbers = exportedNumbers(recording, tempHome.path(QStringLiteral("out-%1.mp4").arg(fps)), fps);
        int n = 0;
        for (const auto& number : numbers) {
            const double t = double(n) / fps;
            SCOPED_TRACE(testing::Message() << "output frame " << n << " at " << t);
            ASSERT_TRUE(number);
            ASSERT_GE(*number, 0);
            ASSERT_LT(*number, int(times.size()));
            EXPECT_LE(times[size_t(*number)], t + kSync) << "a frame shown before its time";
            EXPECT_EQ(*number, shownAt(times, t));
            ++n;
        }
        EXPECT_GE(n, int(std::floor(times.back() * fps)));
    }
}

TEST_F(ExportFrameChoiceTest, grabbedFramesStampedAroundTheirTicksEachShowOnceAtTheirRate)
{
    // Thirty grabs a second, each stamped up to two ticks of 1/600 s before or after its own tick,
    // as a busy machine grabs them. Frame 29 is stamped one tick late, inside the cut below.
    const std::uint32_t seed = test::randomSeed(20261213);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> wander(-2, 2);
    test::FixtureMovieSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.container = QStringLiteral("mov");
    spec.duration = 3.0;
    for (int n = 0; n < 90; ++n)
        spec.frameTimes.push_back((20 * n + (n == 0 ? 0 : n == 29 ? 1 : wander(random))) / 600.0);
    const QString recording = test::fixtureMovie(spec);
    ASSERT_FALSE(recording.isEmpty());

    struct Case {
        const char* name;
        int fps;
        std::vector<CutRegion> cuts;
        std::vector<SpeedSegment> speeds;
        int frames;                            // output frames at least
        std::function<int(int)> shown;         // the source frame output frame n shows
    };
    const double cutStart = 29 / 30.0 + 0.001;
    const std::vector<Case> cases{
        {"the recording's own rate", 30, {}, {}, 89, [](int n) { return n; }},
        {"twice its rate", 60, {}, {}, 178, [](int n) { return n / 2; }},
        {"at twice the speed", 30, {}, {test::speedSegment(0, 3.0, 2.0)}, 44, [](int n) { return 2 * n; }},
        // The frame before the cut ends where the cut begins; the one stamped in the cut is not shown.
        {"around a cut", 30, {{cutStart, cutStart + 1.0}}, {}, 59,
         [](int n) { return n < 29 ? n : n == 29 ? 28 : n + 30; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto numbers = exportedNumbers(
            recording, tempHome.path(QStringLiteral("uneven-%1.mp4").arg(QString::fromLatin1(c.name).replace(' ', '-'))), c.fps,
            c.cuts, c.speeds);
        int n = 0;
        for (const auto& number : numbers) {
            ASSERT_TRUE(number) << "output frame " << n;
            EXPECT_EQ(*number, c.shown(n)) << "output frame " << n;
            ++n;
        }
        EXPECT_GE(n, c.frames);
    }
}

TEST_F(ExportFrameChoiceTest, aCutShowsNoFrameStampedInsideItWhereTheRecordingDroppedFrames)
{
    for (const test::DroppedFrameCase& c : test::droppedFrameCases()) {
        SCOPED_TRACE(c.name);
        const test::FixtureMovieSpec spec = c.movie();
        const QString recording = test::fixtureMovie(spec);
        ASSERT_FALSE(recording.isEmpty());

        ExportRenderRequest r;
        r.recordingPath = recording;
        r.outputPath = tempHome.path(QStringLiteral("dropped-%1.mp4").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        r.screenWidth = 320;
        r.screenHeight = 180;
        r.config.frameRate = 30;
        r.config.cutRegions = {{c.cut.first, c.cut.second}};
        r.withSound = false;
        ExportRenderOptions options;
        options.renderThreads = 2;
        CancellationToken token;
        const ExportRenderResult result = renderExport(r, token, {}, options);
        ASSERT_FALSE(result.error) << result.error->message.toStdString();

        auto reader = VideoFrameReader::open(r.outputPath);
        ASSERT_TRUE(reader);
        int n = 0;
        while (auto frame = (*reader)->nextFrame()) {
            const auto number = test::fixtureFrameNumber(frame->image);
            ASSERT_TRUE(number) << "output frame " << n;
            ASSERT_GE(*number, 0);
            ASSERT_LT(*number, int(spec.frameTimes.size()));
            const double stamped = spec.frameTimes[std::size_t(*number)];
            EXPECT_FALSE(stamped >= c.cut.first && stamped < c.cut.second) << "output frame " << n << " shows frame " << *number
                                                                           << ", stamped " << stamped << " s inside the cut";
            EXPECT_EQ(*number, c.shown(n)) << "output frame " << n;
            ++n;
        }
        EXPECT_GE(n, c.frames);
    }
}

TEST_F(ExportFrameChoiceTest, aThirtyFrameCameraInASixtyFrameExportKeepsStepWithItsTime)
{
    test::FixtureMovieSpec camera;
    camera.width = 160;
    camera.height = 120;
    camera.fps = 30;
    camera.duration = 2.0;
    camera.container = QStringLiteral("mov");
    const QString path = test::fixtureMovie(camera);
    ASSERT_FALSE(path.isEmpty());

    ExportConfig config;
    config.frameRate = 60;
    auto sources = ExportMediaSources::open(config, path, std::nullopt);
    ASSERT_TRUE(sources) << sources.error().message.toStdString();
    for (int n = 0; n < 2 * 60; ++n) {
        const double t = n / 60.0;
        SCOPED_TRACE(testing::Message() << "output frame " << n << " at " << t);
        ExportFrameClock clock{n, t, t, t};
        const ExportFrameMedia media = (*sources)->frameMedia(config, clock, t, QImage());
        const auto number = test::fixtureFrameNumber(media.webcam1.image);
        ASSERT_TRUE(number);
        const double shown = *number / 30.0;
        EXPECT_LE(shown, t + kSync) << "the camera is ahead of its sound";
        EXPECT_LT(t - shown, 1.0 / 30 + kSync);
        EXPECT_EQ(*number, int(std::floor(t * 30 + 1e-6)));
    }
}

TEST_F(ExportFrameChoiceTest, aCameraThatDroppedFramesAtACutsEndShowsNoFrameFromInsideIt)
{
    using Camera = test::DroppedCameraFrames;
    const test::FixtureMovieSpec camera = Camera::movie();
    const QString path = test::fixtureMovie(camera);
    ASSERT_FALSE(path.isEmpty());

    ExportConfig config;
    config.frameRate = 30;
    config.webcamStartOffset = Camera::offset;
    config.cutRegions = {{Camera::cut.first, Camera::cut.second}};
    // As the export reads it: the camera beside the recording's timeline.
    const ExportTimeline timeline(Camera::recordingSeconds, config);
    ASSERT_EQ(timeline.frameCount(), Camera::outputFrames);
    auto sources = ExportMediaSources::open(config, path, std::nullopt, timeline.cuts());
    ASSERT_TRUE(sources) << sources.error().message.toStdString();
    for (int n = 0; n < timeline.frameCount(); ++n) {
        const ExportFrameClock clock = timeline.clock(n);
        SCOPED_TRACE(testing::Message() << "output frame " << n << " at " << clock.t);
        const ExportFrameMedia media = (*sources)->frameMedia(config, clock, clock.t, QImage());
        const auto number = test::fixtureFrameNumber(media.webcam1.image);
        ASSERT_TRUE(number);
        ASSERT_GE(*number, 0);
        ASSERT_LT(*number, int(camera.frameTimes.size()));
        const double stamped = camera.frameTimes[std::size_t(*number)];
        EXPECT_FALSE(Camera::insideCut(stamped)) << "frame " << *number << ", stamped " << stamped << " s, lies under the cut";
        EXPECT_EQ(*number, Camera::shown(n));
    }
}

} // namespace
} // namespace kelvara
