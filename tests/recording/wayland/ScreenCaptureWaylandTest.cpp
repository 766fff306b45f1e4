#include "recording/ScreenCaptureService.h"

#include "CaptureCalls.h"
#include "platform/capture/DisplaySession.h"
#include "platform/capture/PortalScreenGrabber.h"
#include "platform/capture/ScreenCastPortal.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/UserDefaults.h"
#include "support/CompositorSteps.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "wayland/WaylandSession.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <set>

#include <csignal>

namespace kelvara {
namespace {

// The output of the headless session; the animation window fills it (the compositor tiles it).
const QSize kOutput(1280, 720);
// The animation draws its step number as 16 bars across the band, green for 1 and blue for 0.
constexpr int kBandTop = 320;
constexpr int kBandHeight = 80;
constexpr int kBarWidth = 80;
// Every frame of the animation is a step, at half the recording's rate: each step is on screen for
// two ticks of the recording, so a step missing from the movie is a lost picture.
constexpr int kSteps = 30;
constexpr int kRate = 60;

class Animation final : public QRasterWindow {
public:
    Animation()
    {
        setFlag(Qt::FramelessWindowHint);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_step;
            update();
        });
        m_timer.start(1000 / kSteps);
    }
    int step() const { return m_step; }
    // The steps that reached the screen, each once.
    const std::set<int>& paintedSteps() const { return m_paintedSteps; }
    std::int64_t painted() const { return m_painted; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(40, 40, 40));
        for (int bit = 0; bit < 16; ++bit)
            painter.fillRect(bit * kBarWidth, kBandTop, kBarWidth, kBandHeight, (m_step >> bit) & 1 ? QColor(0, 255, 0) : QColor(0, 0, 255));
        ++m_painted;
        m_paintedSteps.insert(m_step);
    }

private:
    QTimer m_timer;
    int m_step = 0;
    std::int64_t m_painted = 0;
    std::set<int> m_paintedSteps;
};

// The step numbers of a movie's pictures, in order; -1 for a picture whose band is not readable.
// `origin`: where the movie's top left lies on the output.
std::vector<int> recordedSteps(const QString& path, QPoint origin)
{
    std::vector<int> steps;
    auto reader = VideoFrameReader::open(path);
    EXPECT_TRUE(reader);
    if (!reader)
        return steps;
    while (auto frame = reader.value()->nextFrame()) {
        int step = 0;
        for (int bit = 0; bit < 16 && step >= 0; ++bit) {
            const QRgb pixel = frame->image.pixel(bit * kBarWidth + kBarWidth * 3 / 4 - origin.x(), kBandTop + kBandHeight / 2 - origin.y());
            if (qGreen(pixel) > 128 && qBlue(pixel) < 128)
                step |= 1 << bit;
            else if (!(qBlue(pixel) > 128 && qGreen(pixel) < 128))
                step = -1;
        }
        steps.push_back(step);
    }
    return steps;
}

// Every step the animation painted between the movie's first picture and its last is in the movie,
// in order, unless the take lost ticks, which it counts as dropped frames: a busy machine may make
// the animation skip a step, and the recording lose a picture only where it says so.
void expectEveryStepInOrder(const std::vector<int>& steps, const std::set<int>& painted, std::int64_t dropped)
{
    ASSERT_GE(steps.size(), 10u);
    for (size_t i = 0; i < steps.size(); ++i) {
        ASSERT_GE(steps[i], 0) << "picture " << i << " is not the animation";
        if (i > 0) {
            EXPECT_GE(steps[i], steps[i - 1]) << "picture " << i << " goes back";
        }
    }
    const std::set<int> recorded(steps.begin(), steps.end());
    std::int64_t lost = 0;
    for (auto step = painted.upper_bound(steps.front()); step != painted.end() && *step < steps.back(); ++step)
        lost += recorded.contains(*step) ? 0 : 1;
    std::printf("steps %d…%d in %zu pictures, %lld painted steps not in the movie, %lld frames dropped\n", steps.front(),
                steps.back(), steps.size(), (long long)lost, (long long)dropped);
    EXPECT_LE(lost, dropped + test::compositorFoldedSteps) << "painted steps are missing where no tick was lost";
    EXPECT_GE(steps.back() - steps.front(), kSteps / 2) << "the animation ran on during the take";
}


int swaymsg(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("swaymsg"), arguments);
}

using test::SourceEnds;

class ScreenCaptureWaylandTest : public test::TempHomeTest {
protected:
    QObject context;
    std::unique_ptr<Animation> animation;

