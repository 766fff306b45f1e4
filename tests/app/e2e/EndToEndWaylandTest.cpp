// The end-to-end road on a Wayland desktop (the headless session of scripts/with-wayland-session.sh):
// nothing there lets a test press keys or move the pointer of the desktop, so the program runs in
// this process and is driven through its widgets with the toolkit's test events. The area with the
// moving picture and a tone is recorded through the real screen-cast portal and PipeWire's sound
// server, edited with the timeline's buttons, exported through the export sheet, and the movie is
// read back frame by frame. Clicks and keys cannot be observed there: the bar says so, and the take
// gets no automatic zooms and no key presses.

#include "EndToEndChecks.h"
#include "recording/RecordedMovieProbe.h"

#include "app/AppMain.h"
#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/system/TemporaryFolder.h"
#include "platform/system/UserDefaults.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingSession.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"
#include "support/WaylandSession.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/ExportSheet.h"
#include "ui/recording/AreaOverlay.h"
#include "ui/recording/RecordingBar.h"
#include "ui/timeline/TimelineLayout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QProcess>
#include <QRasterWindow>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using namespace e2e;

constexpr int kAnimationRate = 60;
const QSize kOutput(1280, 720);
// The recorded area, below and left of the bar (the compositor puts floating windows in the
// middle of the output).
const QRect kArea(48, 448, 320, 240);
const QString kAnimationTitle = QStringLiteral("Kelvara test animation");

// The whole output, grey, with the animation of the X11 run in the area: black, a white bar moving
// across and the frame counter along the bottom as 16 bars, green for 1 and blue for 0. The number
// shown is the tick of the clock, so a late paint skips numbers rather than falling behind.
class Animation final : public QRasterWindow {
public:
    Animation()
    {
        setTitle(kAnimationTitle);
        setFlag(Qt::FramelessWindowHint);
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
        m_timer.start(1000 / kAnimationRate);
    }
    std::int64_t frame() const { return m_clock.nsecsElapsed() * kAnimationRate / 1'000'000'000; }
    std::int64_t painted() const { return m_painted; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRect(QPoint(0, 0), size()), QColor(128, 128, 128));
        const std::int64_t n = frame();
        const int w = kArea.width(), h = kArea.height();
        p.fillRect(kArea, Qt::black);
        const int barWidth = std::max(8, w / 16);
        p.fillRect(kArea.x() + int((n * 8) % std::max(1, w - barWidth)), kArea.y(), barWidth, h, Qt::white);
        for (int bit = 0; bit < 16; ++bit)
            p.fillRect(kArea.x() + bit * (w / 16), kArea.y() + h - h / 8, w / 16, h / 8, (n >> bit) & 1 ? QColor(0, 255, 0) : QColor(0, 0, 255));
        ++m_painted;
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    std::int64_t m_painted = 0;
};

template <typename T = QWidget>
T* childNamed(QWidget* root, const QString& name)
{
    for (T* child : root->findChildren<T*>())
        if (child->objectName() == name || child->accessibleName() == name)
            return child;
    return nullptr;
}

template <typename T>
T* shownTopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// A left click as a person's, press and release, at `at` in `widget`.
void click(QWidget* widget, QPoint at)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}
void click(QWidget* widget)
{
    ASSERT_TRUE(widget);
    // A control follows the state it acts on from the event loop.
    ASSERT_TRUE(test::waitUntil([&] { return widget->isEnabled(); })) << widget->objectName().toStdString() << " stays disabled";
    click(widget, widget->rect().center());
}

class WaylandEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        KELVARA_REQUIRE_WAYLAND_SESSION();
        // The session has PipeWire's PulseAudio server wherever it is installed, as CI has it.
        if (!qEnvironmentVariableIsEmpty("CI")) {
            ASSERT_TRUE(test::testSoundServerStarted()) << "the Wayland session started no PulseAudio server (pipewire-pulse)";
        }
        KELVARA_REQUIRE_TEST_SOUND_SERVER();
        ASSERT_TRUE(test::hasFfprobe());
        // The tone and the program's sound go through PipeWire's PulseAudio server.
        QProcess info;
        info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        ASSERT_TRUE(info.waitForFinished(30'000));
        ASSERT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QStringLiteral("PipeWire"))) << "the sound server is not PipeWire's";
        // The animation fills the output; every window after it floats above it, as dialogs and
        // small windows do on a desktop.
        animation = std::make_unique<Animation>();
        animation->resize(kOutput);
        animation->show();
        ASSERT_TRUE(test::waitUntil([&] { return animation->painted() > 3 && animation->size() == kOutput; }, 30s));
        ASSERT_EQ(QProcess::execute(QStringLiteral("swaymsg"), {QStringLiteral("for_window [tiling] floating enable")}), 0);
    }

    std::unique_ptr<Animation> animation;
};

