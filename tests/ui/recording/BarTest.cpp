// The recording bar on the offscreen platform, over a controller with stand-in services: what the
// buttons start, what the source buttons show after a pick, the record guard, the menus, the
// banners and the faces, and what the bar starts when it is first shown.

#include "capture/MicLevelMonitor.h"
#include "capture/WebcamService.h"
#include "platform/capture/DeviceEvents.h"
#include "platform/capture/SyntheticCamera.h"
#include "recording/RecordingFakes.h"
#include "support/CaptureServices.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"
#include "ui/recording/BarWidgets.h"
#include "ui/recording/RecordingBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelvara {
namespace {

const ScreenDisplay kDisplay{7, QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), true};
const ScreenDisplay kSecondDisplay{8, QStringLiteral("HDMI-1"), QRect(1920, 0, 2560, 1440), false};

// A camera slot whose bubble and preview come from a real camera service on a synthetic camera.
class PreviewingCamera final : public CameraRecording {
public:
    PreviewingCamera(CameraSlot slot, std::shared_ptr<CameraBackend> backend) : m_service(slot, std::move(backend)) {}
    bool isRecording() const override { return false; }
    void startRecording(bool, QObject*, Completion done) override { done(Error(ErrorKind::failed, QStringLiteral("no"))); }
    void pauseRecording() override {}
    void resumeRecording() override {}
    void stopRecording(QObject*, MovieCompletion done) override { done(std::nullopt); }
    void cancelRecording(QObject*, MovieCompletion done) override { done(std::nullopt); }
    std::optional<double> firstFrameHostTime() const override { return std::nullopt; }
    void clearFirstFrameHostTime() override {}
    std::optional<QString> outputURL() const override { return std::nullopt; }
    std::optional<Error> recordingError() const override { return std::nullopt; }
    WebcamService* service() override { return &m_service; }

private:
    WebcamService m_service;
};

// Device notices the test sends through a pipe.
class PipeEvents final : public DeviceEventSource {
public:
    PipeEvents() { EXPECT_EQ(::pipe2(m_fds, O_NONBLOCK | O_CLOEXEC), 0); }
    ~PipeEvents() override
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    int descriptor() const override { return m_fds[0]; }
    bool readNotices() override
    {
        char buffer[64];
        bool any = false;
        while (::read(m_fds[0], buffer, sizeof buffer) > 0)
            any = true;
        return any;
    }
    void announce() { EXPECT_EQ(::write(m_fds[1], "!", 1), 1); }
    // Notices not read yet.
    int waiting() const
    {
        int bytes = 0;
        ::ioctl(m_fds[0], FIONREAD, &bytes);
        return bytes;
    }

private:
    int m_fds[2] = {-1, -1};
};

