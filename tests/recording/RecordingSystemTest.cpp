#include "recording/RecordingManager.h"

#include "platform/capture/ScreenContent.h"
#include "project/ProjectSaving.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QFileInfo>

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
    auto manager = RecordingManager::create(makeRecordingServices(UserDefaults::standard(), settings), settings);
    manager->captureAudio = true;

    bool refreshed = false;
    manager->refreshSources([&] { refreshed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return refreshed; }));
    ASSERT_TRUE(manager->selectedSource()) << manager->errorMessage().value_or(QString()).toStdString();
    const ScreenDisplay display = manager->selectedSource()->display;
    const QRect area(display.geometry.x() + 100, display.geometry.y() + 100, 320, 240);
    manager->selectedSource = CaptureSource::ofArea(display, area);

    bool started = false;
    manager->startRecording([&] { started = true; });
    ASSERT_TRUE(test::waitUntil([&] { return started; }));
    ASSERT_EQ(manager->status(), RecordingStatus::recording) << manager->errorMessage().value_or(QString()).toStdString();

    test::XTestDriver pointer;
    ASSERT_TRUE(pointer.isReady());
    int step = 0;
    // Until the clock has ticked once, the pointer walks across the area.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            pointer.movePointer(area.x() + 10 + (step % 200), area.y() + 50);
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
    for (const CursorEvent& e : manager->lastCursorEvents()) {
        EXPECT_GE(e.x, 0);
        EXPECT_LE(e.x, area.width());
        EXPECT_GE(e.y, 0);
        EXPECT_LE(e.y, area.height());
    }
    ProjectDocumentWriter::shared().waitForIdle();
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo::exists(manager->currentProject()->documentPath()); }));
}

} // namespace
} // namespace kelvara
