#include "ui/shell/ShellMenus.h"

#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/system/TemporaryFolder.h"
#include "platform/media/MovieWriter.h"
#include "recording/RecordedScreenMovie.h"
#include "recording/RecordingFakes.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingManagerBridge.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "ui/shell/HelpWindow.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>

namespace kelvara {
namespace {

using C = ShellCommand;

TEST(ShellMenuRulesTest, editorItemsNeedAnEditorAndUpdatesNeedAFreeChecker)
{
    const struct {
        ShellCommand command;
        bool withoutEditor;
        bool withEditor;
    } cases[] = {
        {C::panelScreen, false, true},       {C::panelCamera, false, true},         {C::addZoomAtPlayhead, false, true},
        {C::loopPlayback, false, true},      {C::showAudioWaveform, false, true},   {C::openProject, true, true},
        {C::openLastProject, true, true},    {C::recordDisplay, true, true},        {C::toggleRecording, true, true},
        {C::settings, true, true},           {C::help, true, true},                 {C::importPreset, true, true},
        {C::resetWindowPositions, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isShellCommandEnabled(c.command, {false, true}), c.withoutEditor) << int(c.command);
        EXPECT_EQ(isShellCommandEnabled(c.command, {true, true}), c.withEditor) << int(c.command);
    }
    EXPECT_FALSE(isShellCommandEnabled(C::checkForUpdates, {true, false}));
    EXPECT_TRUE(isShellCommandEnabled(C::checkForUpdates, {false, true}));
}

TEST(ShellMenuRulesTest, everyKeyRunsOneCommandAndTheTwoHelpItemsHaveTheirOwn)
{
    std::map<QString, int> uses;
    for (const ShellCommandInfo& info : shellCommands())
        if (!info.key.isEmpty())
            ++uses[info.key.toString(QKeySequence::PortableText)];
    for (const auto& [key, count] : uses)
        EXPECT_EQ(count, 1) << key.toStdString();
    const auto keyOf = [](ShellCommand command) {
        for (const ShellCommandInfo& info : shellCommands())
            if (info.command == command)
                return info.key;
        return QKeySequence();
    };
    EXPECT_EQ(keyOf(C::help), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(keyOf(C::keyboardShortcuts), QKeySequence(Qt::CTRL | Qt::Key_Slash));
}

class ShellMenusTest : public test::TempHomeTest {
protected:
    ShellMenusTest()
    {
        AppSettings::shared().projectDirectory = tempHome.path("Projects");
        services.currentEditor = [this] { return editor; };
        services.openPath = [this](const QString& path) { opened.push_back(path); };
        services.openUrl = [this](const QUrl& url) { urls.push_back(url); };
        services.inform = [this](QWidget*, const QString& title, const QString& text, bool) {
            told.push_back(title);
            toldText.push_back(text);
        };
        services.diagnosticsText = [](std::function<void(QString)> done) { done(QStringLiteral("Report line\nCamera: denied")); };
        services.runStarted = 1700000200;
    }
    ShellServices services;
    std::shared_ptr<EditorState> editor;
    std::vector<QString> opened;
    std::vector<QUrl> urls;
    std::vector<QString> told;
    std::vector<QString> toldText;
};

// A take the recording left unfinished, as its writer leaves it in the private temporary folder:
// with `frames` pictures, or, abandoned before its first, the movie's header alone.
QString unfinishedTake(std::int64_t stamp, int frames)
{
    auto path = createRecordedScreenMovieFile(stamp);
    EXPECT_TRUE(path);
    if (!path)
        return {};
    MovieWriterSettings settings = recordedScreenMovieSettings(*path, {320, 240}, 30, false, std::nullopt);
    settings.live = false;
    auto writer = MovieWriter::create(settings);
    EXPECT_TRUE(writer) << writer.error().message.toStdString();
    if (!writer)
        return {};
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (int i = 0; i < frames; ++i)
        EXPECT_TRUE((*writer)->appendVideoFrame(picture, i / 30.0));
    if (frames > 0)
        EXPECT_TRUE((*writer)->finish());
    else
        (*writer)->cancel();
    QFile file(*path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1700000100), QFileDevice::FileModificationTime));
    return *path;
}

TEST_F(ShellMenusTest, viewItemsFollowTheOpenEditorAndChangeItsModel)
{
    ShellCommands commands(services, nullptr);
    QWidget window;
    commands.makeMenuBar(&window);
    commands.updateEnabled();
    EXPECT_FALSE(commands.action(C::panelZoom)->isEnabled());
    // Without an editor the waveform items show as on, the others as off.
    EXPECT_TRUE(commands.action(C::showAudioWaveform)->isChecked());
    EXPECT_TRUE(commands.action(C::smoothWaveform)->isChecked());
    EXPECT_FALSE(commands.action(C::loopPlayback)->isChecked());

    editor = EditorState::create();
    commands.updateEnabled();
    ASSERT_TRUE(commands.action(C::panelZoom)->isEnabled());
    commands.action(C::panelZoom)->trigger();
    EXPECT_EQ(editor->activePanel(), EditorPanel::zoom);
    commands.action(C::panelCamera)->trigger();
    EXPECT_EQ(editor->activePanel(), EditorPanel::webcam);
    commands.action(C::loopPlayback)->trigger();
    EXPECT_TRUE(editor->loopPlayback());
    EXPECT_TRUE(commands.action(C::loopPlayback)->isChecked());

    // The after-recording items are a choice of the settings, shown by their check marks.
    commands.action(C::afterRecordingExport)->trigger();
    EXPECT_EQ(AppSettings::shared().afterRecordingAction(), AfterRecordingAction::exportToFile);
    EXPECT_TRUE(commands.action(C::afterRecordingExport)->isChecked());
    EXPECT_FALSE(commands.action(C::afterRecordingOpenEditor)->isChecked());
    commands.action(C::afterRecordingOpenEditor)->trigger();
    editor.reset();
}

TEST_F(ShellMenusTest, theRecentMenuListsTheProjectsFolderAndOpensWhatIsChosen)
{
    ShellCommands commands(services, nullptr);
    QMenu menu;
    commands.fillRecentMenu(&menu);
    ASSERT_TRUE(test::waitForBackgroundWork());
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().front()->text(), "No recent projects");
    EXPECT_FALSE(menu.actions().front()->isEnabled());
    commands.action(C::openLastProject)->trigger();
    ASSERT_TRUE(test::waitForBackgroundWork());
    EXPECT_TRUE(opened.empty());