class BarTest : public test::TempHomeTest {
public:
    void makeBar(bool previewingCamera = false, bool clicksAndKeysObservable = true)
    {
        RecordingServices services;
        services.clicksAndKeysObservable = clicksAndKeysObservable;
        services.timeline = std::make_shared<CaptureTimeline>();
        auto capture = std::make_unique<test::FakeCapture>(journal, services.timeline);
        capture->displays = {kDisplay};
        this->capture = capture.get();
        services.capture = std::move(capture);
        services.pointer = std::make_unique<test::FakePointer>(journal);
        services.keys = std::make_unique<test::FakeKeys>(journal);
        if (previewingCamera) {
            cameras = std::make_shared<SyntheticCameraBackend>(std::vector<SyntheticCameraSpec>{
                {QStringLiteral("synthetic-1"), QStringLiteral("Desk Camera")}, {QStringLiteral("synthetic-2"), QStringLiteral("Room Camera")}});
            services.camera = std::make_unique<PreviewingCamera>(CameraSlot::primary, cameras);
            services.camera2 = std::make_unique<PreviewingCamera>(CameraSlot::secondary, cameras);
        } else {
            services.camera = std::make_unique<test::FakeCamera>(journal, "camera", "Kelvara_webcam_");
            services.camera2 = std::make_unique<test::FakeCamera>(journal, "camera2", "Kelvara_webcam2_");
        }
        auto microphones = std::make_unique<test::FakeMicrophones>(journal);
        this->microphones = microphones.get();
        services.microphones = std::move(microphones);
        services.teleprompter = std::make_unique<test::FakeTeleprompter>(journal);
        services.exporter = std::make_unique<test::FakeExporter>(journal);
        services.projects = std::make_unique<test::JournalledProjects>(journal, makeProjectStore(AppSettings::shared()));
        auto picker = std::make_unique<test::FakeWindowPicker>(journal);
        windowPicker = picker.get();
        services.windowPicker = std::move(picker);
        auto selector = std::make_unique<test::FakeAreaSelector>(journal);
        areaSelector = selector.get();
        services.areaSelector = std::move(selector);
        services.editorWindows = std::make_unique<test::FakeEditorWindows>(journal);
        services.notices = std::make_unique<test::FakeNotices>(journal);
        // The machine's own free space must not decide whether a take may start. Read on a worker.
        services.freeSpace = [this](const QString&) { return freeBytes.load(); };
        manager = RecordingManager::create(std::move(services));
        bar = std::make_unique<RecordingBar>(manager);
    }
    void showBar()
    {
        bar->show();
        ASSERT_TRUE(test::waitUntil([&] { return manager->selectedSource().has_value(); }));
    }
    template <typename T = QAbstractButton>
    T* child(const char* name)
    {
        T* found = bar->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QStringList titles(QMenu* menu)
    {
        QStringList list;
        for (QAction* action : menu->actions())
            list << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return list;
    }
    long count(const std::string& call) const { return std::count(journal.calls.begin(), journal.calls.end(), call); }

    test::Journal journal;
    std::atomic<std::int64_t> freeBytes{std::int64_t{1} << 40};
    std::shared_ptr<SyntheticCameraBackend> cameras;
    test::FakeCapture* capture = nullptr;
    test::FakeMicrophones* microphones = nullptr;
    test::FakeWindowPicker* windowPicker = nullptr;
    test::FakeAreaSelector* areaSelector = nullptr;
    std::shared_ptr<RecordingManager> manager;
    std::unique_ptr<RecordingBar> bar;
};

TEST_F(BarTest, FirstShowChoosesADisplayAndEnablesRecord)
{
    makeBar();
    auto* record = child("record");
    EXPECT_FALSE(record->isEnabled());
    showBar();
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofDisplay(kDisplay));
    EXPECT_TRUE(record->isEnabled());
    EXPECT_TRUE(child<QWidget>("idleFace")->isVisible());
    EXPECT_FALSE(child<QWidget>("recordingFace")->isVisible());
}

TEST_F(BarTest, RecordCannotStartTwiceWhileTheControllerStarts)
{
    makeBar();
    showBar();
    capture->holdStart = true;
    auto* record = child("record");
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return count("capture.start(audio=0,mic=0)") == 1; }));
    // From the first press until the controller answers, Record is off.
    EXPECT_FALSE(record->isEnabled());
    EXPECT_TRUE(bar->isStartPending());
    QTest::mouseClick(record, Qt::LeftButton);
    capture->heldStart();
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::recording; }));
    ASSERT_TRUE(test::waitUntil([&] { return !bar->isStartPending(); }));
    EXPECT_EQ(count("capture.start(audio=0,mic=0)"), 1);
    EXPECT_TRUE(child<QWidget>("recordingFace")->isVisible());
    EXPECT_FALSE(child<QWidget>("idleFace")->isVisible());
}

TEST_F(BarTest, WhileTheTakeStartsTheBarSaysSoAndItsStopEndsTheTakeOnceBegun)
{
    makeBar();
    showBar();
    capture->holdStart = true;
    QTest::mouseClick(child("record"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return bool(capture->heldStart); }));
    // Not the idle look: the take's own face, saying it is starting, with Stop at hand.
    EXPECT_FALSE(child<QWidget>("idleFace")->isVisible());
    EXPECT_TRUE(child<QWidget>("recordingFace")->isVisible());
    EXPECT_EQ(child<QLabel>("elapsed")->text(), QStringLiteral("Starting..."));
    EXPECT_FALSE(child("pauseResume")->isEnabled());
    QTest::mouseClick(child("stop"), Qt::LeftButton);
    EXPECT_EQ(count("capture.stop"), 0);
    capture->heldStart();
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::idle && count("capture.stop") == 1; }))
        << "the take was left running";
    EXPECT_TRUE(child<QWidget>("idleFace")->isVisible());
}