TEST_F(WaylandEndToEnd, RecordAnAreaWithSoundEditItAndExportIt)
{
    const ScreenDisplay screen{1, QStringLiteral("HEADLESS-1"), QRect(QPoint(0, 0), kOutput), true};
    const std::int64_t required = requiredRecordingBytes(CaptureSource::ofArea(screen, kArea), 30);
    const std::optional<QString> folder = folderWithRoom(required);
    if (!folder)
        GTEST_SKIP() << "no volume has the " << required / (1 << 20) << " MiB the program wants free before it records this area";
    test::ScopedTempHome home(*folder + QStringLiteral("/kelvara-e2e-XXXXXX"));
    {
        AppSettings settings(UserDefaults::standard());
        settings.quickExportFrameRate = QuickExportFrameRate::fps30;
        // On, so that their absence below is the desktop's doing.
        settings.createZoomsAutomatically = true;
    }
    const QString temporary = *privateTemporaryDirectory();
    test::TonePlayer tone(QStringLiteral("kelvara_test_sink"), 440, 0.5);
    ASSERT_TRUE(tone.isPlaying());

    Application app;
    app.start(QString());
    RecordingBar* bar = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (bar = app.recording().bar()) && bar->isVisible(); }, 60s)) << "the recording bar did not show";
    const auto manager = app.recording().manager();
    ASSERT_FALSE(manager->clicksAndKeysObservable());

    // 1. Before the take the bar says what this desktop keeps from it.
    QWidget* notice = childNamed(bar, QStringLiteral("sessionNotice"));
    ASSERT_TRUE(notice) << "the bar shows no notice on Wayland";
    EXPECT_TRUE(notice->isVisible());
    bool said = false;
    for (QLabel* label : notice->findChildren<QLabel*>())
        said = said || label->text() == RecordingManager::unobservableInputNotice();
    EXPECT_TRUE(said) << "the notice does not say that clicks and keys cannot be recorded";
    EXPECT_TRUE(RecordingManager::unobservableInputNotice().contains(QStringLiteral("clicks and key presses cannot be recorded")));

    // 2. Area: the drag over the animation, then Record Area.
    // The screens are listed a moment after the bar shows: the click is repeated until the overlay shows.
    AreaOverlay* overlay = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        click(childNamed(bar, QStringLiteral("areaSource")));
        return test::waitUntil([&] { return (overlay = shownTopLevel<AreaOverlay>()) != nullptr; }, 5s);
    }, 60s)) << "the area overlay did not show; displays known: " << manager->captureService().availableDisplays().size();
    ASSERT_TRUE(test::waitUntil([&] { return overlay->size() == kOutput; }, 30s));
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, overlay->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay, &event);
    };
    send(QEvent::MouseButtonPress, kArea.topLeft(), Qt::LeftButton);
    send(QEvent::MouseMove, kArea.center(), Qt::LeftButton);
    send(QEvent::MouseMove, kArea.topLeft() + QPoint(kArea.width(), kArea.height()), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, kArea.topLeft() + QPoint(kArea.width(), kArea.height()), Qt::NoButton);
    ASSERT_TRUE(overlay->toolbar()) << "the drag made no selection";
    ASSERT_TRUE(test::waitUntil([&] { return childNamed(overlay, QStringLiteral("recordArea")) != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(click(childNamed(overlay, QStringLiteral("recordArea"))));
    ASSERT_TRUE(test::waitUntil([&] { return !shownTopLevel<AreaOverlay>(); }, 30s));

    // System audio: its menu's first row records every application's sound.
    ASSERT_NO_FATAL_FAILURE(click(childNamed(bar, QStringLiteral("systemAudio"))));
    auto* audioMenu = childNamed<QMenu>(bar, QStringLiteral("systemAudioMenu"));
    ASSERT_TRUE(audioMenu);
    QAction* everyApp = nullptr;
    for (QAction* action : audioMenu->actions())
        if (!everyApp && !action->isSeparator() && action->isEnabled())
            everyApp = action;
    ASSERT_TRUE(everyApp);
    everyApp->trigger();
    audioMenu->close();
    ASSERT_TRUE(test::waitUntil([&] { return manager->captureAudio(); }));

    // 3. Record, ten seconds of the animation, Stop.
    ASSERT_NO_FATAL_FAILURE(click(childNamed(bar, QStringLiteral("record"))));
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::recording; }, 60s)) << "the take did not start";
    EXPECT_FALSE(notice->isVisible()) << "the notice stays up during the take";
    const std::int64_t startFrame = animation->frame();
    ASSERT_TRUE(test::waitUntil([&] { return animation->frame() >= startFrame + 10 * kAnimationRate; }, 120s));
    ASSERT_NO_FATAL_FAILURE(click(childNamed(bar, QStringLiteral("stop"))));

    // 4. The editor opens on the new project and plays it once its movie is ready; paused first.
    EditorWindow* editor = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (editor = app.editor().window()) && editor->isVisible(); }, 120s)) << "no editor opened";
    const auto state = app.editor().currentState();
    ASSERT_TRUE(state);
    ASSERT_TRUE(test::waitUntil([&] { return state->isPlaying(); }, 120s)) << "the new recording did not start playing";
    ASSERT_NO_FATAL_FAILURE(click(childNamed(editor, QStringLiteral("playPause"))));
    ASSERT_TRUE(test::waitUntil([&] { return !state->isPlaying(); }));
    // What this desktop could not see is not in the take.
    EXPECT_FALSE(state->autoZoom());
    EXPECT_TRUE(state->keyPressEvents().empty());
    EXPECT_TRUE(state->zoomRegions().empty()) << state->zoomRegions().size() << " zooms from clicks nobody could see";

    const QStringList made = QDir(AppSettings::defaultProjectDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(made.size(), 1);
    const QString project = QDir(AppSettings::defaultProjectDirectory()).filePath(made.front());
    const QString recording = QDir(project).filePath(QStringLiteral("recording.mov"));
    const double length = movieLength(recording);
    ASSERT_GT(length, 7.0);
    // The tone, through PipeWire, in the recording's system-audio track: in most half seconds (the
    // player of a busy machine may miss a few milliseconds of it).
    int toneHeard = 0;
    for (int half = 2; half < 14; ++half)
        toneHeard += std::abs(test::recordedToneFrequency(recording, 0, half * 0.5, half * 0.5 + 0.5) - 440.0) < 5.0;
    EXPECT_GE(toneHeard, 9) << "the tone is missing from the recording's sound";

    // A click on the ruler moves the playhead there: where the ruler puts a time is learnt from two
    // clicks, then the click is repeated until the playhead is there. Places on the ruler are shares
    // of its width: a busy compositor may size the new window late, and the ruler spans the
    // recording whatever its width.
    QWidget* canvas = childNamed(editor, QStringLiteral("timelineCanvas"));
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(test::waitUntil([&] { return editor->width() >= editor->screen()->availableGeometry().width() / 2; }, 30s))
        << "the editor stayed " << editor->width() << " wide beside " << [] {
               std::string shown;
               for (QWidget* w : QApplication::topLevelWidgets())
                   if (w->isVisible())
                       shown += std::string(" ") + w->metaObject()->className() + " " + std::to_string(w->width());
               return shown;
           }();
    const int rulerY = int(timeline::rulerHeight / 2);
    // The playhead is read once it has moved and settled: a busy machine's player may take the
    // seek late, and until it does the playhead stands still where it was.
    auto timeAt = [&](double share) {
        const double before = state->currentTime();
        click(canvas, QPoint(int(std::lround(share * canvas->width())), rulerY));
        test::waitUntil([&] { return state->currentTime() != before; }, std::chrono::seconds(2));
        double last = -1;
        for (int look = 0; look < 40; ++look) {
            test::drainEvents(50ms);
            if (state->currentTime() == last)
                break;
            last = state->currentTime();
        }
        return state->currentTime();
    };
    auto seekTo = [&](double time, double tolerance) {
        const double x1 = 0.25, x2 = 0.75;
        const double t1 = timeAt(x1), t2 = timeAt(x2);
        std::string readings = "ruler " + std::to_string(t1) + " at " + std::to_string(x1) + ", " + std::to_string(t2) +
                               " at " + std::to_string(x2) + " of the width " + std::to_string(canvas->width()) + "; playhead";
        if (t2 <= t1) {
            ADD_FAILURE() << readings;
            return false;
        }
        double x = x1 + (time - t1) * (x2 - x1) / (t2 - t1);
        for (int attempt = 0; attempt < 5; ++attempt) {
            const double at = timeAt(x);
            if (std::abs(at - time) <= tolerance)
                return true;
            readings += " " + std::to_string(at) + " at " + std::to_string(x);
            x += (time - at) * (x2 - x1) / (t2 - t1);
        }
        ADD_FAILURE() << readings;
        return false;
    };
    auto button = [&](const char* name) { return childNamed(editor, QString::fromLatin1(name)); };

    // Cut 5 s to 6 s: In at 5 s, Out at 6 s, Cut.
    ASSERT_TRUE(seekTo(5.0, 0.05));
    ASSERT_NO_FATAL_FAILURE(click(button("markIn")));
    ASSERT_TRUE(seekTo(6.0, 0.05));
    ASSERT_NO_FATAL_FAILURE(click(button("markOut")));
    ASSERT_NO_FATAL_FAILURE(click(button("cutRange")));
    ASSERT_TRUE(test::waitUntil([&] { return state->cutRegions().size() == 1; }));
    // Twice the speed from 0 s to 2 s, from the timeline's Speed menu.
    ASSERT_TRUE(seekTo(0.0, 0.05));
    ASSERT_NO_FATAL_FAILURE(click(button("markIn")));
    ASSERT_TRUE(seekTo(2.0, 0.05));
    ASSERT_NO_FATAL_FAILURE(click(button("markOut")));
    auto* speed = childNamed<QToolButton>(editor, QStringLiteral("speedPresets"));
    ASSERT_TRUE(speed && speed->menu());
    ASSERT_TRUE(test::waitUntil([&] { return speed->isEnabled(); }));
    QAction* twice = nullptr;
    for (QAction* action : speed->menu()->actions())
        if (action->text().startsWith(QStringLiteral("2×")))
            twice = action;
    ASSERT_TRUE(twice);
    twice->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return state->speedSegments().size() == 1; }));
    // A zoom at the playhead, at the end: the toolbar's Add Zoom.
    ASSERT_NO_FATAL_FAILURE(click(button("goToEnd")));
    ASSERT_TRUE(test::waitUntil([&] { return state->currentTime() > state->editedDuration() - 0.5; }));
    QAbstractButton* addZoom = nullptr;
    for (auto* candidate : editor->findChildren<QAbstractButton*>())
        if (candidate->toolTip().startsWith(QStringLiteral("Add Zoom at Playhead")))
            addZoom = candidate;
    ASSERT_NO_FATAL_FAILURE(click(addZoom));
    ASSERT_TRUE(test::waitUntil([&] { return state->zoomRegions().size() == 1; }));

    // 5. Export through the sheet: the Export button, then Return on the sheet.
    const QString exports = home.path(QStringLiteral("Desktop"));
    QDir().mkpath(exports);
    ASSERT_NO_FATAL_FAILURE(click(childNamed(editor, QStringLiteral("Export"))));
    ExportSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (sheet = shownTopLevel<ExportSheet>()) != nullptr; }, 30s)) << "the export sheet did not show";
    QTest::keyClick(sheet, Qt::Key_Return);
    QString movie;
    ASSERT_TRUE(test::waitUntil([&] { return !(movie = finishedExport(exports).value_or(QString())).isEmpty(); }, 300s))
        << "no finished movie in " << exports.toStdString();

    // 6. The editor closes and saves; the project holds the edits and nothing temporary.
    editor->close();
    ASSERT_TRUE(test::waitUntil([&] { return !app.editor().isOpen(); }, 60s));
    ASSERT_TRUE(test::waitUntil([&] { return bar->isVisible(); }, 30s)) << "the bar did not come back";
    const QStringList kept = QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : kept)
        EXPECT_FALSE(name.startsWith(QLatin1Char('.')) || name.contains(QStringLiteral("partial"))) << name.toStdString();
    const QStringList leftOver = QDir(temporary).entryList({QStringLiteral("Kelvara_*")}, QDir::Files);
    EXPECT_TRUE(leftOver.isEmpty()) << leftOver.join(QLatin1Char(' ')).toStdString();

    const double recorded = movieLength(recording);
    EXPECT_NEAR(recorded, 10.0, 2.0) << "the recording is not about ten seconds";
    std::shared_ptr<EditorState> edits;
    ASSERT_TRUE(test::waitUntil([&] { return (edits = restoredEdits(project, recorded)) && !edits->cutRegions().empty() && !zoomRanges(project).empty(); }, 30s))
        << "the project was not saved with its edits";
    ASSERT_NO_FATAL_FAILURE(checkEdits(*edits, project));
    // The one zoom is the one added: none came from clicks.
    EXPECT_EQ(zoomRanges(project).size(), 1u);
    EXPECT_TRUE(edits->keyPressEvents().empty());
    ASSERT_NO_FATAL_FAILURE(checkMovie(movie, project, *edits, kArea.size()));
}

} // namespace
} // namespace kelvara
