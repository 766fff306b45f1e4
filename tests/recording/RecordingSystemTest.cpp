#include "recording/RecordingManager.h"

#include "RecordingFakes.h"

#include "platform/capture/CaptureClock.h"
#include "platform/capture/ScreenContent.h"
#include "platform/media/MovieAsset.h"
#include "recording/ApplicationDisplay.h"
#include "project/ProjectSaving.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

class RecordingSystemTest : public test::TempHomeTest {};

// The real services end to end: an area of the test display is recorded with the pointer moving
// over it, and the stop leaves a project with the movie and the pointer's path.
TEST_F(RecordingSystemTest, anAreaOfTheDisplayBecomesAProjectWithThePointerPath)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    AppSettings settings(UserDefaults::standard());
    settings.projectDirectory = tempHome.path("Projects");
    settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    RecordingServices services = makeRecordingServices(UserDefaults::standard(), settings);
    // The application's windows say which display it is on.
    EXPECT_TRUE(services.currentDisplayID);
    // The machine's own free space must not decide whether a take may start.
    services.freeSpace = [](const QString&) { return std::int64_t{1} << 40; };
    auto manager = RecordingManager::create(std::move(services), settings);
    manager->captureAudio = true;

    bool refreshed = false;
    manager->refreshSources([&] { refreshed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return refreshed; }));
    ASSERT_TRUE(manager->selectedSource()) << manager->errorMessage().value_or(QString()).toStdString();
    const ScreenDisplay display = manager->selectedSource()->display;
    const QRect area(display.geometry.x() + 100, display.geometry.y() + 100, 320, 240);
    manager->selectedSource = CaptureSource::ofArea(display, area);

    // The pointer is on its row before the recording starts, so every sample lies on it.
    constexpr int kRow = 50;
    test::XTestDriver pointer;
    ASSERT_TRUE(pointer.isReady());
    pointer.movePointer(area.x() + 10, area.y() + kRow);

    bool started = false;
    manager->startRecording([&] { started = true; });
    ASSERT_TRUE(test::waitUntil([&] { return started; }));
    ASSERT_EQ(manager->status(), RecordingStatus::recording) << manager->errorMessage().value_or(QString()).toStdString();

    int step = 0;
    // Until the clock has ticked once, the pointer walks across the area.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            pointer.movePointer(area.x() + 10 + (step % 200), area.y() + kRow);
            ++step;
            return manager->elapsedTime() >= 1.0;
        },
        std::chrono::seconds(10)));

    bool stopped = false;
    manager->stopRecording([&] { stopped = true; });
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, std::chrono::seconds(30)));
    EXPECT_EQ(manager->status(), RecordingStatus::idle);
    ASSERT_TRUE(manager->currentProject()) << manager->errorMessage().value_or(QString()).toStdString();
    const QFileInfo movie(manager->currentProject()->filePath("recording.mov"));
    EXPECT_TRUE(movie.isFile());
    EXPECT_GT(movie.size(), 1000);
    ASSERT_FALSE(manager->lastCursorEvents().empty());
    // Each sample is where the pointer was in the area: 10 to 209 pixels from its left edge, on
    // its row counted from the area's bottom edge upwards.
    double lowest = area.width();
    double highest = 0;
    for (const CursorEvent& e : manager->lastCursorEvents()) {
        EXPECT_NEAR(e.y, area.height() - kRow, 1.0) << "at " << e.timestamp;
        EXPECT_GE(e.x, 9.0) << "at " << e.timestamp;
        EXPECT_LE(e.x, 210.0) << "at " << e.timestamp;
        lowest = std::min(lowest, e.x);
        highest = std::max(highest, e.x);
    }
    EXPECT_LT(lowest, 20.0) << "the walk's start is in the path";
    EXPECT_GT(highest - lowest, 20.0) << "the walk across is in the path";
    ProjectDocumentWriter::shared().waitForIdle();
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo::exists(manager->currentProject()->documentPath()); }));
}