TEST_F(BarTest, AFailedStartGivesRecordBackAndShowsTheError)
{
    makeBar();
    showBar();
    capture->startFailure = Error(ErrorKind::ioFailed, QStringLiteral("the server went away"));
    QTest::mouseClick(child("record"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return manager->errorMessage().has_value(); }));
    ASSERT_TRUE(test::waitUntil([&] { return child("record")->isEnabled(); }));
    auto* banner = child<QWidget>("errorBanner");
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->findChild<QLabel*>(QStringLiteral("message"))->text(),
              QStringLiteral("Failed to start recording: the server went away"));
    QTest::mouseClick(banner->findChild<QAbstractButton*>(QStringLiteral("dismiss")), Qt::LeftButton);
    EXPECT_FALSE(manager->errorMessage().has_value());
    EXPECT_FALSE(banner->isVisible());
}

// Before the press the bar says when the disk lacks the room a take of the chosen source and sound
// needs, in the words a refused start would use, and stops saying it once there is room.
TEST_F(BarTest, TheBarSaysBeforeThePressWhenTheDiskIsShort)
{
    makeBar();
    showBar();
    auto* notice = child<QWidget>("diskSpaceNotice");
    const CaptureSource area = CaptureSource::ofArea(kDisplay, QRect(200, 100, 800, 600));
    const std::int64_t required = manager->requiredDiskSpace(area);
    freeBytes = required - 1;
    manager->selectedSource = area;
    ASSERT_TRUE(test::waitUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->findChild<QLabel*>()->text(), (RecordingPreflightError{required - 1, required}.message()));

    // System audio takes room too: just enough for the pictures is not enough for both.
    freeBytes = required;
    manager->captureAudio = true;
    const std::int64_t withSound = manager->requiredDiskSpace(area);
    ASSERT_GT(withSound, required);
    ASSERT_TRUE(test::waitUntil(
        [&] { return notice->findChild<QLabel*>()->text() == RecordingPreflightError{required, withSound}.message(); }));
    EXPECT_TRUE(notice->isVisible());

    // The press is refused with the same words.
    QTest::mouseClick(child("record"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return manager->errorMessage().has_value(); }));
    EXPECT_EQ(manager->errorMessage(), (RecordingPreflightError{required, withSound}.message()));
    EXPECT_EQ(manager->status(), RecordingStatus::idle);
    // Said once: the red banner, not also the grey notice below it; the notice is back once the
    // banner is dismissed and the disk is still short.
    const auto showingTheWords = [&] {
        int shown = 0;
        for (QLabel* label : bar->findChildren<QLabel*>())
            shown += label->isVisible() && label->text() == manager->errorMessage().value_or(QString()) ? 1 : 0;
        return shown;
    };
    ASSERT_TRUE(test::waitUntil([&] { return child<QWidget>("errorBanner")->isVisible(); }));
    // The bar looks at the disk again (another area is chosen); once that look has answered:
    const CaptureSource wider = CaptureSource::ofArea(kDisplay, QRect(200, 100, 820, 600));
    const std::int64_t widerNeeds = manager->requiredDiskSpace(wider);
    manager->selectedSource = wider;
    const QString widerWords = RecordingPreflightError{required, widerNeeds}.message();
    ASSERT_TRUE(test::waitUntil([&] { return notice->findChild<QLabel*>()->text() == widerWords; }));
    EXPECT_EQ(showingTheWords(), 1);
    EXPECT_FALSE(notice->isVisible()) << "the refusal is said twice";
    manager->selectedSource = area;
    QTest::mouseClick(child<QWidget>("errorBanner")->findChild<QAbstractButton*>(QStringLiteral("dismiss")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return notice->isVisible(); })) << "the forecast did not come back";

    // Room made: the next look finds it.
    freeBytes = withSound;
    manager->captureAudio = false;
    ASSERT_TRUE(test::waitUntil([&] { return !notice->isVisible(); }));
}

