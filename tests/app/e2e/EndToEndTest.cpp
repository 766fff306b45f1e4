// The program as a person uses it, driven only through the test X server and its window manager:
// an area with a moving picture and a tone is recorded from the recording bar, edited in the
// editor with its keys and buttons, exported through the export sheet, and the movie is read back
// frame by frame. The project is then reopened in a new start of the program.

#include "EndToEndChecks.h"

#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "model/AppSettings.h"
#include "platform/system/TemporaryFolder.h"
#include "recording/RecordingFakes.h"
#include "recording/RecordingSession.h"
#include "support/DesktopSession.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "support/TestWindows.h"
#include "ui/editor/EditorToolbar.h"
#include "ui/recording/AreaOverlay.h"
#include "ui/shell/ShellFiles.h"
#include "ui/recording/RecordingBar.h"
#include "ui/timeline/TimelineLayout.h"
#include "ui/timeline/TimelineView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// libdbus keeps a buffer of the session bus connection Qt opens; it is not ours to free.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using namespace e2e;
namespace k = test::keys;

constexpr int kAnimationRate = 60;
// The recorded area: the animation's window, away from the bar at the top of the screen.
const QRect kArea(480, 360, 320, 240);

QString binary()
{
    return QStringLiteral(KELVARA_BINARY);
}

// The recording bar as this process lays it out, over a controller with stand-in services: where
// its controls lie in the real bar's window.
class BarTwin {
public:
    BarTwin()
    {
        RecordingServices services;
        services.timeline = std::make_shared<CaptureTimeline>();
        auto capture = std::make_unique<test::FakeCapture>(m_journal, services.timeline);
        capture->displays = {ScreenDisplay{1, QString(), QRect(0, 0, 1920, 1080), true}};
        services.capture = std::move(capture);
        services.pointer = std::make_unique<test::FakePointer>(m_journal);
        services.keys = std::make_unique<test::FakeKeys>(m_journal);
        services.camera = std::make_unique<test::FakeCamera>(m_journal, "camera", "Kelvara_webcam_");
        services.camera2 = std::make_unique<test::FakeCamera>(m_journal, "camera2", "Kelvara_webcam2_");
        services.microphones = std::make_unique<test::FakeMicrophones>(m_journal);
        services.teleprompter = std::make_unique<test::FakeTeleprompter>(m_journal);
        services.exporter = std::make_unique<test::FakeExporter>(m_journal);
        services.projects = std::make_unique<test::JournalledProjects>(m_journal, makeProjectStore(AppSettings::shared()));
        services.windowPicker = std::make_unique<test::FakeWindowPicker>(m_journal);
        services.areaSelector = std::make_unique<test::FakeAreaSelector>(m_journal);
        services.editorWindows = std::make_unique<test::FakeEditorWindows>(m_journal);
        services.notices = std::make_unique<test::FakeNotices>(m_journal);
        services.freeSpace = [](const QString&) { return std::int64_t{1} << 40; };
        m_manager = RecordingManager::create(std::move(services));
        m_bar = std::make_unique<RecordingBar>(m_manager);
        // The application gives the bar its menu, which adds the menu button.
        m_bar->setApplicationMenu(new QMenu(m_bar.get()));
        showFace(QStringLiteral("idleFace"));
    }

    // Lays the bar out with only `face` showing, as the controller's status would.
    void showFace(const QString& face)
    {
        for (const char* name : {"idleFace", "recordingFace", "finishingFace", "errorBanner", "warningBanner"})
            m_bar->findChild<QWidget*>(QString::fromLatin1(name))->setVisible(face == QLatin1String(name));
        // Shown (off screen) so every nested layout places its widgets.
        m_bar->show();
        m_bar->layout()->activate();
        m_bar->adjustSize();
        test::drainEvents();
    }
    QSize size() const { return m_bar->size(); }
    QPoint centre(const QString& name) const { return test::centreOfChild(m_bar.get(), name).value_or(QPoint(-1, -1)); }

private:
    test::Journal m_journal;
    std::shared_ptr<RecordingManager> m_manager;
    std::unique_ptr<RecordingBar> m_bar;
};

