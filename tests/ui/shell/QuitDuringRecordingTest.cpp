// Quitting while a recording runs, with the real recording services on the test display and sound
// server: after the question, the take is stopped and kept in a project whose movie opens, and
// only then does the quit go on.

#include "platform/media/MovieAsset.h"
#include "project/ProjectOpening.h"
#include "project/ProjectSaving.h"
#include "recording/RecordingManager.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "ui/shell/QuitFlow.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

class QuitDuringRecordingTest : public test::TempHomeTest {};

TEST_F(QuitDuringRecordingTest, theTakeIsKeptInAProjectWhoseMovieOpensBeforeTheQuit)
{
    KELVARA_REQUIRE_TEST_DISPLAY();
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    for (const bool paused : {false, true}) {
        const char* name = paused ? "paused" : "recording";
        AppSettings settings(UserDefaults::standard());
        settings.projectDirectory = tempHome.path(paused ? "Paused" : "Recording");
        settings.quickExportFrameRate = QuickExportFrameRate::fps30;
        RecordingServices services = makeRecordingServices(UserDefaults::standard(), settings);
        // The machine's own free space must not decide whether a take may start.
        services.freeSpace = [](const QString&) { return std::int64_t{1} << 40; };
        auto manager = RecordingManager::create(std::move(services), settings);
        manager->captureAudio = true;

        bool refreshed = false;
        manager->refreshSources([&] { refreshed = true; });
        ASSERT_TRUE(test::waitUntil([&] { return refreshed; })) << name;
        ASSERT_TRUE(manager->selectedSource()) << name;
        const ScreenDisplay display = manager->selectedSource()->display;
        manager->selectedSource = CaptureSource::ofArea(display, QRect(display.geometry.topLeft() + QPoint(100, 100), QSize(320, 240)));
        bool started = false;
        manager->startRecording([&] { started = true; });
        ASSERT_TRUE(test::waitUntil([&] { return started; })) << name;
        ASSERT_EQ(manager->status(), RecordingStatus::recording) << manager->errorMessage().value_or(QString()).toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return manager->elapsedTime() >= 1.0; }, std::chrono::seconds(10))) << name;
        if (paused)
            manager->pauseRecording();

        std::vector<QuitQuestion> asked;
        bool editorLeft = false;
        bool quit = false;
        QuitPrompts prompts;
        prompts.confirm = [&](QWidget*, QuitQuestion question) {
            asked.push_back(question);
            return true;
        };
        QuitFlow flow(applicationQuitRoad([&] { return manager; },
                                          [&](bool, std::function<void(bool)> done) {
                                              // The take is kept before the editor leaves.
                                              EXPECT_EQ(manager->status(), RecordingStatus::idle);
                                              editorLeft = true;
                                              done(true);
                                          },
                                          [&] { quit = true; }),
                      std::move(prompts));
        flow.request();
        ASSERT_TRUE(test::waitUntil([&] { return quit; }, std::chrono::seconds(60))) << name;
        EXPECT_EQ(asked, std::vector<QuitQuestion>{QuitQuestion::stopRecording}) << name;
        EXPECT_TRUE(editorLeft) << name;

        ProjectDocumentWriter::shared().waitForIdle();
        const QStringList folders = QDir(settings.projectDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(folders.size(), 1) << name;
        const Project project = Project::forFolder(settings.projectDirectory() + QLatin1Char('/') + folders.front());
        const auto info = MovieAsset::probe(project.filePath("recording.mov"));
        ASSERT_TRUE(info) << name << ": " << info.error().message.toStdString();
        ASSERT_TRUE(info->duration) << name;
        EXPECT_GT(*info->duration, 0.8) << name;
        const OpenedProjectDocument document = openProjectDocument(project);
        EXPECT_TRUE(document.snapshot) << name;
    }
}

} // namespace
} // namespace kelvara