// What Qt warns about while it is installed.
struct QtWarnings {
    QtWarnings() { previous = qInstallMessageHandler(&QtWarnings::take); }
    ~QtWarnings() { qInstallMessageHandler(previous); }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;
    static void take(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg)
            said().push_back(message);
    }
    static QStringList& said()
    {
        static QStringList messages;
        return messages;
    }
    QtMessageHandler previous = nullptr;
};

// The bar's notices, the desktop's limits and the disk's shortage, are laid out without a word
// from Qt, before their text is known and after.
TEST_F(BarTest, TheNoticesAreLaidOutWithoutWarnings)
{
    QtWarnings::said().clear();
    const QtWarnings warnings;
    makeBar(false, false);
    showBar();
    auto* notice = child<QWidget>("diskSpaceNotice");
    const CaptureSource area = CaptureSource::ofArea(kDisplay, QRect(200, 100, 800, 600));
    freeBytes = manager->requiredDiskSpace(area) - 1;
    manager->selectedSource = area;
    ASSERT_TRUE(test::waitUntil([&] { return notice->isVisible(); }));
    auto* text = notice->findChild<QLabel*>();
    EXPECT_EQ(text->height(), text->heightForWidth(260));
    for (const QString& said : QtWarnings::said())
        EXPECT_FALSE(said.contains(QStringLiteral("Negative sizes"))) << said.toStdString();
}

TEST_F(BarTest, ACancelledPickStartsNothingAndTheButtonsShowTheSourceKept)
{
    makeBar();
    showBar();
    struct Case {
        const char* button;
        const char* call;
    };
    for (const Case& c : {Case{"windowSource", "windowPicker.pick"}, Case{"areaSource", "areaSelector.select"}}) {
        QTest::mouseClick(child(c.button), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return count(c.call) == 1; })) << c.button;
        ASSERT_TRUE(test::waitUntil([&] { return manager->sourceMode() == SourceMode::display; })) << c.button;
        EXPECT_EQ(manager->selectedSource(), CaptureSource::ofDisplay(kDisplay));
        EXPECT_EQ(count("capture.start(audio=0,mic=0)"), 0);
    }
    // A pick that chose something shows its kind.
    areaSelector->answer = QRect(100, 100, 400, 300);
    QTest::mouseClick(child("areaSource"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return manager->selectedSource() && manager->selectedSource()->kind == CaptureSource::Kind::area; }));
    EXPECT_EQ(manager->sourceMode(), SourceMode::area);
}

TEST_F(BarTest, TheMenuButtonShowsOnceTheApplicationMenuIsGivenAndOpensIt)
{
    makeBar();
    showBar();
    auto* button = child("menu");
    EXPECT_FALSE(button->isVisible());
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"));
    bar->setApplicationMenu(&menu);
    ASSERT_TRUE(button->isVisible());
    // It sits among the idle controls, clear of the record button.
    EXPECT_FALSE(button->geometry().intersects(child("record")->geometry()));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
    EXPECT_GE(menu.pos().y(), button->mapToGlobal(QPoint(0, button->height())).y());
    menu.hide();
}

TEST_F(BarTest, DisplayButtonIsAMenuOnlyWithTwoDisplays)
{
    makeBar();
    capture->displays = {kDisplay, kSecondDisplay};
    showBar();
    QTest::mouseClick(child("displaySource"), Qt::LeftButton);
    EXPECT_EQ(titles(bar->displayMenu()), (QStringList{QStringLiteral("DP-1 \u2014 1920\u00d71080"), QStringLiteral("HDMI-1 \u2014 2560\u00d71440")}));
    EXPECT_TRUE(bar->displayMenu()->actions()[0]->property("marked").toBool());
    EXPECT_FALSE(bar->displayMenu()->actions()[1]->property("marked").toBool());
    bar->displayMenu()->actions()[1]->trigger();
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofDisplay(kSecondDisplay));
    bar->displayMenu()->hide();
}