// The pointer and the keys are followed from the press, as the movie is: the path has a place at
// the first picture, and every click and key press from the first picture on is kept, those made
// while the take was still starting too.
TEST_F(RecordingSystemTest, clicksAndKeysFromTheFirstPictureOnAreKept)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    AppSettings settings(UserDefaults::standard());
    settings.projectDirectory = tempHome.path("Projects");
    settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    RecordingServices services = makeRecordingServices(UserDefaults::standard(), settings);
    services.freeSpace = [](const QString&) { return std::int64_t{1} << 40; };
    // The start is held after its grab has begun, as a loaded machine's is while it makes the
    // movie: presses made then come after the first picture and before the start's end.
    const auto gate = std::make_shared<test::StartGate>();
    ScreenCaptureBackend backend = systemScreenCaptureBackend();
    test::StartGate::place(gate, backend);
    services.capture = std::make_unique<ScreenCaptureService>(std::move(backend), services.timeline);
    services.currentDisplayID = [capture = services.capture.get()] { return applicationDisplayID(capture->availableDisplays()); };
    auto manager = RecordingManager::create(std::move(services), settings);
    manager->captureAudio = true;
    struct Release {
        std::shared_ptr<test::StartGate> gate;
        ~Release() { gate->release(); }
    } release{gate};

    bool refreshed = false;
    manager->refreshSources([&] { refreshed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return refreshed; }));
    ASSERT_TRUE(manager->selectedSource());
    const ScreenDisplay display = manager->selectedSource()->display;
    const QRect area(display.geometry.x() + 100, display.geometry.y() + 100, 320, 240);
    manager->selectedSource = CaptureSource::ofArea(display, area);

    test::XTestDriver driver;
    ASSERT_TRUE(driver.isReady());
    driver.movePointer(area.x() + 60, area.y() + 60);

    // Host times around each press: sent no earlier than the first, handled by the second.
    struct Press {
        double sent, handled;
    };
    std::vector<Press> clicks;
    std::vector<Press> keys;
    double lastPress = 0;
    bool pressKey = false;
    // A click and a key press in turn, every 20 ms.
    const auto pressNow = [&] {
        if (hostSeconds() - lastPress < 0.02)
            return;
        lastPress = hostSeconds();
        if (pressKey) {
            driver.key(0x61, true);  // a
            keys.push_back({lastPress, hostSeconds()});
            driver.key(0x61, false);
        } else {
            driver.button(1, true);
            clicks.push_back({lastPress, hostSeconds()});
            driver.button(1, false);
        }
        pressKey = !pressKey;
    };

    bool started = false;
    double startedAt = 0;
    gate->hold();
    manager->startRecording([&] {
        started = true;
        startedAt = hostSeconds();
    });
    ASSERT_TRUE(test::waitUntil([&] {
        pressNow();
        return gate->held > 0;
    }));
    // A few presses while the start is held, then the start goes on.
    const double heldUntil = hostSeconds() + 0.3;
    ASSERT_TRUE(test::waitUntil([&] {
        pressNow();
        return hostSeconds() >= heldUntil;
    }));
    EXPECT_FALSE(started);
    gate->release();
    ASSERT_TRUE(test::waitUntil([&] {
        pressNow();
        return started;
    }));
    ASSERT_EQ(manager->status(), RecordingStatus::recording) << manager->errorMessage().value_or(QString()).toStdString();
    const double until = hostSeconds() + 0.5;
    ASSERT_TRUE(test::waitUntil([&] {
        pressNow();
        return hostSeconds() >= until;
    }));
    const double stopAskedAt = hostSeconds();
    bool stopped = false;
    manager->stopRecording([&] { stopped = true; });
    ASSERT_TRUE(test::waitUntil([&] { return stopped; }, std::chrono::seconds(30)));
    ASSERT_TRUE(manager->currentProject()) << manager->errorMessage().value_or(QString()).toStdString();

    const std::optional<double> origin = manager->timeline()->origin();
    ASSERT_TRUE(origin);
    const std::vector<CursorEvent>& path = manager->lastCursorEvents();
    ASSERT_FALSE(path.empty());
    EXPECT_LT(path.front().timestamp, 1.0 / 30) << "the pointer's path begins after the first picture";

    // Each press made after the first picture and before the stop, where the movie has it.
    const auto expectKept = [&](const std::vector<Press>& presses, const std::vector<double>& kept, const char* what) {
        int duringStart = 0;
        for (const Press& press : presses) {
            if (press.sent < *origin + 0.005 || press.handled > stopAskedAt - 0.05)
                continue;
            if (press.handled < startedAt)
                ++duringStart;
            const double from = press.sent - *origin - 0.02;
            const double to = press.handled - *origin + 0.02;
            EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](double t) { return t >= from && t <= to; }))
                << what << " made at movie time " << press.sent - *origin << " is missing"
                << (press.handled < startedAt ? " (made while the take started)" : "");
        }
        // Pictures were being taken a while before the take said it had started.
        EXPECT_GT(duringStart, 0) << what << ": none made between the first picture and the start's end";
    };
    std::vector<double> clickTimes;
    for (const CursorEvent& e : path)
        if (e.isClick)
            clickTimes.push_back(e.timestamp);
    std::vector<double> keyTimes;
    for (const KeyPressEvent& e : manager->lastKeyPressEvents())
        keyTimes.push_back(e.timestamp);
    expectKept(clicks, clickTimes, "a click");
    expectKept(keys, keyTimes, "a key press");
    ProjectDocumentWriter::shared().waitForIdle();
}

