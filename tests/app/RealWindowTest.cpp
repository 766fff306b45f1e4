// The real program on the test X server with its window manager: windows map, keys arrive through
// XTest as a person types them, and the window manager's close request goes the close road.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItemWrite.h"
#include "platform/system/TemporaryFolder.h"
#include "project/ProjectSaving.h"
#include "ui/common/Palette.h"
#include "ui/common/Rows.h"
#include "ui/inspector/CanvasPanels.h"
#include "ui/inspector/CursorPanel.h"
#include "ui/inspector/EffectsPanel.h"
#include "ui/inspector/SidebarView.h"
#include "ui/inspector/TransitionCards.h"
#include "ui/inspector/WallpaperLibrary.h"
#include "ui/editor/EditorActions.h"
#include "ui/editor/ExportSheetModel.h"
#include "ui/recording/AreaOverlay.h"
#include "ui/timeline/TimelineView.h"
#include "support/CaptureServices.h"
#include "support/DesktopSession.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QImage>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace kelvara {
namespace {

constexpr std::uint32_t keyM = 0x6d;
constexpr std::uint32_t keyZ = 0x7a;

// Whether a pixel near `colour` shows in the rectangle of the root window.
bool showsColour(test::DesktopView& desktop, const QRect& area, QColor colour, int tolerance)
{
    const QImage shown = desktop.grab(area);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb c = shown.pixel(x, y);
            if (std::abs(qRed(c) - colour.red()) <= tolerance && std::abs(qGreen(c) - colour.green()) <= tolerance &&
                std::abs(qBlue(c) - colour.blue()) <= tolerance)
                return true;
        }
    return false;
}

// The colour the screen shows at a point of the root window; black where it cannot be read.
QRgb pixelAt(test::DesktopView& desktop, QPoint point)
{
    const QImage shown = desktop.grab(QRect(point, QSize(1, 1)));
    return shown.isNull() ? qRgb(0, 0, 0) : shown.pixel(0, 0);
}

QString makeProject(const QString& parent, const QString& name, const QByteArray& document = {}, double seconds = 2.0,
                    const std::function<void(EditorState&)>& prepare = {})
{
    const QString folder = QDir(parent).filePath(name + QStringLiteral(".kelvara"));
    QDir().mkpath(folder);
    test::FixtureMovieSpec spec;
    spec.duration = seconds;
    spec.audioTracks = {test::FixtureTone{}};
    const QString recording = QDir(folder).filePath(QStringLiteral("recording.mov"));
    EXPECT_TRUE(QFile::copy(test::fixtureMovie(spec), recording));
    const QString documentPath = QDir(folder).filePath(QStringLiteral("project.json"));
    if (!document.isEmpty()) {
        QFile f(documentPath);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(document);
        return folder;
    }
    auto state = EditorState::create();
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(recording)));
    DocumentRestore::set(state->projectFolder, std::optional<QUrl>(QUrl::fromLocalFile(folder)));
    PlaybackRuntime::set(state->duration, seconds);
    DocumentRestore::set(state->screenWidth, 320);
    DocumentRestore::set(state->screenHeight, 240);
    if (prepare)
        prepare(*state);
    EXPECT_TRUE(writeProjectDocument(makeProjectSnapshot(name, *state), documentPath));
    return folder;
}

int markerCount(const QString& folder)
{
    QFile f(QDir(folder).filePath(QStringLiteral("project.json")));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return int(QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("timelineMarkers")).toArray().size());
}

class RealWindowTest : public test::TempHomeTest {
protected:
    void SetUp() override
    {
        KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
        ASSERT_TRUE(desktop.isReady());
        ASSERT_TRUE(input.isReady());
    }
    std::unique_ptr<QProcess> start(const QString& path) { return run(QStringLiteral(KELVARA_BINARY), {path}); }
    std::unique_ptr<QProcess> run(const QString& program, const QStringList& arguments)
    {
        return test::startProgram(program, tempHome, arguments);
    }

    // The recording bar: the active window, once it is among the managed ones (a program that ran
    // before may still leave its own window named the same for a moment).
    std::optional<std::uint32_t> waitForActiveBar()
    {
        std::optional<std::uint32_t> bar;
        test::waitUntil([&] {
            const auto active = desktop.activeWindow();
            if (!active || desktop.title(*active) != QStringLiteral("Kelvara"))
                return false;
            const auto clients = desktop.clients();
            if (std::find(clients.begin(), clients.end(), *active) == clients.end())
                return false;
            bar = active;
            return true;
        }, std::chrono::seconds(60));
        return bar;
    }

    // Opens the File menu of the window whose area is given with Alt+F, again while the menu bar is
    // not yet ready for the key.
    bool openFileMenu(const QRect& area)
    {
        for (int attempt = 0; attempt < 6; ++attempt) {
            test::type(input, {test::keys::alt}, 0x66); // Alt+F
            if (test::waitUntil([&] { return desktop.unmanagedWindowAt(area.topLeft() + QPoint(20, test::menuBarHeight() + 20)).has_value(); },
                                std::chrono::seconds(5)))
                return true;
        }
        return false;
    }