// Where the area overlay puts its "Record Area" button once `area` has been dragged on a screen.
QPoint recordAreaButton(QSize screen, const QRect& area)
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
    send(QEvent::MouseMove, area.topLeft() + QPoint(area.width() / 2, area.height() / 2), Qt::LeftButton);
    send(QEvent::MouseMove, area.topLeft() + QPoint(area.width(), area.height()), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, area.topLeft() + QPoint(area.width(), area.height()), Qt::NoButton);
    if (!overlay.toolbar())
        return {-1, -1};
    test::drainEvents();
    return test::centreOfChild(&overlay, QStringLiteral("recordArea")).value_or(QPoint(-1, -1));
}

// The editor's toolbar and timeline as this process lays them out at the window's width: where
// their controls lie in the real window (the menu bar above the toolbar, the timeline at the bottom).
class EditorTwin {
public:
    explicit EditorTwin(QSize client) : m_state(EditorState::create())
    {
        PlaybackRuntime::set(m_state->duration, 10);
        m_toolbar = std::make_unique<EditorToolbar>(m_state);
        m_toolbar->resize(client.width(), m_toolbar->sizeHint().height());
        m_toolbar->show();
        m_timeline = std::make_unique<timeline::TimelineView>(m_state, timeline::TimelinePlayback{});
        m_timeline->resize(client.width(), m_timeline->idealHeight());
        m_timeline->show();
        test::drainEvents();
    }
    std::optional<QPoint> toolbarControl(const QString& name) const
    {
        const auto at = test::centreOfChild(m_toolbar.get(), name);
        return at ? std::optional(*at + QPoint(0, test::menuBarHeight())) : std::nullopt;
    }
    // A control of the timeline's header, from the top left of its track area (the ruler's top):
    // the timeline is as tall as its tracks, so the real window's track area is found on screen.
    std::optional<QPoint> timelineControl(const QString& name) const
    {
        const auto at = test::centreOfChild(m_timeline.get(), name);
        const auto* canvas = m_timeline->findChild<QWidget*>(QStringLiteral("timelineCanvas"));
        if (!at || !canvas)
            return std::nullopt;
        return *at - canvas->mapTo(m_timeline.get(), QPoint(0, 0));
    }

private:
    std::shared_ptr<EditorState> m_state;
    std::unique_ptr<EditorToolbar> m_toolbar;
    std::unique_ptr<timeline::TimelineView> m_timeline;
};