// A pause takes the same span out of the movie and out of the pointer's path: what the pointer
// did while paused is not recorded, and the path after the resume follows on from before it. The
// stop ends both at once: what the pointer does while the capture drains is not recorded either.
TEST_F(RecordingSystemTest, aPauseIsGoneFromTheMovieAndFromThePointerTimes)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    AppSettings settings(UserDefaults::standard());
    settings.projectDirectory = tempHome.path("Projects");
    settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    RecordingServices services = makeRecordingServices(UserDefaults::standard(), settings);
    services.freeSpace = [](const QString&) { return std::int64_t{1} << 40; };
    auto manager = RecordingManager::create(std::move(services), settings);

    bool refreshed = false;
    manager->refreshSources([&] { refreshed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return refreshed; }));
    ASSERT_TRUE(manager->selectedSource());
    const ScreenDisplay display = manager->selectedSource()->display;
    const QRect area(display.geometry.x() + 100, display.geometry.y() + 100, 320, 240);
    manager->selectedSource = CaptureSource::ofArea(display, area);

    test::XTestDriver pointer;
    ASSERT_TRUE(pointer.isReady());
    int step = 0;
    // Walks the pointer along row `row` of the area for `seconds` of host time.
    const auto walk = [&](int row, double seconds) {
        const double until = hostSeconds() + seconds;
        return test::waitUntil(
            [&] {
                pointer.movePointer(area.x() + 10 + (step++ % 200), area.y() + row);
                return hostSeconds() >= until;
            },
            std::chrono::seconds(10));
    };

    constexpr int kRecordedRow = 40;
    constexpr int kPausedRow = 200;
    constexpr int kStoppingRow = 120;
    // Wherever an earlier test left the pointer, it is on the recorded row when the recording starts.
    pointer.movePointer(area.x() + 10, area.y() + kRecordedRow);

    bool started = false;
    manager->startRecording([&] { started = true; });
    ASSERT_TRUE(test::waitUntil([&] { return started; }));
    ASSERT_EQ(manager->status(), RecordingStatus::recording) << manager->errorMessage().value_or(QString()).toStdString();

    constexpr double kPause = 1.5;
    ASSERT_TRUE(walk(kRecordedRow, 0.8));
    manager->pauseRecording();
    ASSERT_EQ(manager->status(), RecordingStatus::paused);
    ASSERT_TRUE(walk(kPausedRow, kPause));
    ASSERT_TRUE(walk(kRecordedRow, 0.1));  // back on the recorded row before the resume
    manager->resumeRecording();
    ASSERT_EQ(manager->status(), RecordingStatus::recording);
    ASSERT_TRUE(walk(kRecordedRow, 0.8));

    // The pointer goes on moving, on a row of its own, while the capture drains after the stop.
    bool stopped = false;
    manager->stopRecording([&] { stopped = true; });
    ASSERT_TRUE(test::waitUntil(
        [&] {
            pointer.movePointer(area.x() + 10 + (step++ % 200), area.y() + kStoppingRow);
            return stopped;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(manager->currentProject()) << manager->errorMessage().value_or(QString()).toStdString();

    const auto info = MovieAsset::probe(manager->currentProject()->filePath("recording.mov"));
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->duration);
    // About 1.6 s recorded (plus the moments of the start and the stop), never the pause on top.
    EXPECT_LT(*info->duration, 1.6 + kPause * 0.6) << "the pause is gone from the movie";
    EXPECT_GT(*info->duration, 1.4);

    const std::vector<CursorEvent>& events = manager->lastCursorEvents();
    ASSERT_GT(events.size(), 10u);
    double largestGap = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        // Pointer positions count from the area's bottom edge upwards; each move is taken for the
        // row nearest to it.
        const double row = area.height() - events[i].y;
        EXPECT_GT(std::abs(row - kPausedRow), std::abs(row - kRecordedRow))
            << "a pointer move during the pause was recorded at " << events[i].timestamp;
        EXPECT_GT(std::abs(row - kStoppingRow), std::abs(row - kRecordedRow))
            << "a pointer move after the stop was recorded at " << events[i].timestamp;
        if (i > 0)
            largestGap = std::max(largestGap, events[i].timestamp - events[i - 1].timestamp);
    }
    EXPECT_LT(largestGap, kPause * 0.5) << "the pause is gone from the pointer times";
    EXPECT_LE(events.back().timestamp, *info->duration + 0.2) << "the pointer's path ends with the movie";
    ProjectDocumentWriter::shared().waitForIdle();
}

} // namespace
} // namespace kelvara