    void SetUp() override
    {
        test::TempHomeTest::SetUp();
        // The tests' own home holds the settings, so the portal's restore token starts empty.
        UserDefaults::resetStandard(QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("defaults.json")));
    }

    void showAnimation()
    {
        animation = std::make_unique<Animation>();
        animation->resize(kOutput);
        animation->show();
        ASSERT_TRUE(test::waitUntil([&] { return animation->painted() > 3 && animation->step() > 3; }));
    }

    static CaptureStartRequest request(CaptureSource source)
    {
        CaptureStartRequest request;
        request.source = std::move(source);
        request.framesPerSecond = kRate;
        return request;
    }

    static ScreenDisplay output() { return ScreenDisplay{1, QStringLiteral("HEADLESS-1"), QRect(QPoint(0, 0), kOutput), true}; }

    static std::vector<QString> recordingFiles()
    {
        std::vector<QString> names;
        for (const QString& name : QDir(QDir::tempPath()).entryList({QStringLiteral("Kelvara_*")}, QDir::Files))
            names.push_back(name);
        return names;
    }

    static void recordFor(double seconds)
    {
        const double until = hostSeconds() + seconds;
        ASSERT_TRUE(test::waitUntil([&] { return hostSeconds() >= until; }, std::chrono::seconds(60)));
    }
};

TEST_F(ScreenCaptureWaylandTest, TheSessionIsWaylandAndThePortalAnswers)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    EXPECT_EQ(currentDisplaySessionKind(), DisplaySessionKind::wayland);
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    const ScreenCastPortalInfo portal = queryScreenCastPortal();
    ASSERT_TRUE(portal.answered) << portal.problem.toStdString();
    EXPECT_TRUE(portal.offersMonitors);
    EXPECT_GE(portal.version, 1u);
}

// With the system audio and a microphone, both through PipeWire's PulseAudio server.
TEST_F(ScreenCaptureWaylandTest, ADisplayTakeHoldsEveryStepOfTheAnimationInOrder)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    showAnimation();
    ScreenCaptureService service;
    CaptureStartRequest withSound = request(CaptureSource::ofDisplay(output()));
    withSound.captureAudio = true;
    withSound.captureMic = true;
    const auto movie = test::startCapture(service, withSound, &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    recordFor(2.5);
    const CaptureStopResult stopped = test::stopCapture(service, &context);
    ASSERT_EQ(stopped.movieURL, movie.value());
    EXPECT_FALSE(stopped.failure);

    const auto info = MovieAsset::probe(movie.value());
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->firstVideoTrack());
    EXPECT_EQ(info->firstVideoTrack()->naturalSize, kOutput) << "the whole output, one pixel per pixel";
    EXPECT_TRUE(service.lastRecordingCapturedSystemAudio());
    EXPECT_TRUE(service.lastRecordingCapturedMicrophone()) << service.lastMicrophoneError().value_or(QString()).toStdString();
    EXPECT_EQ(info->audioTracks().size(), 2u) << "the system audio and the microphone";
    expectEveryStepInOrder(recordedSteps(movie.value(), {0, 0}), animation->paintedSteps(), service.lastDropCounts().droppedVideoFrames);
    // The second take reuses the source the portal gave the first by its restore token.
    EXPECT_TRUE(UserDefaults::standard().string(QStringLiteral("recording.screenCastRestoreToken.monitor.HEADLESS-1")).has_value()
                || queryScreenCastPortal().version < 4);
    test::expectDropsAreTheEmptyTicks(movie.value(), service, kRate);
    // The wlroots portal gives no pointer data: the take says it has no pointer path, and that the
    // desktop may draw the pointer into the picture.
    if (!queryScreenCastPortal().offersPointerMetadata) {
        const auto warnings = service.lastRecordingWarnings();
        EXPECT_NE(std::find(warnings.begin(), warnings.end(), PortalScreenGrabber::pointerUnavailableText()), warnings.end());
    }
}

TEST_F(ScreenCaptureWaylandTest, AnAreaTakeIsTheMonitorCutToTheArea)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    showAnimation();
    const QRect area(40, 250, 1240, 220);
    ScreenCaptureService service;
    const auto movie = test::startCapture(service, request(CaptureSource::ofArea(output(), area)), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    recordFor(2.5);
    const CaptureStopResult stopped = test::stopCapture(service, &context);
    ASSERT_EQ(stopped.movieURL, movie.value());
    EXPECT_FALSE(stopped.failure);

    const auto info = MovieAsset::probe(movie.value());
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->firstVideoTrack());
    EXPECT_EQ(info->firstVideoTrack()->naturalSize, area.size());
    expectEveryStepInOrder(recordedSteps(movie.value(), area.topLeft()), animation->paintedSteps(), service.lastDropCounts().droppedVideoFrames);
    test::expectDropsAreTheEmptyTicks(movie.value(), service, kRate);
    // Above the band lies the window's grey: the cut starts at the area, not at the output's corner.
    auto reader = VideoFrameReader::open(movie.value());
    ASSERT_TRUE(reader);
    const auto first = reader.value()->nextFrame();
    ASSERT_TRUE(first);
    const QRgb grey = first->image.pixel(10, 10);
    EXPECT_NEAR(qRed(grey), 40, 12);
    EXPECT_NEAR(qGreen(grey), 40, 12);
}