class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        KELVARA_REQUIRE_TEST_WINDOW_MANAGER();
        KELVARA_REQUIRE_TEST_SOUND_SERVER();
        ASSERT_TRUE(desktop.isReady());
        ASSERT_TRUE(input.isReady());
        // Each key typed arrives once, however long the machine takes between press and release.
        desktop.setKeyRepeat(false);
    }

    // A home on a volume with room for a recording of `source` at `rate` pictures a second.
    void makeHome(const CaptureSource& source, int rate)
    {
        const std::int64_t required = requiredRecordingBytes(source, rate);
        const std::optional<QString> folder = folderWithRoom(required);
        if (!folder) {
            GTEST_SKIP() << "neither " << QDir::tempPath().toStdString() << " (" << QStorageInfo(QDir::tempPath()).bytesAvailable() / (1 << 20)
                         << " MiB free) nor /dev/shm has the " << required / (1 << 20)
                         << " MiB the program wants free before it records this area";
        }
        home.emplace(*folder + QStringLiteral("/kelvara-e2e-XXXXXX"));
    }
    void TearDown() override
    {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(60'000)) {
                    process->kill();
                    process->waitForFinished(60'000);
                }
            }
        }
    }

    QProcess& start(const QStringList& arguments = {})
    {
        processes.push_back(test::startProgram(binary(), *home, arguments));
        return *processes.back();
    }
    QString projectsFolder() const { return AppSettings::defaultProjectDirectory(); }

    // The bar's window once it shows; `twin` gives the places of its controls.
    std::optional<QRect> waitForBar(QSize expected)
    {
        std::optional<QRect> rect;
        test::waitFor([&] {
            const auto window = desktop.windowTitled(QStringLiteral("Kelvara"));
            rect = window ? desktop.rootRect(*window) : std::nullopt;
            lastBar = rect.value_or(QRect());
            return rect && rect->size() == expected;
        }, 60s);
        return rect && rect->size() == expected ? rect : std::nullopt;
    }
    QString windowTitles()
    {
        QStringList titles;
        for (auto window : desktop.clients())
            titles << desktop.title(window);
        return titles.join(QStringLiteral(", "));
    }
    void clickIn(const QRect& window, QPoint inside) { test::click(input, window.topLeft() + inside); }
    // Clicks the button at `at` until its menu shows below it.
    bool openMenu(QPoint at)
    {
        return test::waitFor([&] {
            test::click(input, at);
            return test::waitFor([&] { return desktop.unmanagedWindowAt(at + QPoint(0, 40)).has_value(); }, 5s);
        }, 60s);
    }

    // The playhead where the window's clip track draws it: a narrow column of its colour as tall
    // as the clip track's playhead, in the window's lower half. Its x, and the top of the track area (the ruler's, just above the clip track) in the
    // window: the timeline is as tall as its tracks.
    struct Playhead {
        int x = 0;
        int tracksTop = 0;
    };
    std::optional<Playhead> playhead(const QRect& client)
    {
        const int top = client.height() / 2;
        const QImage area = desktop.grab(QRect(client.left(), client.top() + top, client.width(), client.height() - top));
        const QColor colour = QColor::fromRgbF(0.35f, 0.75f, 0.85f);
        auto isPlayhead = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= area.width() || y >= area.height())
                return false;
            const QRgb c = reinterpret_cast<const QRgb*>(area.constScanLine(y))[x];
            return std::abs(qRed(c) - colour.red()) < 14 && std::abs(qGreen(c) - colour.green()) < 14 && std::abs(qBlue(c) - colour.blue()) < 14;
        };
        for (int x = 0; x < area.width(); ++x) {
            int run = 0;
            for (int y = 0; y <= area.height(); ++y) {
                if (isPlayhead(x, y)) {
                    ++run;
                    continue;
                }
                // The clip track's playhead is 46 pixels tall, centred in its track; the ruler's and
                // the region tracks' are shorter. The picture in the preview may hold the colour too,
                // but not as a line a few pixels wide.
                const int centre = y - run / 2;
                int across = 0;
                for (int dx = -8; dx <= 8; ++dx)
                    across += isPlayhead(x + dx, centre);
                if (run >= 40 && run <= 48 && across <= 5)
                    return Playhead{x, top + int(std::lround(centre - timeline::clipTrackHeight / 2 - timeline::rulerHeight))};
                run = 0;
            }
        }
        return std::nullopt;
    }


    // What the screen shows, kept where KELVARA_E2E_SCREENS names a folder (to see why a step failed).
    void keepScreen(const char* name)
    {
        const QString folder = qEnvironmentVariable("KELVARA_E2E_SCREENS");
        if (!folder.isEmpty())
            desktop.grab(QRect(0, 0, input.screenWidth(), input.screenHeight())).save(QDir(folder).filePath(QString::fromLatin1(name) + ".png"));
    }

    test::DesktopView desktop;
    test::XTestDriver input;
    std::optional<test::ScopedTempHome> home;
    QRect lastBar;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(EndToEnd, RecordAnAreaEditItExportItAndReopenIt)
{
    const ScreenDisplay screen{1, QString(), QRect(0, 0, input.screenWidth(), input.screenHeight()), true};
    ASSERT_NO_FATAL_FAILURE(makeHome(CaptureSource::ofArea(screen, kArea), 30));
    if (!home)
        return;
    // Thirty pictures a second: the rate a person picks in the settings for a small recording.
    AppSettings settings(UserDefaults::standard());
    settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    ASSERT_EQ(recordingFrameRate(settings), 30);
    const QString temporary = *privateTemporaryDirectory();

    // 1. A moving picture with a frame counter and a tone in the sound server's output.
    test::ScreenAnimation animation(kArea, kAnimationRate);
    ASSERT_TRUE(animation.isReady());
    test::TonePlayer tone(QStringLiteral("kelvara_test_sink"), 440, 0.5);
    ASSERT_TRUE(tone.isPlaying());

    // 2. The bar: Area, a drag over the animation, system audio on, Record, ten seconds, Stop.
    QProcess& app = start();
    BarTwin twin;
    std::optional<QRect> bar = waitForBar(twin.size());
    ASSERT_TRUE(bar) << (keepScreen("bar"), "the recording bar did not show at ") << twin.size().width() << "x" << twin.size().height()
                     << "; it shows at " << lastBar.width() << "x" << lastBar.height();
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Kelvara")));
    std::printf("bar at %d,%d %dx%d; Area at %d,%d\n", bar->x(), bar->y(), bar->width(), bar->height(),
                twin.centre(QStringLiteral("areaSource")).x(), twin.centre(QStringLiteral("areaSource")).y());

    // A click can reach the bar before it has taken in its window: repeated until the overlay shows.
    ASSERT_TRUE(test::waitFor([&] {
        clickIn(*bar, twin.centre(QStringLiteral("areaSource")));
        return test::waitFor([&] { return desktop.unmanagedWindowTitled(QStringLiteral("Select Area")).has_value(); }, 5s);
    }, 60s)) << (keepScreen("area-overlay"), "the area overlay did not show");
    test::drag(input, kArea.topLeft(), kArea.topLeft() + QPoint(kArea.width(), kArea.height()));
    const QPoint recordArea = recordAreaButton(QSize(input.screenWidth(), input.screenHeight()), kArea);
    ASSERT_GE(recordArea.x(), 0) << "the overlay shows no Record Area button";
    test::click(input, recordArea);
    ASSERT_TRUE(test::waitFor([&] { return !desktop.unmanagedWindowTitled(QStringLiteral("Select Area")); }, 30s));

    // System audio: its menu's first row records every application's sound.
    ASSERT_TRUE(test::waitForActive(desktop, QStringLiteral("Kelvara")));
    bar = waitForBar(twin.size());
    ASSERT_TRUE(bar);
    const QPoint audioTile = bar->topLeft() + twin.centre(QStringLiteral("systemAudio"));
    ASSERT_TRUE(openMenu(audioTile));
    test::type(input, {}, k::down);
    test::type(input, {}, k::ret);
    ASSERT_TRUE(test::waitFor([&] { return !desktop.unmanagedWindowAt(audioTile + QPoint(0, 40)); }, 30s));

    const std::int64_t paintedBefore = animation.framesPainted();
    clickIn(*bar, twin.centre(QStringLiteral("record")));
    BarTwin recordingTwin;
    recordingTwin.showFace(QStringLiteral("recordingFace"));
    // The recording face's red dot shows once the recording runs.
    const QPoint dot = bar->topLeft() + recordingTwin.centre(QStringLiteral("statusDot"));
    ASSERT_TRUE(test::waitFor([&] {
        const QImage around = desktop.grab(QRect(dot - QPoint(2, 2), QSize(5, 5)));
        for (int y = 0; y < around.height(); ++y)
            for (int x = 0; x < around.width(); ++x)
                if (qRed(around.pixel(x, y)) > 200 && qGreen(around.pixel(x, y)) < 110 && qBlue(around.pixel(x, y)) < 110)
                    return true;
        return false;
    }, 60s)) << (keepScreen("recording-face"), "the bar did not turn to its recording face");
    // Ten seconds of the animation, counted by its own pictures.
    const std::int64_t paintedAtStart = animation.framesPainted();
    ASSERT_TRUE(test::waitFor([&] { return animation.framesPainted() >= paintedAtStart + 10 * kAnimationRate; }, 120s));
    clickIn(*bar, recordingTwin.centre(QStringLiteral("stop")));
    (void)paintedBefore;

    // 3. The editor opens on the new project.
    const auto editor = test::waitForWindowOtherThan(desktop, {QStringLiteral("Kelvara")}, 120s);
    ASSERT_TRUE(editor) << (keepScreen("editor"), "no editor window opened; windows: ") << windowTitles().toStdString();
    const QString projectName = desktop.title(*editor);
    ASSERT_TRUE(test::waitForActive(desktop, projectName));
    std::optional<QRect> client;
    ASSERT_TRUE(test::waitFor([&] { return (client = desktop.rootRect(*editor)) && client->height() > 400; }, 30s));
    EditorTwin editorTwin(client->size());
    // A new recording plays once its movie is ready: seen as the playhead moving on its own, and
    // paused with K (which only ever pauses) before anything is edited.
    ASSERT_TRUE(test::waitFor([&] {
        const auto first = playhead(*client);
        const auto then = playhead(*client);
        return first && then && first->x != then->x;
    }, 120s)) << (keepScreen("auto-play"), "the new recording did not start playing");
    // A take that lost more than a picture now and then under load says so in a notice over the
    // editor, which has the keys until it is closed: closed with Return, as a user would.
    auto closeNotice = [&] {
        if (desktop.activeTitle() != QStringLiteral("Kelvara"))
            return;
        std::printf("a notice over the editor was closed\n");
        test::type(input, {}, k::ret);
        test::waitForActive(desktop, projectName, 10s);
    };
    closeNotice();
    test::type(input, {}, 'k');
    // The keys act once the movie is loaded: End is repeated until the playhead shows at the end,
    // then Home until it shows at the start. Where it showed last:
    Playhead seen;
    auto playheadIn = [&](std::uint32_t key, double from, double to) {
        return test::waitFor([&] {
            closeNotice();
            test::type(input, {}, key);
            return test::waitFor([&] {
                const auto at = playhead(*client);
                seen = at.value_or(seen);
                return at && at->x >= client->width() * from && at->x <= client->width() * to;
            }, 2s);
        }, 120s);
    };
    // The playhead's place at the end and at the start gives the timeline's scale; the recording
    // in the new project folder gives its length.
    ASSERT_TRUE(playheadIn(k::end, 0.6, 1.0)) << (keepScreen("playhead-end"), "the playhead never reached the end");
    const int endX = seen.x;
    ASSERT_TRUE(playheadIn(k::home, 0.0, 0.1)) << (keepScreen("playhead-start"), "the playhead never came back to the start");
    const int startX = seen.x;
    keepScreen("editor");
    const QStringList made = QDir(projectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    const double length = movieLength(QDir(projectsFolder()).filePath(made.front() + QStringLiteral("/recording.mov")));
    ASSERT_GT(length, 7.0);
    // A click on the ruler moves the playhead there; repeated until the playhead shows there.
    int lastX = endX;
    auto seekTo = [&](double time, double editedLength, int tolerance = 2) {
        const int x = startX + int(std::lround(time / editedLength * (lastX - startX)));
        return test::waitFor([&] {
            const auto now = playhead(*client);
            if (!now)
                return false;
            test::click(input, client->topLeft() + QPoint(x, now->tracksTop + int(timeline::rulerHeight / 2)));
            return test::waitFor([&] {
                const auto at = playhead(*client);
                seen = at.value_or(seen);
                if (!at || std::abs(at->x - x) > tolerance)
                    return false;
                // Still there a moment later: the movie is not playing on from there.
                const auto again = playhead(*client);
                return again && again->x == at->x;
            }, 3s);
        }, 60s);
    };

    // Cut 5 s to 6 s: In at 5 s, Out at 6 s, Delete.
    ASSERT_TRUE(seekTo(5.0, length)) << (keepScreen("seek"), "the playhead did not stay where the ruler was clicked");
    test::type(input, {}, 'i');
    ASSERT_TRUE(seekTo(6.0, length)) << (keepScreen("seek"), "the playhead did not stay where the ruler was clicked");
    test::type(input, {}, 'o');
    test::type(input, {}, k::del);
    // Twice the speed from 0 s to 2 s, through the timeline's Speed menu; the end of the edited
    // length is found again.
    ASSERT_TRUE(test::waitFor([&] {
        test::type(input, {}, k::end);
        return test::waitFor([&] {
            const auto at = playhead(*client);
            seen = at.value_or(seen);
            return at && at->x < endX - 20;
        }, 3s);
    }, 60s)) << (keepScreen("after-cut"), "the cut did not shorten the timeline");
    lastX = seen.x;
    ASSERT_TRUE(seekTo(0.0, length - 1, 30)) << (keepScreen("seek"), "the playhead did not stay where the ruler was clicked");
    test::type(input, {}, 'i');
    ASSERT_TRUE(seekTo(2.0, length - 1, 30)) << (keepScreen("seek"), "the playhead did not stay where the ruler was clicked");
    test::type(input, {}, 'o');
    const auto speed = editorTwin.timelineControl(QStringLiteral("speedPresets"));
    ASSERT_TRUE(speed);
    ASSERT_TRUE(openMenu(client->topLeft() + QPoint(0, seen.tracksTop) + *speed));
    // Slow motion's three rows, then 1.5× and 2×.
    test::type(input, {}, k::down, 5);
    test::type(input, {}, k::ret);
    // A zoom at the playhead, at the end.
    ASSERT_TRUE(playheadIn(k::end, 0.9, 1.0));
    test::type(input, {k::control}, 'k');

    // 4. Export through the sheet: the Export button, then Return on the sheet.
    const auto exportButton = editorTwin.toolbarControl(QStringLiteral("Export"));
    ASSERT_TRUE(exportButton);
    const QString exports = home->path(QStringLiteral("Desktop"));
    QDir().mkpath(exports);
    ASSERT_TRUE(test::waitFor([&] {
        clickIn(*client, *exportButton);
        return test::waitForActive(desktop, QStringLiteral("Export"), 5s);
    }, 60s));
    test::type(input, {}, k::ret);
    QString movie;
    ASSERT_TRUE(test::waitFor([&] { return !(movie = finishedExport(exports).value_or(QString())).isEmpty(); }, 300s))
        << "no finished movie in " << exports.toStdString();

    // 6. Quit as soon as the movie is there (its end may not have reached the editor yet: it is
    // awaited, not asked about); the project folder holds the edits and the recording and nothing
    // temporary.
    ASSERT_TRUE(test::waitForActive(desktop, projectName));
    test::type(input, {k::control}, 'q');
    ASSERT_TRUE(app.waitForFinished(60'000)) << (keepScreen("quit"), "Ctrl+Q did not end the program; windows: ")
                                             << windowTitles().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    const QStringList projects = QDir(projectsFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(projects.size(), 1) << projects.join(QLatin1Char(' ')).toStdString();
    const QString project = QDir(projectsFolder()).filePath(projects.front());
    const QStringList kept = QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_TRUE(kept.contains(QStringLiteral("project.json"))) << kept.join(QLatin1Char(' ')).toStdString();
    for (const QString& name : kept)
        EXPECT_FALSE(name.startsWith(QLatin1Char('.')) || name.contains(QStringLiteral("partial"))) << name.toStdString();
    const QStringList leftOver = QDir(temporary).entryList({QStringLiteral("Kelvara_*")}, QDir::Files);
    EXPECT_TRUE(leftOver.isEmpty()) << leftOver.join(QLatin1Char(' ')).toStdString();

    {
        QFile file(QDir(project).filePath(QStringLiteral("project.json")));
        if (qEnvironmentVariableIsSet("KELVARA_E2E_SCREENS") && file.open(QIODevice::ReadOnly)) {
            QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
            document.remove(QStringLiteral("cursorEvents"));
            std::printf("project: %s\n", QJsonDocument(document).toJson(QJsonDocument::Compact).constData());
        }
    }
    // 5. The movie: picture and sound, the edited length, every kept frame once, the cut absent.
    const QJsonObject recordingProbe = test::ffprobe(QDir(project).filePath(QStringLiteral("recording.mov")));
    const double recorded = recordingProbe[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble();
    EXPECT_NEAR(recorded, 10.0, 2.0) << "the recording is not about ten seconds";
    const auto edits = restoredEdits(project, recorded);
    ASSERT_TRUE(edits);
    ASSERT_NO_FATAL_FAILURE(checkEdits(*edits, project));
    ASSERT_NO_FATAL_FAILURE(checkMovie(movie, project, *edits, kArea.size()));

    // A new start: the project is the newest of the recent list and opens with its edits.
    EXPECT_EQ(recentEntries(projectsFolder(), 1), std::vector<QString>{project});
    QProcess& again = start();
    ASSERT_TRUE(waitForBar(twin.size()));
    ASSERT_TRUE(test::waitFor([&] {
        test::type(input, {k::control, k::alt}, 'z');
        return test::waitFor([&] { return desktop.windowTitled(projectName).has_value(); }, 5s);
    }, 120s)) << (keepScreen("reopen"), "the last project did not open; windows: ") << windowTitles().toStdString();
    const auto reopened = desktop.windowTitled(projectName);
    ASSERT_TRUE(reopened);
    desktop.requestClose(*reopened);
    ASSERT_TRUE(test::waitFor([&] { return !desktop.windowTitled(projectName); }, 60s));
    // The bar comes back; its key can arrive before it has taken in that it is active.
    ASSERT_TRUE(test::waitFor([&] {
        test::type(input, {k::control}, 'q');
        return again.waitForFinished(5'000);
    }, 90s)) << (keepScreen("quit-again"), "Ctrl+Q did not end the second start; windows: ") << windowTitles().toStdString();
    EXPECT_EQ(again.exitCode(), 0);
    const auto saved = restoredEdits(project, recorded);
    ASSERT_TRUE(saved);
    ASSERT_NO_FATAL_FAILURE(checkEdits(*saved, project));
}

} // namespace
} // namespace kelvara