    // The program ends within a minute of the close or quit it was given, and cleanly.
    static void expectCleanExit(QProcess& app)
    {
        ASSERT_TRUE(app.waitForFinished(60'000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    }

    test::DesktopView desktop;
    test::XTestDriver input;
};

TEST_F(RealWindowTest, EditsUndoRedoAndCloseWithTheirSaveOnDisk)
{
    const QString projects = tempHome.path(QStringLiteral("Projects"));
    const QString first = makeProject(projects, QStringLiteral("Launch Demo"));
    const QString second = makeProject(projects, QStringLiteral("Second Take"));
    const QByteArray damaged = QByteArrayLiteral("{\"cursorEvents\": [ {\"x\": 1");
    const QString broken = makeProject(projects, QStringLiteral("Broken"), damaged);

    auto app = start(first);

    // The window maps with the project's name and the window manager gives it the focus.
    const auto window = test::waitForWindow(desktop, QStringLiteral("Launch Demo"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Launch Demo")));

    // Two markers, undo, redo, undo: one marker is left, which takes both undo and redo working.
    test::type(input, {}, keyM);
    test::type(input, {}, keyM);
    test::type(input, {test::keys::control}, keyZ);
    test::type(input, {test::keys::control, test::keys::shift}, keyZ);
    test::type(input, {test::keys::control}, keyZ);

    // A second start hands its project to the running one and ends; the first project is saved
    // before the second opens.
    auto secondStart = start(second);
    ASSERT_TRUE(secondStart->waitForFinished(60'000));
    EXPECT_EQ(secondStart->exitCode(), 0);
    ASSERT_TRUE(test::waitForWindow(desktop, QStringLiteral("Second Take")));
    EXPECT_EQ(markerCount(first), 1);
    EXPECT_FALSE(desktop.windowTitled(QStringLiteral("Launch Demo")).has_value());

    // A damaged document is kept aside as it was; the project opens from its recording.
    auto thirdStart = start(broken);
    ASSERT_TRUE(thirdStart->waitForFinished(60'000));
    ASSERT_TRUE(test::waitForWindow(desktop, QStringLiteral("Broken")));
    const QStringList aside = QDir(broken).entryList({QStringLiteral("project.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QDir(broken).filePath(aside.front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);

    // The window manager's close: the project is saved and the program ends.
    const auto last = desktop.windowTitled(QStringLiteral("Broken"));
    ASSERT_TRUE(last.has_value());
    desktop.requestClose(*last);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(*app));
    EXPECT_EQ(markerCount(broken), 0) << "the document was not written on close";
}

// The picture of the editor grabbed from the screen holds the window as it paints itself (inside
// the window manager's frame), not a frame around a window the server has not shown painted yet.
TEST_F(RealWindowTest, ScreenshotOfTheEditorOnScreenShowsItPainted)
{
    const QString out = tempHome.path(QStringLiteral("shots"));
    auto shots = run(QStringLiteral(KELVARA_SCREENSHOTS_BINARY), {out, QStringLiteral("editor")});
    ASSERT_TRUE(shots->waitForFinished(120'000));
    ASSERT_EQ(shots->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shots->exitCode(), 0);
    const QImage painted = QImage(QDir(out).filePath(QStringLiteral("editor-with-project.png"))).convertToFormat(QImage::Format_RGB32);
    const QImage shown = QImage(QDir(out).filePath(QStringLiteral("editor-with-project-on-screen.png"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(painted.isNull());
    ASSERT_FALSE(shown.isNull());
    ASSERT_GE(shown.width(), painted.width());
    ASSERT_GE(shown.height(), painted.height());

    // A grid over the window's own render (toolbar, sidebar, preview, timeline, and every rule
    // between them, which the grid crosses); somewhere inside the frame the screen shows it.
    const int w = painted.width();
    const int h = painted.height();
    QList<QPoint> probes;
    QSet<QRgb> colours;
    for (int y = 0; y < h; y += 7) {
        for (int x = 0; x < w; x += 7) {
            probes.append({x, y});
            colours.insert(painted.pixel(x, y));
        }
    }
    ASSERT_GE(colours.size(), 3) << "the window's own render is not the editor";
    const auto close = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 && std::abs(qBlue(a) - qBlue(b)) <= 8;
    };
    const auto matchesAt = [&](QPoint offset) {
        qsizetype differing = 0;
        for (const QPoint& p : probes)
            differing += close(painted.pixel(p), shown.pixel(p + offset)) ? 0 : 1;
        return differing * 100 <= probes.size();
    };
    bool found = false;
    for (int y = 0; y <= shown.height() - h && !found; ++y) {
        for (int x = 0; x <= shown.width() - w && !found; ++x)
            found = matchesAt({x, y});
    }
    EXPECT_TRUE(found) << "the on-screen picture does not show the window as it paints itself";
}

// The toolbar's Export on the real window: the sheet opens over the editor, Return confirms it, the
// progress display's cancel leaves no file, and the next export writes a movie that plays.
TEST_F(RealWindowTest, ExportFromTheToolbarRunsCancelsAndWritesAMovie)
{
    const QString project = makeProject(tempHome.path(QStringLiteral("Projects")), QStringLiteral("Export Walk"), {}, 30.0);
    // The sheet's folder is the last export folder, by default the Desktop of the (temporary) home.
    const QString exports = tempHome.path(QStringLiteral("Desktop"));
    QDir().mkpath(exports);
    auto files = [&] { return QDir(exports).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };

    auto app = start(project);
    const auto window = test::waitForWindow(desktop, QStringLiteral("Export Walk"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Export Walk")));
    const auto area = desktop.rootRect(*window);
    ASSERT_TRUE(area.has_value());
    auto clickAt = [&](int x, int y) { test::click(input, area->topLeft() + QPoint(x, y)); };
    // The Export button ends 16 px before the toolbar's right edge, in the middle of its 44 px. The
    // progress display gives way to it once the end of an export has reached the window, a moment
    // after the partial file is gone: the click is repeated until the sheet is there.
    auto openSheetAndConfirm = [&] {
        bool opened = false;
        for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
            clickAt(area->width() - 16 - 20, test::menuBarHeight() + 22);
            opened = test::waitForActive(desktop, QStringLiteral("Export"), std::chrono::seconds(5));
        }
        ASSERT_TRUE(opened);
        test::type(input, {}, test::keys::ret);
    };
    openSheetAndConfirm();
    // The partial movie shows the export running; the cancel button sits at the display's right end.
    ASSERT_TRUE(test::waitUntil([&] { return !files().isEmpty(); }, std::chrono::seconds(60)));
    clickAt(area->width() - 16 - 14 - 9, test::menuBarHeight() + 22);
    ASSERT_TRUE(test::waitUntil([&] { return files().isEmpty(); }, std::chrono::seconds(60))) << files().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(app->state(), QProcess::Running);

    openSheetAndConfirm();
    QString movie;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const QString& name : files()) {
            if (name.endsWith(QStringLiteral(".mp4")) && !name.startsWith(QLatin1Char('.')))
                movie = QDir(exports).filePath(name);
        }
        return !movie.isEmpty();
    }, std::chrono::seconds(120)));
    // Only the second export's movie: the cancelled one left nothing.
    EXPECT_EQ(files(), QStringList{QFileInfo(movie).fileName()});
    if (test::hasFfprobe()) {
        const QJsonObject probe = test::ffprobe(movie);
        ASSERT_FALSE(probe.isEmpty());
        EXPECT_NEAR(probe[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(), 30.0, 0.5);
        EXPECT_EQ(probe[QStringLiteral("streams")].toArray()[0].toObject()[QStringLiteral("codec_name")].toString(), QStringLiteral("h264"));
    }

    desktop.requestClose(*window);
    expectCleanExit(*app);
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

constexpr std::uint32_t keyF1 = 0xffbe;
constexpr std::uint32_t keySlash = 0x2f;
constexpr std::uint32_t keyComma = 0x2c;
constexpr std::uint32_t keyQ = 0x71;

// The shell's keys from the window shown while nothing is open: help at its own key, the
// shortcuts at theirs (the same window), the settings, and quitting.
TEST_F(RealWindowTest, TheShellWindowsOpenFromTheirKeysAndQuitEndsTheProgram)
{
    auto app = run(QStringLiteral(KELVARA_BINARY), {});
    const auto titled = [&](const QString& title) {
        int count = 0;
        for (auto window : desktop.clients())
            count += desktop.title(window) == title ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Kelvara")));

    // A key can reach the program before it has taken in that its window became active: the first
    // key is repeated until the help window shows.
    bool helpShown = false;
    for (int attempt = 0; attempt < 6 && !helpShown; ++attempt) {
        test::type(input, {}, keyF1);
        helpShown = test::waitForActive(desktop, QStringLiteral("Kelvara Help"), std::chrono::seconds(5));
    }
    ASSERT_TRUE(helpShown);
    // The shortcuts key of the same menu reaches the help window already open, not a second one.
    const auto help = desktop.windowTitled(QStringLiteral("Kelvara Help"));
    ASSERT_TRUE(help);
    desktop.requestClose(*help);
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Kelvara")));
    test::type(input, {test::keys::control}, keySlash);
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Kelvara Help")));
    EXPECT_EQ(titled(QStringLiteral("Kelvara Help")), 1);
    desktop.requestClose(*desktop.windowTitled(QStringLiteral("Kelvara Help")));
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Kelvara")));

    test::type(input, {test::keys::control}, keyComma);
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Settings")));
    desktop.requestClose(*desktop.windowTitled(QStringLiteral("Settings")));
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Kelvara")));

    test::type(input, {test::keys::control}, keyQ);
    expectCleanExit(*app);
}

// The notice about the settings file that the start shows is headed by what happened to the
// settings: a read-only file whose settings are all used has nothing reset, only changes that
// cannot be kept; a damaged file whose every setting could be read was repaired.
TEST_F(RealWindowTest, TheSettingsNoticeAtStartIsHeadedByWhatHappened)
{
    const QString settings = tempHome.configHome() + QStringLiteral("/kelvara/defaults.json");
    const QStringList titles = {QStringLiteral("Changes to settings cannot be kept"), QStringLiteral("The settings file was repaired"),
                                QStringLiteral("Some settings were reset")};
    const struct {
        const char* name;
        QByteArray text;
        bool readOnly;
        QString title;
    } cases[] = {
        {"a read-only file", R"({"recording.captureMic": true})", true, titles[0]},
        {"a key given twice", R"({"recording.captureMic": true, "recording.captureMic": false})", false, titles[1]},
        {"a value that cannot be read", "{\n  \"recording.captureMic\": tru,\n  \"settings.useAutosave\": false\n}\n", false, titles[2]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(QFileInfo(settings).path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
        {
            QFile file(settings);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(c.text), c.text.size());
        }
        if (c.readOnly) {
            ASSERT_TRUE(QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        auto app = run(QStringLiteral(KELVARA_BINARY), {});
        std::optional<QString> shown;
        ASSERT_TRUE(test::waitUntil([&] {
            for (auto window : desktop.clients())
                if (const QString title = desktop.title(window); titles.contains(title))
                    shown = title;
            return shown.has_value();
        }, std::chrono::seconds(60)));
        EXPECT_EQ(shown->toStdString(), c.title.toStdString());
        app->terminate();
        expectCleanExit(*app);
        ASSERT_TRUE(test::waitUntil([&] { return !desktop.windowTitled(*shown); }, std::chrono::seconds(30)));
    }
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

// A recording an earlier run left unfinished is offered at the start; recovering it moves it into
// a project folder of its own and opens that, and nothing is deleted.
TEST_F(RealWindowTest, AnUnfinishedRecordingIsOfferedAtStartAndOpensAsANewProject)
{
    test::FixtureMovieSpec spec;
    spec.duration = 2.0;
    const QString leftOver = *privateTemporaryDirectory() + QStringLiteral("/Kelvara_1700000000.mov");
    ASSERT_TRUE(QFile::copy(test::fixtureMovie(spec), leftOver));
    {
        QFile file(leftOver);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    auto app = run(QStringLiteral(KELVARA_BINARY), {});
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Recover unfinished recording?"), std::chrono::seconds(60)));
    // The key can arrive before the program has taken in that the question is active (the
    // question can even seem gone for a moment while the window manager handles it): the key is
    // repeated while the question is still there, until the recovered project opens.
    const auto recoveredShown = [&] {
        for (auto window : desktop.clients())
            if (desktop.title(window).startsWith(QStringLiteral("Recovered Recording ")))
                return true;
        return false;
    };
    const auto question = [&] { return desktop.windowTitled(QStringLiteral("Recover unfinished recording?")); };
    bool opened = false;
    for (int attempt = 0; attempt < 6 && !opened; ++attempt) {
        if (const auto asking = question(); asking && desktop.activeWindow() == asking)
            test::type(input, {}, test::keys::ret);
        opened = test::waitUntil(recoveredShown, std::chrono::seconds(attempt < 5 ? 5 : 60));
    }
    ASSERT_TRUE(opened);
    EXPECT_FALSE(question());

    const QString projects = tempHome.path(QStringLiteral("Kelvara Projects"));
    EXPECT_FALSE(QFileInfo::exists(leftOver));
    const QStringList recovered = QDir(projects).entryList({QStringLiteral("Recovered Recording *.kelvara")}, QDir::Dirs);
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_TRUE(QFileInfo(QDir(projects).filePath(recovered.front() + QStringLiteral("/recording.mov"))).isFile());

    app->terminate();
    expectCleanExit(*app);
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

// A click on the timeline of the real window moves the playhead there: the screen shows the
// playhead line where the pointer pressed, near the end of the clip track.
// A project whose recording is gone asks for it before anything opens; a signal that comes while
// the question waits ends the program at once and leaves the document as it was.
TEST_F(RealWindowTest, ASignalDuringTheMissingRecordingQuestionQuitsAndKeepsTheDocument)
{
    const QString folder = makeProject(tempHome.path(QStringLiteral("Projects")), QStringLiteral("Lost Take"));
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("recording.mov"))));
    const QString document = QDir(folder).filePath(QStringLiteral("project.json"));
    const auto contents = [&] {
        QFile f(document);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = contents();

    auto app = start(folder);
    // The question: the active window, a small dialog with the program's name.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto active = desktop.activeWindow();
        if (!active || desktop.title(*active) != QStringLiteral("Kelvara"))
            return false;
        const auto rect = desktop.rootRect(*active);
        return rect && rect->width() < 800;
    }, std::chrono::seconds(60))) << "no question for the missing recording";
    EXPECT_FALSE(desktop.windowTitled(QStringLiteral("Lost Take"))) << "the project opened without its recording";

    app->terminate();
    expectCleanExit(*app);
    EXPECT_EQ(contents(), before);
}

// The program started on a project, as from a file manager, maps its editor and shows the
// recording's frame in the preview: for a folder with only its recording (opened from the
// movie) and for one with its document.
TEST_F(RealWindowTest, AProjectOpensOnScreenWithTheRecordingsFrame)
{
    const QString projects = tempHome.path(QStringLiteral("Projects"));
    const QString withDocument = makeProject(projects, QStringLiteral("Frame Demo"));
    const QString recordingOnly = QDir(projects).filePath(QStringLiteral("Fresh Take.kelvara"));
    ASSERT_TRUE(QDir().mkpath(recordingOnly));
    ASSERT_TRUE(QFile::copy(QDir(withDocument).filePath(QStringLiteral("recording.mov")),
                            QDir(recordingOnly).filePath(QStringLiteral("recording.mov"))));
    for (const auto& [folder, title] : {std::pair{recordingOnly, QStringLiteral("Fresh Take")},
                                        std::pair{withDocument, QStringLiteral("Frame Demo")}}) {
        SCOPED_TRACE(title.toStdString());
        auto app = start(folder);
        const auto window = test::waitForWindow(desktop, title);
        ASSERT_TRUE(window);
        std::optional<QRect> client;
        ASSERT_TRUE(test::waitUntil([&] { return (client = desktop.rootRect(*window)).has_value(); }));
        EXPECT_TRUE(test::waitUntil([&] { return showsColour(desktop, *client, test::fixturePatchColour(), 24); },
                                    std::chrono::seconds(60)))
            << "the preview shows no frame of the recording";
        desktop.requestClose(*window);
        expectCleanExit(*app);
    }
}

TEST_F(RealWindowTest, ClickOnTheTimelineMovesThePlayheadOnScreen)
{
    const QString project = makeProject(tempHome.path(QStringLiteral("Projects")), QStringLiteral("Timeline Demo"));
    auto app = start(project);
    const auto window = test::waitForWindow(desktop, QStringLiteral("Timeline Demo"));
    ASSERT_TRUE(window);
    std::optional<QRect> client;
    ASSERT_TRUE(test::waitUntil([&] { return (client = desktop.rootRect(*window)).has_value() && client->height() > 300; },
                                std::chrono::seconds(30)));
    // The timeline at the bottom is as tall as its tracks; the clip block is found by its colour,
    // going up from the window's bottom edge near the right end, and the click lands inside it.
    const QColor block = QColor::fromRgbF(0.19f, 0.47f, 0.53f);
    const int x = client->right() - 16;
    std::optional<int> blockBottom;
    ASSERT_TRUE(test::waitUntil([&] {
        for (int y = client->bottom() - 6; y > client->bottom() - 340 && !blockBottom; y -= 3)
            if (showsColour(desktop, QRect(x - 1, y, 3, 3), block, 24))
                blockBottom = y;
        return blockBottom.has_value();
    }, std::chrono::seconds(30))) << "no clip block near the bottom of the window";
    const QPoint click(x, *blockBottom - 14);
    const QColor playhead = QColor::fromRgbF(0.35f, 0.75f, 0.85f);
    const QRect around(click.x() - 6, click.y() - 12, 12, 24);
    EXPECT_FALSE(showsColour(desktop, around, playhead, 12)) << "the playhead starts at the left";
    // The preview may still be loading: the click is repeated until a seek can land.
    EXPECT_TRUE(test::waitUntil([&] {
        test::click(input, click);
        return test::waitUntil([&] { return showsColour(desktop, around, playhead, 12); }, std::chrono::milliseconds(500));
    }, std::chrono::seconds(60)));
    desktop.requestClose(*window);
    expectCleanExit(*app);
}

} // namespace

// The inspector of the running program under the window manager: a click on the rail and on a
// panel's switch edits the project, which its save on close carries to disk.
TEST_F(RealWindowTest, InspectorClicksEditTheProject)
{
    const QString project = makeProject(tempHome.path(QStringLiteral("Projects")), QStringLiteral("Pointer Demo"));
    auto app = start(project);
    const auto window = test::waitForWindow(desktop, QStringLiteral("Pointer Demo"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Pointer Demo")));
    const auto frame = desktop.rootRect(*window);
    ASSERT_TRUE(frame.has_value());

    // The same sidebar laid out here gives the places to click; the sidebar sits under the toolbar
    // and its rule at the window's right edge.
    auto model = EditorState::create();
    model->showPanel(EditorPanel::cursor);
    WallpaperLibrary library{WallpaperSources{}};
    SidebarView sidebar(model);
    installCanvasPanels(sidebar, model, library);
    sidebar.resize(metrics::sidebarWidth, 600);
    sidebar.show();
    QCoreApplication::processEvents();
    auto* panel = qobject_cast<CursorPanel*>(sidebar.panel(EditorPanel::cursor));
    ASSERT_NE(panel, nullptr);
    const QPoint origin = frame->topLeft() + QPoint(frame->width() - metrics::sidebarWidth, test::menuBarHeight() + metrics::toolbarHeight + 1);
    const QPoint railButton = origin + sidebar.rail()->mapTo(&sidebar, tabButtonRect(8).center());
    Switch* showCursor = panel->showCursor()->toggle();
    const QPoint toggle = origin + showCursor->mapTo(&sidebar, showCursor->rect().center());

    // The switch is drawn in the accent while on; the screen shows when each click has landed.
    const QColor accent = palette::accent();
    auto showsAccent = [&] {
        const QRgb c = pixelAt(desktop, toggle - QPoint(showCursor->width() / 4, 0));
        return std::abs(qRed(c) - accent.red()) < 12 && std::abs(qGreen(c) - accent.green()) < 12
            && std::abs(qBlue(c) - accent.blue()) < 12;
    };
    test::click(input, railButton);
    ASSERT_TRUE(test::waitUntil(showsAccent, std::chrono::seconds(30))) << "the Cursor panel did not show";
    test::click(input, toggle);
    ASSERT_TRUE(test::waitUntil([&] { return !showsAccent(); }, std::chrono::seconds(30))) << "the switch did not turn off";
    desktop.requestClose(*window);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(*app));
    QFile document(QDir(project).filePath(QStringLiteral("project.json")));
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const QJsonObject cursor = QJsonDocument::fromJson(document.readAll()).object().value(QStringLiteral("cursor")).toObject();
    EXPECT_EQ(cursor.value(QStringLiteral("enabled")), QJsonValue(false)) << "the switch did not reach the saved project";
}

// A content panel of the running program: the Effects panel's delete buttons remove a speed ramp
// and a transition, and the save on close carries both removals to disk.
TEST_F(RealWindowTest, EffectsPanelDeletesReachTheSavedProject)
{
    const auto prepare = [](EditorState& state) {
        DocumentRestore::set(state.cutRegions, std::vector<CutPair>{{0.5, 0.8}});
        auto transition = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::transition, 0.5, 0.4, 0);
        TimelineItemWrite::set(transition->transition, TransitionData{TransitionType::wipe, 0.4, 0});
        DocumentRestore::set(state.timelineItems, {transition});
        SpeedSegment ramp;
        ramp.startTime = 1.0;
        ramp.endTime = 1.6;
        ramp.speed = 2;
        DocumentRestore::set(state.speedSegments, {ramp});
    };
    const QString project = makeProject(tempHome.path(QStringLiteral("Projects")), QStringLiteral("Effects Demo"), {}, 2.0, prepare);
    auto app = start(project);
    const auto window = test::waitForWindow(desktop, QStringLiteral("Effects Demo"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Effects Demo")));
    const auto frame = desktop.rootRect(*window);
    ASSERT_TRUE(frame.has_value());

    // The same panel laid out here gives the places to click (the sidebar never scrolls sideways,
    // so its column is laid out the same at any height).
    auto model = EditorState::create();
    prepare(*model);
    model->showPanel(EditorPanel::effects);
    SidebarView sidebar(model);
    auto* panel = new EffectsPanel(model);
    sidebar.setPanel(EditorPanel::effects, panel);
    sidebar.resize(metrics::sidebarWidth, 600);
    sidebar.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(panel->transitionsCard()->rows().size(), 1u);
    ASSERT_EQ(panel->speedRampsCard()->rows().size(), 1u);
    const QPoint origin = frame->topLeft() + QPoint(frame->width() - metrics::sidebarWidth, test::menuBarHeight() + metrics::toolbarHeight + 1);
    int effectsTab = 0;
    while (editorPanels()[std::size_t(effectsTab)].panel != EditorPanel::effects)
        ++effectsTab;
    const QPoint railButton = origin + sidebar.rail()->mapTo(&sidebar, tabButtonRect(effectsTab).center());
    const auto deleteArea = [&](EffectListCard* card) {
        QWidget* button = card->rows().front()->deleteButton();
        return QRect(origin + button->mapTo(&sidebar, QPoint(0, 0)), button->size());
    };
    const QRect rampDelete = deleteArea(panel->speedRampsCard());
    const QRect transitionDelete = deleteArea(panel->transitionsCard());
    // The timeline under the sidebar is as tall as the project's tracks ask.
    timeline::TimelineView timelineTwin(model, timeline::TimelinePlayback{});
    timelineTwin.resize(frame->width(), timelineTwin.idealHeight());
    timelineTwin.show();
    QCoreApplication::processEvents();
    ASSERT_LT(rampDelete.bottom(), frame->bottom() - timelineTwin.idealHeight()) << "the speed ramp's row is below the sidebar's view";

    // The delete buttons are the sidebar's only red: it shows where a row stands.
    const auto showsRed = [this](const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb c = pixelAt(desktop, QPoint(x, y));
                if (qRed(c) > qGreen(c) + 30 && qRed(c) > qBlue(c) + 30)
                    return true;
            }
        return false;
    };
    test::click(input, railButton);
    ASSERT_TRUE(test::waitUntil([&] { return showsRed(rampDelete); }, std::chrono::seconds(30))) << "the Effects panel did not show";
    ASSERT_TRUE(showsRed(transitionDelete));
    test::click(input, rampDelete.center());
    ASSERT_TRUE(test::waitUntil([&] { return !showsRed(rampDelete); }, std::chrono::seconds(30))) << "the speed ramp stayed";
    test::click(input, transitionDelete.center());
    ASSERT_TRUE(test::waitUntil([&] { return !showsRed(transitionDelete); }, std::chrono::seconds(30))) << "the transition stayed";
    desktop.requestClose(*window);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(*app));

    QFile document(QDir(project).filePath(QStringLiteral("project.json")));
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(document.readAll()).object();
    EXPECT_TRUE(saved.value(QStringLiteral("speedSegments")).toArray().isEmpty()) << "the speed ramp's delete did not reach the saved project";
    EXPECT_TRUE(saved.value(QStringLiteral("timelineItems")).toArray().isEmpty()) << "the transition's delete did not reach the saved project";
    EXPECT_EQ(saved.value(QStringLiteral("cutRegions")).toArray().size(), 1) << "the cut is kept";
}

} // namespace kelvara

namespace kelvara {
namespace {

constexpr std::uint32_t keyT = 0x74;

// The recording bar and the teleprompter have no menu bar, yet the application's keys work on
// them: Ctrl+Shift+T shows the teleprompter beside the bar, and Ctrl+Q from the teleprompter quits
// through the quit road (nothing records, so nothing is asked) while it is up.
TEST_F(RealWindowTest, TheBarsKeysShowTheTeleprompterBesideItAndQuit)
{
    auto app = run(QStringLiteral(KELVARA_BINARY), {});
    const std::optional<std::uint32_t> bar = waitForActiveBar();
    ASSERT_TRUE(bar);

    // The first key can arrive before the program has taken in that the bar is active: it is
    // repeated until the teleprompter shows.
    bool shown = false;
    for (int attempt = 0; attempt < 6 && !shown; ++attempt) {
        test::type(input, {test::keys::control, test::keys::shift}, keyT);
        shown = test::waitForActive(desktop, QStringLiteral("Teleprompter"), std::chrono::seconds(5));
    }
    ASSERT_TRUE(shown);
    const auto prompter = desktop.windowTitled(QStringLiteral("Teleprompter"));
    ASSERT_TRUE(prompter);
    const auto barRect = desktop.rootRect(*bar);
    const auto prompterRect = desktop.rootRect(*prompter);
    ASSERT_TRUE(barRect && prompterRect);
    // Beside the bar: to its right or left, starting about level with it.
    EXPECT_TRUE(prompterRect->left() >= barRect->right() || prompterRect->right() <= barRect->left())
        << "the teleprompter is not beside the bar";
    EXPECT_LT(std::abs(prompterRect->top() - barRect->top()), 80) << "the teleprompter is not level with the bar";

    desktop.requestClose(*prompter);
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Kelvara")));
    EXPECT_TRUE(test::waitUntil([&] { return !desktop.isViewable(*prompter); })) << "the window manager's close left the teleprompter up";

    shown = false;
    for (int attempt = 0; attempt < 6 && !shown; ++attempt) {
        test::type(input, {test::keys::control, test::keys::shift}, keyT);
        shown = test::waitForActive(desktop, QStringLiteral("Teleprompter"), std::chrono::seconds(5));
    }
    ASSERT_TRUE(shown);
    test::type(input, {test::keys::control}, keyQ);
    expectCleanExit(*app);
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

constexpr std::uint32_t key3 = 0x33;

// The bar belongs on screen exactly while a take runs: an editor opened from the bar's menu hides
// it; a take started from that editor brings it back above the editor (with the teleprompter the
// user has up), and the editor the stopped take opens has the screen without either. The signal's
// quit ends the program with the teleprompter still up.
TEST_F(RealWindowTest, TheBarIsOverTheEditorWhileATakeRunsAndGoneOtherwise)
{
    makeProject(tempHome.path(QStringLiteral("Kelvara Projects")), QStringLiteral("Bar Demo"));
    auto app = run(QStringLiteral(KELVARA_BINARY), {});
    const std::optional<std::uint32_t> bar = waitForActiveBar();
    ASSERT_TRUE(bar);

    // File › Open Last Project from the bar's keys; the first key may come before the bar has
    // taken in that it is active.
    std::optional<std::uint32_t> editor;
    for (int attempt = 0; attempt < 6 && !editor; ++attempt) {
        test::type(input, {test::keys::control, test::keys::alt}, keyZ);
        editor = test::waitForWindow(desktop, QStringLiteral("Bar Demo"), std::chrono::seconds(attempt < 5 ? 5 : 60));
    }
    ASSERT_TRUE(editor);
    EXPECT_TRUE(test::waitUntil([&] { return !desktop.isViewable(*bar); }, std::chrono::seconds(30)))
        << "the bar stays over the editor opened from its menu";

    // The teleprompter from the editor's menu, then the editor has the keyboard again.
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Bar Demo")));
    std::optional<std::uint32_t> prompter;
    for (int attempt = 0; attempt < 6 && !prompter; ++attempt) {
        test::type(input, {test::keys::control, test::keys::shift}, keyT);
        prompter = test::waitForWindow(desktop, QStringLiteral("Teleprompter"), std::chrono::seconds(5));
    }
    ASSERT_TRUE(prompter);
    desktop.activate(*editor);
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Bar Demo")));

    // Record › Record display from the editor: the take's bar shows above the editor.
    bool recording = false;
    for (int attempt = 0; attempt < 6 && !recording; ++attempt) {
        test::type(input, {test::keys::control, test::keys::alt}, key3);
        recording = test::waitUntil([&] { return desktop.isViewable(*bar); }, std::chrono::seconds(attempt < 5 ? 5 : 60));
    }
    ASSERT_TRUE(recording) << "a take started from the editor runs without its bar";
    EXPECT_TRUE(test::waitUntil([&] { return desktop.isAbove(*bar, *editor); }, std::chrono::seconds(30)))
        << "the take's bar is under the editor";
    EXPECT_TRUE(desktop.isViewable(*prompter) && desktop.isAbove(*prompter, *editor)) << "the teleprompter is not up during the take";

    // Stop (Ctrl+Shift+Return) from the editor: the recording's editor opens, alone.
    desktop.activate(*editor);
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Bar Demo")));
    std::optional<std::uint32_t> recorded;
    for (int attempt = 0; attempt < 6 && !recorded; ++attempt) {
        if (desktop.activeWindow() == editor)
            test::type(input, {test::keys::control, test::keys::shift}, test::keys::ret);
        recorded = test::waitForWindowOtherThan(desktop, {QStringLiteral("Kelvara"), QStringLiteral("Teleprompter"), QStringLiteral("Bar Demo")},
                                                std::chrono::seconds(attempt < 5 ? 10 : 120));
    }
    ASSERT_TRUE(recorded) << "the stopped take opened no editor";
    const QString title = desktop.title(*recorded);
    ASSERT_TRUE(test::waitUntil([&] { return desktop.isViewable(*recorded) && !desktop.windowTitled(QStringLiteral("Bar Demo")); },
                                std::chrono::seconds(60)))
        << title.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return !desktop.isViewable(*bar); }, std::chrono::seconds(30)))
        << "the bar stays over the recording's editor";
    EXPECT_TRUE(test::waitUntil([&] { return !desktop.isViewable(*prompter) || desktop.isAbove(*recorded, *prompter); },
                                std::chrono::seconds(30)))
        << "the teleprompter stays over the recording's editor";

    // A signal quits without a question.
    app->terminate();
    expectCleanExit(*app);
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

constexpr std::uint32_t keyThree = 0x33;
constexpr std::uint32_t keyFive = 0x35;

// Where the area overlay puts its "Record Area" button once `area` has been dragged on a screen.
QPoint recordAreaButtonAt(QSize screen, const QRect& area)
{
    AreaOverlay overlay(QPoint(0, 0), QImage(), [](std::optional<QRect>) {});
    overlay.resize(screen);
    overlay.show();
    test::drainEvents();
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, overlay.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&overlay, &event);
    };
    send(QEvent::MouseButtonPress, area.topLeft(), Qt::LeftButton);
    send(QEvent::MouseMove, area.center(), Qt::LeftButton);
    send(QEvent::MouseMove, area.topLeft() + QPoint(area.width(), area.height()), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, area.topLeft() + QPoint(area.width(), area.height()), Qt::NoButton);
    if (!overlay.toolbar())
        return {-1, -1};
    test::drainEvents();
    return test::centreOfChild(&overlay, QStringLiteral("recordArea")).value_or(QPoint(-1, -1));
}

// Which window has the keyboard when the stop key is pressed.
enum class KeyboardAt { asLeft, editor, bar, nothing, anotherProgram };

// Takes started from the open editor's keys, display and area, each stopped by one press of the
// stop key whichever window has the keyboard then: the one the start left it with (after an area,
// the overlay has just closed), the editor, the bar, or no window at all. Each stopped take opens
// its own editor, from which the next is started.
TEST_F(RealWindowTest, TheStopKeyEndsATakeWhicheverWindowHasTheKeyboard)
{
    makeProject(tempHome.path(QStringLiteral("Kelvara Projects")), QStringLiteral("Stop Demo"));
    struct Case {
        bool area;
        KeyboardAt keyboard;
        const char* name;
    };
    const Case cases[] = {
        {true, KeyboardAt::asLeft, "area, keyboard where the overlay left it"},
        {true, KeyboardAt::nothing, "area, keyboard on the desktop, no window"},
        {true, KeyboardAt::bar, "area, keyboard on the bar"},
        {true, KeyboardAt::editor, "area, keyboard on the editor"},
        {false, KeyboardAt::asLeft, "display, keyboard where the start left it"},
        {false, KeyboardAt::nothing, "display, keyboard on the desktop, no window"},
        {false, KeyboardAt::bar, "display, keyboard on the bar"},
        {false, KeyboardAt::editor, "display, keyboard on the editor"},
        {true, KeyboardAt::anotherProgram, "area, keyboard on another program's window"},
        {false, KeyboardAt::anotherProgram, "display, keyboard on another program's window"},
    };
    const QRect area(120, 100, 320, 240);
    const QPoint recordArea = recordAreaButtonAt(QSize(input.screenWidth(), input.screenHeight()), area);
    ASSERT_GE(recordArea.x(), 0) << "the overlay shows no Record Area button";
    for (const Case& take : cases) {
        SCOPED_TRACE(take.name);
        // The program from its start: the bar, then File › Open last project from its keys.
        auto app = run(QStringLiteral(KELVARA_BINARY), {});
        const std::optional<std::uint32_t> firstBar = waitForActiveBar();
        ASSERT_TRUE(firstBar);
        std::optional<std::uint32_t> editor;
        for (int attempt = 0; attempt < 6 && !editor; ++attempt) {
            test::type(input, {test::keys::control, test::keys::alt}, keyZ);
            editor = test::waitForWindowOtherThan(desktop, {QStringLiteral("Kelvara"), QStringLiteral("Another Program")},
                                                  std::chrono::seconds(attempt < 5 ? 5 : 60));
        }
        ASSERT_TRUE(editor);
        ASSERT_TRUE(test::waitUntil([&] { return !desktop.isViewable(*firstBar); }, std::chrono::seconds(30)));
        const std::vector<std::uint32_t> before = desktop.clients();

        // The start key from the editor, which has the keyboard; repeated until the take shows,
        // as it can arrive before the program has taken in that the editor is active.
        ASSERT_TRUE(test::waitUntil([&] { return desktop.activeWindow() == editor; }, std::chrono::seconds(30)));
        bool started = false;
        for (int attempt = 0; attempt < 6 && !started; ++attempt) {
            test::type(input, {test::keys::control, test::keys::alt}, take.area ? keyFive : keyThree);
            started = test::waitUntil([&] {
                if (take.area)
                    return desktop.unmanagedWindowTitled(QStringLiteral("Select Area")).has_value();
                const auto bar = desktop.windowTitled(QStringLiteral("Kelvara"));
                return bar && desktop.isViewable(*bar);
            }, std::chrono::seconds(attempt < 5 ? 5 : 60));
        }
        ASSERT_TRUE(started) << "the start key did nothing";
        if (take.area) {
            test::drag(input, area.topLeft(), area.topLeft() + QPoint(area.width(), area.height()));
            ASSERT_TRUE(test::waitUntil([&] {
                test::click(input, recordArea);
                return test::waitUntil([&] { return !desktop.unmanagedWindowTitled(QStringLiteral("Select Area")); },
                                       std::chrono::seconds(5));
            }, std::chrono::seconds(60))) << "the overlay stayed";
        }
        std::optional<std::uint32_t> bar;
        ASSERT_TRUE(test::waitUntil([&] {
            bar = desktop.windowTitled(QStringLiteral("Kelvara"));
            return bar && desktop.isViewable(*bar);
        }, std::chrono::seconds(60))) << "the take shows no bar";

        switch (take.keyboard) {
        case KeyboardAt::asLeft:
            break;
        case KeyboardAt::editor:
            desktop.activate(*editor);
            ASSERT_TRUE(test::waitUntil([&] { return desktop.activeWindow() == editor; }, std::chrono::seconds(30)));
            break;
        case KeyboardAt::bar:
            desktop.activate(*bar);
            ASSERT_TRUE(test::waitUntil([&] { return desktop.activeWindow() == bar; }, std::chrono::seconds(30)));
            break;
        case KeyboardAt::nothing:
            ASSERT_TRUE(desktop.focusDesktop()) << "the keyboard is still on a window";
            break;
        case KeyboardAt::anotherProgram: {
            const std::uint32_t other = desktop.openWindow(QStringLiteral("Another Program"), QRect(600, 500, 300, 200));
            ASSERT_TRUE(test::waitForWindow(desktop, QStringLiteral("Another Program")));
            desktop.activate(other);
            ASSERT_TRUE(test::waitUntil([&] { return desktop.activeWindow() == other; }, std::chrono::seconds(30)));
            break;
        }
        }
        std::printf("stop key with the keyboard on \"%s\"\n", qPrintable(desktop.activeTitle()));

        // One press: the take ends and its own editor opens in place of the last.
        test::type(input, {test::keys::control, test::keys::shift}, test::keys::ret);
        std::optional<std::uint32_t> recorded;
        ASSERT_TRUE(test::waitUntil([&] {
            for (const auto window : desktop.clients()) {
                if (std::find(before.begin(), before.end(), window) != before.end())
                    continue;
                // A recording's project is named by the take's time.
                const QString title = desktop.title(window);
                if (title.startsWith(QStringLiteral("Kelvara 20")) && desktop.isViewable(window)) {
                    recorded = window;
                    return true;
                }
            }
            return false;
        }, std::chrono::seconds(120))) << "one press of the stop key did not end the take";
        EXPECT_TRUE(test::waitUntil([&] { return !desktop.isViewable(*bar); }, std::chrono::seconds(30)))
            << "the bar stays after the take";
        app->terminate();
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(*app));
    }
}

// Takes one after another in one run, each started from the editor of the one before by its key
// and ended by the stop key: an area after a display take, an area after an area take. Each start
// key shows what it starts (the overlay, or the bar), and each take records.
TEST_F(RealWindowTest, EachTakeStartsFromTheEditorOfTheTakeBefore)
{
    makeProject(tempHome.path(QStringLiteral("Kelvara Projects")), QStringLiteral("Again Demo"));
    const QRect area(120, 100, 320, 240);
    const QPoint recordArea = recordAreaButtonAt(QSize(input.screenWidth(), input.screenHeight()), area);
    ASSERT_GE(recordArea.x(), 0) << "the overlay shows no Record Area button";
    // Display, then area, then area again.
    const bool areaTakes[] = {false, true, true};
    auto app = run(QStringLiteral(KELVARA_BINARY), {});
    const std::optional<std::uint32_t> firstBar = waitForActiveBar();
    ASSERT_TRUE(firstBar);
    std::optional<std::uint32_t> editor;
    for (int attempt = 0; attempt < 6 && !editor; ++attempt) {
        test::type(input, {test::keys::control, test::keys::alt}, keyZ);
        editor = test::waitForWindowOtherThan(desktop, {QStringLiteral("Kelvara")}, std::chrono::seconds(attempt < 5 ? 5 : 60));
    }
    ASSERT_TRUE(editor);
    int number = 0;
    for (const bool isArea : areaTakes) {
        SCOPED_TRACE(testing::Message() << "take " << ++number << (isArea ? ", area" : ", display"));
        const std::vector<std::uint32_t> before = desktop.clients();
        bool started = false;
        for (int attempt = 0; attempt < 6 && !started; ++attempt) {
            // The editor has the keyboard, as when clicked: a notice of the take before (drops on a
            // loaded machine) may have taken it, and is answered first.
            if (const auto active = desktop.activeWindow();
                active && active != editor && desktop.title(*active) == QStringLiteral("Kelvara") && desktop.isViewable(*active))
                test::type(input, {}, test::keys::ret);
            desktop.activate(*editor);
            ASSERT_TRUE(test::waitUntil([&] { return desktop.activeWindow() == editor; }, std::chrono::seconds(30)));
            test::type(input, {test::keys::control, test::keys::alt}, isArea ? keyFive : keyThree);
            started = test::waitUntil([&] {
                if (isArea)
                    return desktop.unmanagedWindowTitled(QStringLiteral("Select Area")).has_value();
                const auto bar = desktop.windowTitled(QStringLiteral("Kelvara"));
                return bar && desktop.isViewable(*bar);
            }, std::chrono::seconds(attempt < 5 ? 5 : 60));
        }
        ASSERT_TRUE(started) << "the start key did nothing";
        if (isArea) {
            test::drag(input, area.topLeft(), area.topLeft() + QPoint(area.width(), area.height()));
            ASSERT_TRUE(test::waitUntil([&] {
                test::click(input, recordArea);
                return test::waitUntil([&] { return !desktop.unmanagedWindowTitled(QStringLiteral("Select Area")); },
                                       std::chrono::seconds(5));
            }, std::chrono::seconds(60))) << "the overlay stayed";
        }
        std::optional<std::uint32_t> bar;
        ASSERT_TRUE(test::waitUntil([&] {
            bar = desktop.windowTitled(QStringLiteral("Kelvara"));
            return bar && desktop.isViewable(*bar);
        }, std::chrono::seconds(60))) << "the take shows no bar";
        test::type(input, {test::keys::control, test::keys::shift}, test::keys::ret);
        std::optional<std::uint32_t> recorded;
        ASSERT_TRUE(test::waitUntil([&] {
            for (const auto window : desktop.clients()) {
                if (std::find(before.begin(), before.end(), window) != before.end())
                    continue;
                const QString title = desktop.title(window);
                if (title.startsWith(QStringLiteral("Kelvara 20")) && desktop.isViewable(window)) {
                    recorded = window;
                    return true;
                }
            }
            return false;
        }, std::chrono::seconds(120))) << "the take did not end in its own editor";
        ASSERT_TRUE(test::waitUntil([&] { return !desktop.isViewable(*bar); }, std::chrono::seconds(30)));
        editor = recorded;
    }
    app->terminate();
    ASSERT_NO_FATAL_FAILURE(expectCleanExit(*app));
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

constexpr std::uint32_t keyF = 0x66;
constexpr std::uint32_t keyR = 0x72;
constexpr std::uint32_t keyUp = 0xff52;

// What is open when the quit comes, and how it comes.
enum class OpenWhenQuitting { nothing, exportSheet, gifQuestion, fileMenu, recordMenu };
enum class QuitBy { signal, key, menu, windowClose };

// A quit while a dialog, sheet, question or menu of ours is open saves the project first and ends
// the program with status 0, whichever way it comes: the signal a logout sends, the quit key and
// File › Quit (in the menu that is open), and the window manager's close.
TEST_F(RealWindowTest, AQuitWithAWindowOfOursOpenSavesAndEndsCleanly)
{
    struct Case {
        OpenWhenQuitting open;
        QuitBy by;
        const char* name;
    };
    const Case cases[] = {
        {OpenWhenQuitting::gifQuestion, QuitBy::signal, "the long GIF question, a signal"},
        {OpenWhenQuitting::exportSheet, QuitBy::signal, "the export sheet, a signal"},
        {OpenWhenQuitting::fileMenu, QuitBy::signal, "the File menu, a signal"},
        {OpenWhenQuitting::fileMenu, QuitBy::menu, "the File menu, its Quit"},
        {OpenWhenQuitting::fileMenu, QuitBy::key, "the File menu, the quit key"},
        {OpenWhenQuitting::fileMenu, QuitBy::windowClose, "the File menu, the window's close"},
        // A menu that does not hold Quit itself.
        {OpenWhenQuitting::recordMenu, QuitBy::key, "the Record menu, the quit key"},
        {OpenWhenQuitting::recordMenu, QuitBy::windowClose, "the Record menu, the window's close"},
        {OpenWhenQuitting::recordMenu, QuitBy::signal, "the Record menu, a signal"},
        {OpenWhenQuitting::nothing, QuitBy::windowClose, "nothing, the window's close"},
        {OpenWhenQuitting::nothing, QuitBy::key, "nothing, the quit key"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = QStringLiteral("Quit Demo %1").arg(++run);
        // Long enough for the GIF question; a GIF is what the sheet offers.
        const QString project = makeProject(tempHome.path(QStringLiteral("Projects")), title, {}, 20.0,
                                            [](EditorState& state) { state.setSetting(&EditorState::exportFormat, ExportFormat::gif); });
        auto app = start(project);
        const auto window = test::waitForWindow(desktop, title);
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::waitForActive(desktop, title));
        const auto area = desktop.rootRect(*window);
        ASSERT_TRUE(area);
        // One marker: the edit the quit must save.
        test::type(input, {}, keyM);
        switch (c.open) {
        case OpenWhenQuitting::nothing:
            break;
        case OpenWhenQuitting::exportSheet:
        case OpenWhenQuitting::gifQuestion: {
            bool opened = false;
            for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
                test::click(input, area->topLeft() + QPoint(area->width() - 16 - 20, test::menuBarHeight() + 22));
                opened = test::waitForActive(desktop, QStringLiteral("Export"), std::chrono::seconds(5));
            }
            ASSERT_TRUE(opened);
            if (c.open == OpenWhenQuitting::gifQuestion) {
                test::type(input, {}, test::keys::ret);
                ASSERT_TRUE(test::waitForActive(desktop, gifLengthMessage(GifLengthVerdict::warn)));
            }
            break;
        }
        case OpenWhenQuitting::fileMenu:
        case OpenWhenQuitting::recordMenu: {
            bool opened = false;
            for (int attempt = 0; attempt < 6 && !opened; ++attempt) {
                test::type(input, {test::keys::alt}, c.open == OpenWhenQuitting::fileMenu ? keyF : keyR);
                opened = test::waitUntil([&] { return desktop.unmanagedWindowAt(area->topLeft() + QPoint(c.open == OpenWhenQuitting::fileMenu ? 20 : 80, test::menuBarHeight() + 20)).has_value(); },
                                         std::chrono::seconds(5));
            }
            ASSERT_TRUE(opened) << "the File menu did not open";
            break;
        }
        }
        switch (c.by) {
        case QuitBy::signal:
            app->terminate();
            break;
        case QuitBy::key:
            test::type(input, {test::keys::control}, keyQ);
            break;
        case QuitBy::menu:
            // Quit is the File menu's last item: up from the first.
            test::type(input, {}, keyUp);
            test::type(input, {}, test::keys::ret);
            break;
        case QuitBy::windowClose:
            desktop.requestClose(*window);
            break;
        }
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(*app));
        EXPECT_EQ(markerCount(project), 1) << "the project was not saved";
    }
}


// Types `text` as a person does, holding Shift for the characters that need it.
void typeText(test::XTestDriver& input, const QString& text)
{
    static const QString shifted = QStringLiteral("~!@#$%^&*()_+{}|:\"<>?");
    for (const QChar c : text) {
        const bool shift = c.isUpper() || shifted.contains(c);
        const std::uint32_t keysym = c.isUpper() ? c.toLower().unicode() : c.unicode();
        if (shift)
            test::type(input, {test::keys::shift}, keysym);
        else
            test::type(input, {}, keysym);
    }
}

enum class MovieChosen { same, another, none };

// Two short movies with sound, of 2 s and 3 s, so the second is told from the first.
void copyTwoMovies(const QString& first, const QString& second)
{
    test::FixtureMovieSpec spec;
    spec.duration = 2.0;
    spec.audioTracks = {test::FixtureTone{}};
    ASSERT_TRUE(QFile::copy(test::fixtureMovie(spec), first));
    spec.duration = 3.0;
    ASSERT_TRUE(QFile::copy(test::fixtureMovie(spec), second));
}

// File › Create project from video… or Open project… over a movie opened from the command line, a
// movie or project chosen in the dialog the program shows (or the dialog cancelled), then a quit: the
// program ends with status 0, whichever way the quit comes. The movie's editor gives way while the
// File menu's item that asked for it is still being handled.
TEST_F(RealWindowTest, AQuitAfterAProjectMadeFromAVideoEndsCleanly)
{
    enum class Item { createFromVideo, openProject };
    struct Case {
        Item item;
        MovieChosen chosen;
        QuitBy by;
        const char* name;
        // The quit as soon as the dialog has closed, while the movie is still being opened.
        bool atOnce = false;
    };
    const Case cases[] = {
        {Item::createFromVideo, MovieChosen::same, QuitBy::signal, "the same movie, a signal at once", true},
        {Item::createFromVideo, MovieChosen::same, QuitBy::key, "the same movie, the quit key"},
        {Item::createFromVideo, MovieChosen::same, QuitBy::windowClose, "the same movie, the window's close"},
        {Item::createFromVideo, MovieChosen::same, QuitBy::signal, "the same movie, a signal"},
        {Item::createFromVideo, MovieChosen::another, QuitBy::key, "another movie, the quit key"},
        {Item::createFromVideo, MovieChosen::none, QuitBy::key, "the dialog cancelled, the quit key"},
        {Item::openProject, MovieChosen::another, QuitBy::key, "Open project…, a project, the quit key"},
        {Item::openProject, MovieChosen::another, QuitBy::signal, "Open project…, a project, a signal"},
        {Item::openProject, MovieChosen::same, QuitBy::key, "Open project…, the same movie, the quit key"},
    };
    const QString first = tempHome.path(QStringLiteral("movie.mp4"));
    const QString second = tempHome.path(QStringLiteral("other.mp4"));
    ASSERT_NO_FATAL_FAILURE(copyTwoMovies(first, second));
    const QString project = makeProject(tempHome.path(QStringLiteral("Projects")), QStringLiteral("Chosen Take"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool opening = c.item == Item::openProject;
        const QString chooserTitle = opening ? QStringLiteral("Choose a project or video file")
                                             : QStringLiteral("Choose a video file to create a project from");
        // Open project… chooses a project where the other chooses another movie.
        const QString other = opening ? project : second;
        auto app = start(first);
        const auto window = test::waitForWindowOtherThan(desktop, {QStringLiteral("Kelvara")});
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::waitUntil([&] { return desktop.activeWindow() == window; }, std::chrono::seconds(30)));
        const auto area = desktop.rootRect(*window);
        ASSERT_TRUE(area);
        const std::vector<std::uint32_t> before = desktop.clients();

        // From Open recent: Open project… the fourth item down, Create project from video… the fifth.
        ASSERT_TRUE(openFileMenu(*area)) << "the File menu did not open";
        test::type(input, {}, test::keys::down, opening ? 4 : 5);
        test::type(input, {}, test::keys::ret);
        ASSERT_TRUE(test::waitForActive(desktop, chooserTitle)) << "no dialog to choose the movie";
        if (c.chosen == MovieChosen::none) {
            test::type(input, {}, test::keys::escape);
            ASSERT_TRUE(test::waitUntil([&] { return desktop.activeWindow() == window; }, std::chrono::seconds(30)));
        } else {
            typeText(input, c.chosen == MovieChosen::same ? first : other);
            test::type(input, {}, test::keys::ret);
            if (c.atOnce) {
                ASSERT_TRUE(test::waitUntil([&] { return desktop.activeTitle() != chooserTitle; }, std::chrono::seconds(30)));
            }
        }
        if (!c.atOnce && c.chosen != MovieChosen::none) {
            // The movie's own editor, in place of the one open before.
            std::optional<std::uint32_t> made;
            ASSERT_TRUE(test::waitUntil([&] {
                const auto active = desktop.activeWindow();
                if (!active || std::find(before.begin(), before.end(), *active) != before.end())
                    return false;
                const QString title = desktop.title(*active);
                if (title.isEmpty() || title == chooserTitle || title == QStringLiteral("Kelvara"))
                    return false;
                made = active;
                return true;
            }, std::chrono::seconds(60))) << "the chosen movie did not open";
            std::printf("opened \"%s\"\n", qPrintable(desktop.title(*made)));
        }
        switch (c.by) {
        case QuitBy::signal:
            app->terminate();
            break;
        case QuitBy::key:
            test::type(input, {test::keys::control}, keyQ);
            break;
        case QuitBy::menu:
            break;
        case QuitBy::windowClose:
            if (const auto active = desktop.activeWindow())
                desktop.requestClose(*active);
            break;
        }
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(*app));
    }
}

// A window is open over a movie's editor (Open project…'s dialog, the recovery's answer, the question
// for a handed-over project whose recording is gone) when a second start hands the program another
// movie: that editor gives way with the window standing over it, the new movie opens, and a quit
// then ends with status 0.
TEST_F(RealWindowTest, AFileMenuWindowOverAnEditorThatGivesWayEndsCleanly)
{
    const QString lost = makeProject(tempHome.path(QStringLiteral("Projects")), QStringLiteral("Lost Take"));
    ASSERT_TRUE(QFile::remove(QDir(lost).filePath(QStringLiteral("recording.mov"))));
    struct Case {
        const char* name;
        int itemsDown;       // from Open recent; none when the window comes from a start
        QString handedOver;  // what a start hands the program to bring the window up
        const char* title;
        bool fromTheBar = false;  // the program started without a path, showing the recording bar
    };
    const Case cases[] = {
        {"Open project…", 4, {}, "Choose a project or video file"},
        {"Recover unfinished recordings…", 3, {}, "No unfinished recordings"},
        {"a project without its recording", 0, lost, "Kelvara"},
        {"a project without its recording, over the recording bar", 0, lost, "Kelvara", true},
    };
    const QString first = tempHome.path(QStringLiteral("movie.mp4"));
    const QString second = tempHome.path(QStringLiteral("other.mp4"));
    ASSERT_NO_FATAL_FAILURE(copyTwoMovies(first, second));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QProcess> app;
        std::optional<std::uint32_t> window;
        if (c.fromTheBar) {
            app = run(QStringLiteral(KELVARA_BINARY), {});
            window = waitForActiveBar();
        } else {
            app = start(first);
            window = test::waitForWindow(desktop, QStringLiteral("movie"));
        }
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::waitUntil([&] { return desktop.activeWindow() == window; }, std::chrono::seconds(30)));
        const auto area = desktop.rootRect(*window);
        ASSERT_TRUE(area);

        if (c.handedOver.isEmpty()) {
            ASSERT_TRUE(openFileMenu(*area)) << "the File menu did not open";
            test::type(input, {}, test::keys::down, c.itemsDown);
            test::type(input, {}, test::keys::ret);
        } else {
            auto bringsUp = start(c.handedOver);
            ASSERT_TRUE(bringsUp->waitForFinished(60'000));
        }
        ASSERT_TRUE(test::waitForActive(desktop, QString::fromUtf8(c.title))) << "no window of the item";

        auto handOver = start(second);
        ASSERT_TRUE(handOver->waitForFinished(60'000));
        EXPECT_EQ(handOver->exitCode(), 0);
        ASSERT_TRUE(test::waitForWindow(desktop, QStringLiteral("other"))) << "the second movie did not open";
        ASSERT_EQ(app->state(), QProcess::Running) << "the program ended when its editor gave way";

        ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("other")));
        test::type(input, {test::keys::control}, keyQ);
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(*app));
    }
}

// A question of the editor stands (the long GIF question, the name of a preset to save, whether to
// delete the recording) when a second start hands the program a movie: the editor gives way with the
// question, which gives its cancel answer (the recording stays), the movie opens, and a quit then
// ends with status 0.
TEST_F(RealWindowTest, AMovieHandedOverDuringAnEditorsQuestionOpensInItsPlace)
{
    enum class Question { gifLength, presetName, deleteRecording };
    struct Case {
        Question question;
        const char* name;
        QString title;
    };
    const Case cases[] = {
        {Question::gifLength, "the long GIF question", gifLengthMessage(GifLengthVerdict::warn)},
        {Question::presetName, "the name of a preset", QStringLiteral("Save Preset")},
        {Question::deleteRecording, "the delete question", QStringLiteral("Delete this recording?")},
    };
    const QString second = tempHome.path(QStringLiteral("other.mp4"));
    ASSERT_NO_FATAL_FAILURE(copyTwoMovies(tempHome.path(QStringLiteral("movie.mp4")), second));
    // Where the toolbar's trailing group has its buttons, measured as the editor lays them out: from
    // its right end, Export, Share, Presets, then Delete Recording inside the recording pair.
    const int exportWidth = ExportButton().sizeHint().width();
    const int presetsWidth = PresetsButton().sizeHint().width();
    const int button = metrics::toolbarButtonSide;
    const int presetsRight = 16 + exportWidth + 6 + button + 6;
    const int deleteCentre = presetsRight + presetsWidth + 6 + 3 + button / 2;
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString title = QStringLiteral("Question Demo %1").arg(++run);
        // Long enough for the GIF question; a GIF is what the sheet offers.
        const QString project = makeProject(tempHome.path(QStringLiteral("Projects")), title, {}, 20.0,
                                            [](EditorState& state) { state.setSetting(&EditorState::exportFormat, ExportFormat::gif); });
        auto app = start(project);
        const auto window = test::waitForWindow(desktop, title);
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::waitForActive(desktop, title));
        const auto area = desktop.rootRect(*window);
        ASSERT_TRUE(area);
        const int toolbarMiddle = test::menuBarHeight() + 22;
        const auto clickUntil = [&](int fromRight, const QString& active) {
            for (int attempt = 0; attempt < 10; ++attempt) {
                test::click(input, area->topLeft() + QPoint(area->width() - fromRight, toolbarMiddle));
                if (test::waitForActive(desktop, active, std::chrono::seconds(5)))
                    return true;
            }
            return false;
        };
        switch (c.question) {
        case Question::gifLength:
            ASSERT_TRUE(clickUntil(16 + 20, QStringLiteral("Export"))) << "no export sheet";
            test::type(input, {}, test::keys::ret);
            break;
        case Question::presetName: {
            bool opened = false;
            for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
                test::click(input, area->topLeft() + QPoint(area->width() - presetsRight - presetsWidth / 2, toolbarMiddle));
                opened = test::waitUntil([&] { return desktop.unmanagedWindowAt(area->topLeft() + QPoint(area->width() - presetsRight - presetsWidth / 2, toolbarMiddle + 30)).has_value(); },
                                         std::chrono::seconds(5));
            }
            ASSERT_TRUE(opened) << "the presets menu did not open";
            // Save Current as Preset… is the menu's last item.
            test::type(input, {}, keyUp);
            test::type(input, {}, test::keys::ret);
            break;
        }
        case Question::deleteRecording:
            ASSERT_TRUE(clickUntil(deleteCentre, c.title)) << "no delete question";
            break;
        }
        ASSERT_TRUE(test::waitForActive(desktop, c.title)) << "the question did not come";

        auto handOver = start(second);
        ASSERT_TRUE(handOver->waitForFinished(60'000));
        EXPECT_EQ(handOver->exitCode(), 0);
        ASSERT_TRUE(test::waitForWindow(desktop, QStringLiteral("other"))) << "the handed-over movie did not open";
        ASSERT_EQ(app->state(), QProcess::Running) << "the program ended when its editor gave way";
        ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("other")));
        test::type(input, {test::keys::control}, keyQ);
        ASSERT_NO_FATAL_FAILURE(expectCleanExit(*app));
        EXPECT_TRUE(QFileInfo(QDir(project).filePath(QStringLiteral("project.json"))).isFile()) << "the recording was deleted";
    }
}

} // namespace
} // namespace kelvara