TEST_F(BarTest, SystemAudioMenuOffersOnlyWhatTheCaptureCanRecord)
{
    makeBar();
    showBar();
    bar->fillMenus();
    EXPECT_EQ(titles(bar->systemAudioMenu()), (QStringList{QStringLiteral("Record system audio from all apps"), QStringLiteral("-"),
                                                            QStringLiteral("Don't record system audio")}));
    bar->systemAudioMenu()->actions()[0]->trigger();
    EXPECT_TRUE(manager->captureAudio());
    EXPECT_EQ(manager->systemAudioMode(), SystemAudioMode::allApps);
}

TEST_F(BarTest, MicrophoneMenuChoosesAndTurnsOn)
{
    makeBar();
    AudioDeviceSnapshot inputs;
    inputs.inputs = {{QStringLiteral("usb"), QStringLiteral("USB Mic"), false}, {QStringLiteral("builtin"), QStringLiteral("Built-in"), false}};
    inputs.defaultInputID = QStringLiteral("builtin");
    microphones->snapshot = inputs;
    showBar();
    manager->captureMic = false;
    bar->fillMenus();
    QMenu* menu = bar->microphoneMenu();
    ASSERT_EQ(titles(menu).size(), 4);
    menu->actions()[0]->trigger();
    EXPECT_TRUE(manager->captureMic());
    EXPECT_EQ(manager->selectedMicrophoneID(), QStringLiteral("usb"));
    manager->captureMic = false;
}

TEST_F(BarTest, TheBarFollowsTheStatusThroughPauseAndStop)
{
    makeBar();
    showBar();
    QTest::mouseClick(child("record"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::recording; }));
    // The dot as drawn: red while recording, orange while paused.
    const auto dot = [&] {
        auto* widget = child<QWidget>("statusDot");
        return widget->grab().toImage().pixelColor(widget->width() / 2, widget->height() / 2);
    };
    const QColor recording = dot();
    EXPECT_TRUE(recording.red() > 200 && recording.green() < 90) << recording.name().toStdString();
    auto* pause = child<IconButton>("pauseResume");
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(manager->status(), RecordingStatus::paused);
    EXPECT_EQ(pause->symbol(), QStringLiteral("play.fill"));
    EXPECT_EQ(pause->toolTip(), QStringLiteral("Resume"));
    const QColor paused = dot();
    EXPECT_TRUE(paused.red() > 200 && paused.green() > 120 && paused.blue() < 60) << paused.name().toStdString();
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(manager->status(), RecordingStatus::recording);
    EXPECT_EQ(dot(), recording);
    QTest::mouseClick(child("stop"), Qt::LeftButton);
    EXPECT_TRUE(child<QWidget>("finishingFace")->isVisible());
    QTest::mouseClick(child("stop"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::idle; }));
    EXPECT_EQ(count("capture.stop"), 1);
    EXPECT_TRUE(child<QWidget>("idleFace")->isVisible());
}

// Where the desktop hides clicks and keys (Wayland) the bar says so before a take, and only then.
TEST_F(BarTest, TheDesktopsLimitsAreShownBeforeATakeOnly)
{
    makeBar();
    showBar();
    EXPECT_EQ(bar->findChild<QWidget*>(QStringLiteral("sessionNotice")), nullptr);

    bar.reset();
    makeBar(false, false);
    showBar();
    auto* notice = child<QWidget>("sessionNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("message"))->text(), RecordingManager::unobservableInputNotice());
    QTest::mouseClick(child("record"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::recording; }));
    EXPECT_FALSE(notice->isVisible()) << "the notice is for before the take";
    QTest::mouseClick(child("stop"), Qt::LeftButton);
    QTest::mouseClick(child("stop"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::idle; }));
    EXPECT_TRUE(notice->isVisible());
}