    QDir().mkpath(tempHome.path("Projects/Tom & Jerry.kelvara"));
    commands.fillRecentMenu(&menu);
    ASSERT_TRUE(test::waitUntil([&] { return menu.actions().front()->text() == "Tom && Jerry"; }));
    ASSERT_EQ(menu.actions().size(), 1);
    menu.actions().front()->trigger();
    // The newest project is looked for on a worker and opened when found.
    commands.action(C::openLastProject)->trigger();
    EXPECT_EQ(opened.size(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened, (std::vector<QString>(2, tempHome.path("Projects/Tom & Jerry.kelvara"))));
}

// Opening the menu reads nothing on the main thread: it shows the list read last at once, and the
// list a worker reads from the projects folder when that comes.
TEST_F(ShellMenusTest, theRecentMenuShowsTheLastListAtOnceAndTheFolderReadOnAWorkerAfter)
{
    const auto titles = [](const QMenu& menu) {
        std::vector<QString> texts;
        for (const QAction* action : menu.actions())
            texts.push_back(action->text());
        return texts;
    };
    QDir().mkpath(tempHome.path("Projects/First.kelvara"));
    ShellCommands commands(services, nullptr);
    QMenu menu;
    commands.fillRecentMenu(&menu);
    ASSERT_TRUE(test::waitUntil([&] { return titles(menu) == std::vector<QString>{"First"}; }));

    QFile second(tempHome.path("Projects/Second.mov"));
    ASSERT_TRUE(second.open(QIODevice::ReadWrite));
    second.write("movie");
    ASSERT_TRUE(second.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    second.close();
    commands.fillRecentMenu(&menu);
    EXPECT_EQ(titles(menu), std::vector<QString>{"First"}) << "the folder is not read while the menu opens";
    ASSERT_TRUE(test::waitUntil([&] { return titles(menu) == (std::vector<QString>{"Second", "First"}); }));

    // A menu that went away before the list came is left alone.
    auto gone = std::make_unique<QMenu>();
    commands.fillRecentMenu(gone.get());
    gone.reset();
    ASSERT_TRUE(test::waitForBackgroundWork());
    EXPECT_EQ(titles(menu), (std::vector<QString>{"Second", "First"}));
}

TEST_F(ShellMenusTest, recoveryOpensTheRecoveredProjectOrSaysThereIsNone)
{
    ShellCommands commands(services, nullptr);
    commands.action(C::recoverUnfinishedRecordings)->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told, std::vector<QString>{"No unfinished recordings"});

    QFile movie(unfinishedTake(1700000010, 3));
    ASSERT_TRUE(movie.exists());
    commands.action(C::recoverUnfinishedRecordings)->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return !opened.empty(); }));
    EXPECT_TRUE(opened.front().startsWith(tempHome.path("Projects/Recovered Recording ")));
    EXPECT_TRUE(QFileInfo::exists(opened.front() + "/recording.mov"));
    EXPECT_FALSE(movie.exists());
}