TEST_F(ScreenCaptureWaylandTest, ACancelledChooserEndsTheStartWithAClearMessageAndLeavesNothing)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    const QString cancel = qEnvironmentVariable("KELVARA_TEST_PORTAL_CANCEL");
    ASSERT_FALSE(cancel.isEmpty());
    QFile flag(cancel);
    ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
    flag.close();
    const auto filesBefore = recordingFiles();

    ScreenCaptureService service;
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    ASSERT_FALSE(movie);
    EXPECT_TRUE(movie.error().is(ErrorKind::cancelled));
    EXPECT_EQ(movie.error().message, ScreenCastSession::cancelledText());
    EXPECT_FALSE(service.isRecording());
    EXPECT_EQ(recordingFiles(), filesBefore) << "a cancelled take leaves no movie behind";

    // The next take asks again and records.
    ASSERT_TRUE(QFile::remove(cancel));
    showAnimation();
    const auto again = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    ASSERT_TRUE(again) << again.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    const CaptureStopResult stopped = test::stopCapture(service, &context);
    EXPECT_FALSE(stopped.failure);
}

TEST_F(ScreenCaptureWaylandTest, AStreamThatEndsStopsTheTakeWithAClearMessageAndKeepsTheMovie)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    showAnimation();
    SourceEnds ends;
    ScreenCaptureService service;
    service.setDelegate(&ends);
    const auto movie = test::startCapture(service, request(CaptureSource::ofDisplay(output())), &context);
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    recordFor(1.5);

    // The sharing stops under the take: the portal's back-end that made the stream goes away.
    const qint64 backend = qEnvironmentVariable("KELVARA_TEST_PORTAL_BACKEND_PID").toLongLong();
    ASSERT_GT(backend, 0);
    ASSERT_EQ(::kill(pid_t(backend), SIGTERM), 0);
    test::expectStreamEndReported(ends, service);
    if (HasFatalFailure())
        return;

    const CaptureStopResult stopped = test::stopCapture(service, &context);
    ASSERT_EQ(stopped.movieURL, movie.value());
    const auto steps = recordedSteps(movie.value(), {0, 0});
    expectEveryStepInOrder(steps, animation->paintedSteps(), service.lastDropCounts().droppedVideoFrames);
    EXPECT_EQ(std::int64_t(steps.size()), service.writerState()->framesAppended()) << "every picture taken is in the movie";
}

TEST_F(ScreenCaptureWaylandTest, ThePointerPathFollowsTheCompositorsPointer)
{
    KELVARA_REQUIRE_WAYLAND_SESSION();
    const ScreenCastPortalInfo portal = queryScreenCastPortal();
    if (!portal.offersPointerMetadata)
        GTEST_SKIP() << "this desktop's screen-cast portal does not give the pointer as data (its cursor modes lack \"metadata\")";
    showAnimation();
    std::mutex mutex;
    std::vector<QPoint> positions;
    PortalGrabSettings settings;
    settings.framesPerSecond = kRate;
    auto grabber = PortalScreenGrabber::start(settings, [](const ScreenFrame&) {}, {}, [&](const StreamPointer& pointer) {
        std::lock_guard lock(mutex);
        if (pointer.visible)
            positions.push_back(pointer.position);
    });
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    ASSERT_EQ(swaymsg({QStringLiteral("seat"), QStringLiteral("-"), QStringLiteral("cursor"), QStringLiteral("set"), QStringLiteral("100"),
                       QStringLiteral("100")}),
              0);
    const std::vector<QPoint> path{{100, 100}, {300, 150}, {500, 400}};
    for (size_t i = 1; i < path.size(); ++i) {
        const QPoint step = path[i] - path[i - 1];
        ASSERT_EQ(swaymsg({QStringLiteral("seat"), QStringLiteral("-"), QStringLiteral("cursor"), QStringLiteral("move"),
                           QString::number(step.x()), QString::number(step.y())}),
                  0);
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(mutex);
            return !positions.empty() && positions.back() == path[i];
        })) << "the pointer's move to " << path[i].x() << "," << path[i].y() << " was not seen";
    }
}

} // namespace
} // namespace kelvara