TEST_F(BarTest, AtFirstShowTheCameraPreviewStartsAsTurningItOnWould)
{
    makeBar(true);
    manager->captureCamera = true;
    WebcamService* camera = manager->webcamService().service();
    ASSERT_NE(camera, nullptr);
    EXPECT_FALSE(camera->isPreviewing());
    showBar();
    ASSERT_TRUE(test::waitUntil([&] { return camera->isPreviewing(); }));
    ASSERT_TRUE(test::waitUntil([&] { return bar->bubbles().bubble(CameraBubbleSlot::primary) != nullptr; }));
    CameraBubble* bubble = bar->bubbles().bubble(CameraBubbleSlot::primary);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return !bubble->lastPicture().isNull(); }));
    // Turning the camera off stops the preview and hides the bubble.
    manager->captureCamera = false;
    EXPECT_FALSE(camera->isPreviewing());
    EXPECT_FALSE(bubble->isVisible());
}

TEST_F(BarTest, UnpluggingCamera2sCameraTurnsCamera2OffAndCamera1KeepsAnother)
{
    makeBar(true);
    auto events = std::make_unique<PipeEvents>();
    PipeEvents* notices = events.get();
    bar->setCameraEvents(std::move(events));
    showBar();
    WebcamService* first = manager->webcamService().service();
    WebcamService* second = manager->webcamService2().service();
    ASSERT_TRUE(test::waitUntil([&] { return first->availableCameras().size() == 2; }));
    first->selectedCameraID = QStringLiteral("synthetic-1");
    second->selectedCameraID = QStringLiteral("synthetic-2");
    manager->captureCamera = true;
    manager->captureCamera2 = true;
    ASSERT_TRUE(test::waitUntil([&] { return second->isPreviewing(); }));
    cameras->unplug(QStringLiteral("synthetic-2"));
    // The device manager's notice makes the bar look at the cameras again.
    notices->announce();
    ASSERT_TRUE(test::waitUntil([&] { return !manager->captureCamera2(); }));
    EXPECT_TRUE(manager->captureCamera());
    cameras->unplug(QStringLiteral("synthetic-1"));
    notices->announce();
    ASSERT_TRUE(test::waitUntil([&] { return first->availableCameras().empty(); }));
    // With no camera left, camera 1 goes off too.
    EXPECT_TRUE(test::waitUntil([&] { return !manager->captureCamera(); }));
}

TEST_F(BarTest, ACameraNoticeDuringARecordingIsActedOnOnceIdle)
{
    makeBar(true);
    auto events = std::make_unique<PipeEvents>();
    PipeEvents* notices = events.get();
    bar->setCameraEvents(std::move(events));
    showBar();
    WebcamService* first = manager->webcamService().service();
    ASSERT_TRUE(test::waitUntil([&] { return first->availableCameras().size() == 2; }));
    QTest::mouseClick(child("record"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::recording; }));
    cameras->unplug(QStringLiteral("synthetic-2"));
    notices->announce();
    // Read, but the cameras are not listed again while they may be recording.
    ASSERT_TRUE(test::waitUntil([&] { return notices->waiting() == 0; }));
    EXPECT_EQ(first->availableCameras().size(), 2u);
    QTest::mouseClick(child("stop"), Qt::LeftButton);
    QTest::mouseClick(child("stop"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::idle; }));
    ASSERT_TRUE(test::waitUntil([&] { return first->availableCameras().size() == 1; }));
}

TEST_F(BarTest, AtFirstShowTheMicrophoneMeterStartsAsTurningItOnWould)
{
    KELVARA_REQUIRE_TEST_SOUND_SERVER();
    makeBar();
    AudioDeviceSnapshot inputs;
    inputs.inputs = {{test::testSinkMonitorID(), QStringLiteral("Test Microphone"), false}};
    inputs.defaultInputID = test::testSinkMonitorID();
    microphones->snapshot = inputs;
    // Listed before the bar shows, as after an earlier run: nothing about them changes at the show.
    manager->refreshMicrophones();
    manager->captureMic = true;
    EXPECT_FALSE(MicLevelMonitor::shared().isMetering());
    showBar();
    EXPECT_TRUE(MicLevelMonitor::shared().isMetering());
    manager->captureMic = false;
    EXPECT_FALSE(MicLevelMonitor::shared().isMetering());
}

} // namespace
} // namespace kelvara