// A take that ended before its first picture reached the disk leaves the movie's header alone:
// its recovery says so and makes no project, and the movie stays where it was.
TEST_F(ShellMenusTest, recoveryOfATakeWithoutAPictureSaysSoAndMakesNoProject)
{
    const QString movie = unfinishedTake(1700000010, 0);
    ASSERT_FALSE(movie.isEmpty());
    ShellCommands commands(services, nullptr);
    commands.action(C::recoverUnfinishedRecordings)->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told, std::vector<QString>{"Recovery failed"});
    ASSERT_EQ(toldText.size(), 1u);
    EXPECT_EQ(toldText.front(), QStringLiteral("The unfinished recording “Kelvara_1700000010.mov” holds no picture: the take "
                                               "ended before its first picture was saved. There is nothing to recover."));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(QDir(tempHome.path("Projects")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(movie));
}

TEST_F(ShellMenusTest, helpItemsOpenThePagesAndTheIssueMailCarriesTheDiagnostics)
{
    ShellCommands commands(services, nullptr);
    commands.action(C::privacyPolicy)->trigger();
    commands.action(C::visitWebsite)->trigger();
    commands.action(C::reportIssue)->trigger();
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_EQ(urls[0].toString(), "https://kelvara.co/privacy");
    EXPECT_EQ(urls[1].toString(), "https://kelvara.co");
    EXPECT_EQ(urls[2].toEncoded(), "mailto:support@kelvara.co?subject=Kelvara%20bug%20report&body=Report%20line%0ACamera%3A%20denied");
}

TEST_F(ShellMenusTest, theHelpTableIsMadeFromTheActionsThemselves)
{
    ShellCommands commands(services, nullptr);
    QAction undo(QStringLiteral("&Undo"));
    undo.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QAction unbound(QStringLiteral("Nothing bound"));
    ActionGroups groups = commands.shortcutGroups();
    groups.push_back({QStringLiteral("Editor"), {&undo, &unbound}});
    groups.push_back({QStringLiteral("Empty"), {&unbound}});

    const std::vector<ShortcutGroup> table = shortcutTable(groups);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[2].title, "Help");
    EXPECT_EQ(table[2].rows[0], (ShortcutRow{"Kelvara Help", QKeySequence(Qt::Key_F1).toString(QKeySequence::NativeText)}));
    EXPECT_EQ(table[2].rows[2].label, "Settings");   // no trailing dots
    EXPECT_EQ(table[3], (ShortcutGroup{"Editor", {{"Undo", QKeySequence(Qt::CTRL | Qt::Key_Z).toString(QKeySequence::NativeText)}}}));

    // A changed key shows in the table made next.
    commands.action(C::settings)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    EXPECT_EQ(shortcutTable(commands.shortcutGroups())[2].rows[2].keys, QKeySequence(Qt::CTRL | Qt::Key_P).toString(QKeySequence::NativeText));
}

// A window picker and an area overlay whose answers the test gives, and which count the answers
// they have handed back (the controller acts on an answer as it arrives).
class AnsweringPicker final : public WindowPicking {
public:
    std::optional<ScreenWindow> answer;
    int answered = 0;
    void pickWindow(const std::vector<ScreenWindow>&, QObject* context, std::function<void(std::optional<ScreenWindow>)> done) override
    {
        test::later(context, [this, done] {
            done(answer);
            ++answered;
        });
    }
};

class AnsweringOverlay final : public AreaSelecting {
public:
    std::optional<QRect> answer;
    int answered = 0;
    void selectArea(const ScreenDisplay&, QObject* context, std::function<void(std::optional<QRect>)> done) override
    {
        test::later(context, [this, done] {
            done(answer);
            ++answered;
        });
    }
};

class ShellRecordMenuTest : public ShellMenusTest {
protected:
    const ScreenDisplay display{7, QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), true};
    const ScreenWindow window{42, QStringLiteral("Notes"), QStringLiteral("notes"), 0, QRect(10, 10, 800, 600), true};

    void makeManager()
    {
        RecordingServices made;
        made.timeline = std::make_shared<CaptureTimeline>();
        auto capture = std::make_unique<test::FakeCapture>(journal, made.timeline);
        capture->displays = {display};
        capture->windows = {window};
        this->capture = capture.get();
        made.capture = std::move(capture);
        made.pointer = std::make_unique<test::FakePointer>(journal);
        made.keys = std::make_unique<test::FakeKeys>(journal);
        made.camera = std::make_unique<test::FakeCamera>(journal, "camera", "Kelvara_webcam_");
        made.camera2 = std::make_unique<test::FakeCamera>(journal, "camera2", "Kelvara_webcam2_");
        made.microphones = std::make_unique<test::FakeMicrophones>(journal);
        made.teleprompter = std::make_unique<test::FakeTeleprompter>(journal);
        made.exporter = std::make_unique<test::FakeExporter>(journal);
        made.projects = std::make_unique<test::JournalledProjects>(journal, makeProjectStore(AppSettings::shared()));
        auto picker = std::make_unique<AnsweringPicker>();
        this->picker = picker.get();
        made.windowPicker = std::move(picker);
        auto overlay = std::make_unique<AnsweringOverlay>();
        this->overlay = overlay.get();
        made.areaSelector = std::move(overlay);
        made.editorWindows = std::make_unique<test::FakeEditorWindows>(journal);
        made.notices = std::make_unique<test::FakeNotices>(journal);
        // The machine's own free space must not decide whether a take may start.
        made.freeSpace = [](const QString&) { return std::int64_t{1} << 40; };
        manager = RecordingManager::create(std::move(made));
        RecordingManagerBridge::shared().setManager(manager);
    }
    void stop()
    {
        bool stopped = false;
        manager->stopRecording([&] { stopped = true; });
        EXPECT_TRUE(test::waitUntil([&] { return stopped; }));
    }
    long starts() const { return std::count(journal.calls.begin(), journal.calls.end(), "capture.start(audio=0,mic=0)"); }

    test::Journal journal;
    test::FakeCapture* capture = nullptr;
    AnsweringPicker* picker = nullptr;
    AnsweringOverlay* overlay = nullptr;
    std::shared_ptr<RecordingManager> manager;
};

TEST_F(ShellRecordMenuTest, aPickCancelledFromTheRecordMenuStartsNothing)
{
    const CaptureSource area = CaptureSource::ofArea(display, QRect(100, 100, 400, 300));
    const struct {
        const char* name;
        ShellCommand command;
        std::optional<CaptureSource> before;  // chosen earlier
        bool cancelled;
    } cases[] = {
        {"window, cancelled", C::recordWindow, CaptureSource::ofDisplay(display), true},
        {"window, cancelled after a window was chosen", C::recordWindow, CaptureSource::ofWindow(window), true},
        {"area, cancelled", C::recordArea, CaptureSource::ofDisplay(display), true},
        {"area, cancelled after an area was chosen", C::recordArea, area, true},
        {"window, chosen", C::recordWindow, CaptureSource::ofDisplay(display), false},
        {"area, chosen", C::recordArea, CaptureSource::ofDisplay(display), false},
        // The source of the take before, chosen again.
        {"window, the same window chosen again", C::recordWindow, CaptureSource::ofWindow(window), false},
        {"area, the same area chosen again", C::recordArea, CaptureSource::ofArea(display, QRect(50, 60, 640, 480)), false},
    };
    for (const auto& c : cases) {
        journal.calls.clear();
        makeManager();
        manager->selectedSource = c.before;
        picker->answer = c.cancelled ? std::nullopt : std::optional<ScreenWindow>(window);
        overlay->answer = c.cancelled ? std::nullopt : std::optional<QRect>(QRect(50, 60, 640, 480));
        ShellCommands commands(services, nullptr);
        commands.action(c.command)->trigger();
        ASSERT_TRUE(test::waitUntil([&] { return picker->answered + overlay->answered == 1; })) << c.name;
        if (c.cancelled) {
            // The answer has been acted on: no start was begun, and the choice is as it was.
            EXPECT_FALSE(manager->isStarting()) << c.name;
            EXPECT_EQ(manager->status(), RecordingStatus::idle) << c.name;
            EXPECT_EQ(starts(), 0) << c.name;
            EXPECT_EQ(manager->selectedSource(), c.before) << c.name;
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::recording; })) << c.name;
            EXPECT_EQ(starts(), 1) << c.name;
            stop();
        }
    }
}

TEST_F(ShellRecordMenuTest, theRecordKeyPressedAgainWhileTheTakeStartsEndsItOnceItHasBegun)
{
    // The record key, then the same key again while the capture is still starting (a loaded
    // machine takes a second or more), from each way a take starts.
    const struct {
        const char* name;
        ShellCommand first;
    } cases[] = {
        {"record key twice", C::toggleRecording},
        {"record display, then the record key", C::recordDisplay},
    };
    for (const auto& c : cases) {
        journal.calls.clear();
        makeManager();
        manager->selectedSource = CaptureSource::ofDisplay(display);
        capture->holdStart = true;
        ShellCommands commands(services, nullptr);
        commands.action(c.first)->trigger();
        ASSERT_TRUE(test::waitUntil([&] { return bool(capture->heldStart); })) << c.name;
        EXPECT_EQ(manager->status(), RecordingStatus::starting) << c.name;
        commands.action(C::toggleRecording)->trigger();
        capture->heldStart();
        const auto made = [&] { return std::count(journal.calls.begin(), journal.calls.end(), "project.create"); };
        ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::idle && made() == 1; }))
            << c.name << ": the take was left running";
        EXPECT_EQ(starts(), 1) << c.name;
        EXPECT_EQ(std::count(journal.calls.begin(), journal.calls.end(), "capture.stop"), 1) << c.name;
    }
}

TEST_F(ShellRecordMenuTest, theTeleprompterItemNeedsTheRecordingControllerAndTheBarHasTheSameMenus)
{
    int toggled = 0;
    services.toggleTeleprompter = [&] { ++toggled; };
    ShellCommands commands(services, nullptr);
    EXPECT_EQ(commands.action(C::teleprompter)->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    RecordingManagerBridge::shared().setManager(nullptr);
    commands.action(C::teleprompter)->trigger();
    EXPECT_EQ(toggled, 0);
    makeManager();
    commands.action(C::teleprompter)->trigger();
    commands.action(C::teleprompter)->trigger();
    EXPECT_EQ(toggled, 2);

    // The bar's menu holds the menu bar's menus with the very same actions.
    QWidget window;
    QMenuBar* bar = commands.makeMenuBar(&window);
    QMenu* menu = commands.makeMenu(&window);
    const auto contents = [](const QList<QAction*>& actions) {
        std::vector<std::pair<QString, std::vector<QAction*>>> menus;
        for (QAction* action : actions) {
            std::vector<QAction*> items;
            if (QMenu* sub = action->menu())
                for (QAction* item : sub->actions())
                    if (!item->isSeparator() && !item->menu())
                        items.push_back(item);
            menus.emplace_back(action->text(), items);
        }
        return menus;
    };
    const auto inBar = contents(bar->actions());
    ASSERT_EQ(inBar.size(), 5u);
    EXPECT_EQ(contents(menu->actions()), inBar);
    const std::vector<QAction*>& record = inBar[1].second;
    EXPECT_NE(std::find(record.begin(), record.end(), commands.action(C::teleprompter)), record.end());
}

} // namespace
} // namespace kelvara
