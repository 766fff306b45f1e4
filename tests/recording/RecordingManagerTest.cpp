#include "recording/RecordingManager.h"
#include "RecordedMovieProbe.h"

#include "RecordingFakes.h"
#include "SyntheticScreen.h"
#include "platform/media/MediaModule.h"
#include "platform/media/MovieAsset.h"
#include "project/ProjectOpening.h"
#include "core/Numbers.h"
#include "platform/system/TemporaryFolder.h"
#include "project/ProjectSaving.h"
#include "recording/RecordingFiles.h"
#include "recording/RecordingManagerBridge.h"
#include "support/Files.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <random>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kelvara {
namespace {

using test::Journal;
using Calls = std::vector<std::string>;

const ScreenDisplay kDisplay{7, QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), true};

class RecordingManagerTest : public test::TempHomeTest {
public:
    RecordingManagerTest()
    {
        settings.projectDirectory = tempHome.path("Projects");
        settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    }

    void SetUp() override
    {
        // As the program has it by the time a take starts: loaded after the bar's first paint.
        ASSERT_TRUE(loadMediaModule());
        makeManager();
    }

    bool screenTakesRecoveredElsewhere = false;
    bool clicksAndKeysObservable = true;
    bool windowChosenBySystem = false;
    // When set, the screen is captured by the real capture service over synthetic pictures.
    std::shared_ptr<test::SyntheticScreenProbe> realCaptureOf;
    std::shared_ptr<test::StartGate> startGate = std::make_shared<test::StartGate>();

    ~RecordingManagerTest() override { startGate->release(); }

    void makeManager()
    {
        RecordingServices services;
        services.timeline = std::make_shared<CaptureTimeline>();
        auto capture = std::make_unique<test::FakeCapture>(journal, services.timeline);
        capture->displays = {kDisplay};
        std::unique_ptr<ScreenCapturing> realCapture;
        if (realCaptureOf) {
            ScreenCaptureBackend backend = test::syntheticBackend(realCaptureOf);
            backend.systemLoad = nullptr;
            test::StartGate::place(startGate, backend);
            realCapture = std::make_unique<ScreenCaptureService>(std::move(backend), services.timeline);
        }
        auto pointer = std::make_unique<test::FakePointer>(journal);
        auto keys = std::make_unique<test::FakeKeys>(journal);
        auto camera = std::make_unique<test::FakeCamera>(journal, "camera", "Kelvara_webcam_");
        auto camera2 = std::make_unique<test::FakeCamera>(journal, "camera2", "Kelvara_webcam2_");
        auto microphones = std::make_unique<test::FakeMicrophones>(journal);
        microphones->snapshot = inputs;
        auto teleprompter = std::make_unique<test::FakeTeleprompter>(journal);
        auto exporter = std::make_unique<test::FakeExporter>(journal);
        auto projects = std::make_unique<test::JournalledProjects>(journal, makeProjectStore(settings));
        auto window = std::make_unique<test::FakeTeleprompterWindow>(journal);
        auto editors = std::make_unique<test::FakeEditorWindows>(journal);
        auto notices = std::make_unique<test::FakeNotices>(journal);
        auto areaSelector = std::make_unique<test::FakeAreaSelector>(journal);
        auto windowPicker = std::make_unique<test::FakeWindowPicker>(journal);
        this->areaSelector = areaSelector.get();
        this->windowPicker = windowPicker.get();
        services.areaSelector = std::move(areaSelector);
        services.windowPicker = std::move(windowPicker);
        this->capture = capture.get();
        this->pointer = pointer.get();
        this->keys = keys.get();
        this->camera = camera.get();
        this->camera2 = camera2.get();
        this->microphones = microphones.get();
        this->teleprompter = teleprompter.get();
        this->exporter = exporter.get();
        this->projects = projects.get();
        this->editors = editors.get();
        this->notices = notices.get();
        if (realCapture)
            services.capture = std::move(realCapture);
        else
            services.capture = std::move(capture);
        services.pointer = std::move(pointer);
        services.keys = std::move(keys);
        services.camera = std::move(camera);
        services.camera2 = std::move(camera2);
        services.microphones = std::move(microphones);
        services.teleprompter = std::move(teleprompter);
        services.exporter = std::move(exporter);
        services.projects = std::move(projects);
        services.teleprompterWindow = std::move(window);
        services.editorWindows = std::move(editors);
        services.notices = std::move(notices);
        services.freeSpace = [this](const QString&) { return freeBytes; };
        services.currentDisplayID = [this] { return currentDisplay; };
        services.screenTakesRecoveredElsewhere = screenTakesRecoveredElsewhere;
        services.clicksAndKeysObservable = clicksAndKeysObservable;
        services.windowChosenBySystem = windowChosenBySystem;
        manager = RecordingManager::create(std::move(services), settings);
        manager->selectedSource = CaptureSource::ofDisplay(kDisplay);
    }

    // Runs an operation that takes a completion and waits for it.
    template <typename Operation>
    void run(Operation operation)
    {
        bool finished = false;
        operation([&] { finished = true; });
        ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    }

    void start()
    {
        run([&](auto done) { manager->startRecording(done); });
        ASSERT_EQ(manager->status(), RecordingStatus::recording);
    }

    void stop()
    {
        run([&](auto done) { manager->stopRecording(done); });
        ASSERT_EQ(manager->status(), RecordingStatus::idle);
    }

    Calls take()
    {
        Calls calls = std::move(journal.calls);
        journal.calls.clear();
        return calls;
    }

    static bool exists(const std::optional<QString>& path) { return path && QFileInfo::exists(*path); }

    // A controller over the real capture service: takes of a small area, without sound.
    void makeRealManager()
    {
        realCaptureOf = std::make_shared<test::SyntheticScreenProbe>();
        makeManager();
        manager->selectedSource = CaptureSource::ofArea(kDisplay, QRect(100, 200, 320, 240));
        manager->captureMic = false;
        manager->captureAudio = false;
    }

    QStringList projectFolders() const
    {
        return QDir(settings.projectDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // What an ended take left: one new project whose movie has pictures, or nothing at all (no
    // project, and none of the movies it wrote).
    void expectLeft(bool kept, const QStringList& foldersBefore, const std::vector<QString>& movies, const std::string& what)
    {
        ProjectDocumentWriter::shared().waitForIdle();
        QStringList added;
        for (const QString& folder : projectFolders())
            if (!foldersBefore.contains(folder))
                added << folder;
        if (!kept) {
            EXPECT_TRUE(added.isEmpty()) << what << ": a discarded take left a project";
            for (const QString& movie : movies)
                EXPECT_FALSE(QFileInfo::exists(movie)) << what << ": a discarded take left " << movie.toStdString();
            return;
        }
        ASSERT_EQ(added.size(), 1) << what << ": the take was not kept once";
        const Project project = Project::forFolder(settings.projectDirectory() + "/" + added.front());
        const auto probed = MovieAsset::probe(project.filePath("recording.mov"));
        EXPECT_FALSE(test::recordedFrames(project.filePath("recording.mov")).empty())
            << what << ": the kept movie has no picture (" << (probed ? qFormat("{} s", probed->duration.value_or(-1)).toStdString()
                                                                     : probed.error().message.toStdString())
            << ")";
    }

    AppSettings settings{UserDefaults::standard()};
    std::optional<AudioDeviceSnapshot> inputs = AudioDeviceSnapshot{};
    std::int64_t freeBytes = std::int64_t(1) << 50;
    std::optional<std::uint32_t> currentDisplay;
    Journal journal;
    test::FakeCapture* capture = nullptr;
    test::FakePointer* pointer = nullptr;
    test::FakeKeys* keys = nullptr;
    test::FakeCamera* camera = nullptr;
    test::FakeCamera* camera2 = nullptr;
    test::FakeMicrophones* microphones = nullptr;
    test::FakeTeleprompter* teleprompter = nullptr;
    test::FakeExporter* exporter = nullptr;
    test::JournalledProjects* projects = nullptr;
    test::FakeEditorWindows* editors = nullptr;
    test::FakeNotices* notices = nullptr;
    test::FakeAreaSelector* areaSelector = nullptr;
    test::FakeWindowPicker* windowPicker = nullptr;
    std::shared_ptr<RecordingManager> manager;
};

TEST_F(RecordingManagerTest, choicesAreRestoredAndEveryAssignmentWritesItsKey)
{
    EXPECT_FALSE(manager->captureAudio());
    EXPECT_FALSE(manager->captureMic());
    EXPECT_FALSE(manager->captureCamera2Audio());
    EXPECT_EQ(manager->selectedMicrophoneID(), std::nullopt);
    EXPECT_EQ(manager->systemAudioMode(), SystemAudioMode::allApps);

    UserDefaults& defaults = UserDefaults::standard();
    int notified = 0;
    auto observation = manager->captureMic.observe([&] { ++notified; });
    manager->captureMic = false;
    EXPECT_TRUE(defaults.contains("recording.captureMic"));
    EXPECT_EQ(notified, 0);
    manager->captureMic = true;
    EXPECT_EQ(notified, 1);
    manager->selectedMicrophoneID = QStringLiteral("mic-1");
    EXPECT_EQ(defaults.string("recording.selectedMicrophoneID"), QStringLiteral("mic-1"));
    manager->selectedMicrophoneID = std::nullopt;
    EXPECT_FALSE(defaults.contains("recording.selectedMicrophoneID"));
    manager->systemAudioMode = SystemAudioMode::selectedApps;
    EXPECT_EQ(defaults.string("recording.systemAudioMode"), QStringLiteral("selectedApps"));

    struct Case {
        const char* stored;
        SystemAudioMode mode;
    };
    for (const Case& c : {Case{"selectedApps", SystemAudioMode::selectedApps}, Case{"SelectedApps", SystemAudioMode::allApps}}) {
        defaults.setString("recording.systemAudioMode", QString::fromLatin1(c.stored));
        defaults.setBool("recording.reduceMicNoise", true);
        defaults.setBool("recording.disableAutoGainControl", true);
        defaults.setString("recording.selectedMicrophoneID", QStringLiteral("gone"));
        inputs = AudioDeviceSnapshot{{AudioInputDevice{QStringLiteral("mic-1"), QStringLiteral("Mic"), false, 48000, 1}},
                                     QStringLiteral("mic-1"), QString()};
        makeManager();
        EXPECT_EQ(manager->systemAudioMode(), c.mode) << c.stored;
        EXPECT_TRUE(manager->captureMic());
        EXPECT_FALSE(defaults.contains("recording.reduceMicNoise"));
        EXPECT_FALSE(defaults.contains("recording.disableAutoGainControl"));
        // A microphone no longer present is forgotten; the default input stands in.
        EXPECT_EQ(manager->selectedMicrophoneID(), std::nullopt);
        EXPECT_FALSE(defaults.contains("recording.selectedMicrophoneID"));
        ASSERT_TRUE(manager->selectedMicrophone());
        EXPECT_EQ(manager->selectedMicrophone()->id, QStringLiteral("mic-1"));
    }
}

TEST_F(RecordingManagerTest, aRememberedMicrophoneIsKeptUntilTheInputsAreKnown)
{
    UserDefaults::standard().setString("recording.selectedMicrophoneID", QStringLiteral("usb-mic"));
    inputs = std::nullopt;
    makeManager();
    EXPECT_EQ(manager->selectedMicrophoneID(), QStringLiteral("usb-mic"));
}

TEST_F(RecordingManagerTest, startDrivesTheServicesInOrder)
{
    struct Case {
        const char* name;
        bool audio, mic, camera, camera2, camera2Audio;
        int page;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"screen only", false, false, false, false, false, 0,
         {"mic.stopMeter", "pointer.start", "keys.start", "capture.start(audio=0,mic=0)", "teleprompter.start",
          "teleprompterWindow.refresh(1)"}},
        {"everything", true, true, true, true, true, 3,
         {"mic.access", "mic.stopMeter", "pointer.start", "keys.start", "capture.start(audio=1,mic=1)",
          "teleprompter.page=0", "teleprompter.start", "teleprompterWindow.refresh(1)", "camera.start(audio=0)",
          "camera2.start(audio=1)"}},
        {"second camera without sound", false, false, false, true, false, 0,
         {"mic.stopMeter", "pointer.start", "keys.start", "capture.start(audio=0,mic=0)", "teleprompter.start",
          "teleprompterWindow.refresh(1)", "camera2.start(audio=0)"}},
    };
    for (const Case& c : cases) {
        makeManager();
        manager->captureAudio = c.audio;
        manager->captureMic = c.mic;
        manager->captureCamera = c.camera;
        manager->captureCamera2 = c.camera2;
        manager->captureCamera2Audio = c.camera2Audio;
        teleprompter->page = c.page;
        take();
        start();
        EXPECT_EQ(take(), c.expected) << c.name;
        EXPECT_EQ(manager->lastRecordingURL(), capture->movie) << c.name;
        EXPECT_EQ(manager->lastRecordingIncludesSystemAudio(), c.audio) << c.name;
        EXPECT_EQ(manager->elapsedTime(), 0.0);
        EXPECT_EQ(capture->lastRequest.framesPerSecond, 30);
        EXPECT_EQ(capture->lastRequest.source, CaptureSource::ofDisplay(kDisplay));
        run([&](auto done) { manager->discardRecording(done); });
    }
}

TEST_F(RecordingManagerTest, startFailuresAreReportedAndLeaveTheSessionIdle)
{
    struct Case {
        const char* name;
        std::function<void(RecordingManagerTest&)> arrange;
        RecordingStatus status;
        std::optional<QString> error;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"no source", [](RecordingManagerTest& t) { t.manager->selectedSource = std::nullopt; }, RecordingStatus::idle,
         QStringLiteral("No capture source selected"), {}},
        {"microphone refused",
         [](RecordingManagerTest& t) {
             t.manager->captureMic = true;
             t.microphones->granted = false;
         },
         RecordingStatus::idle, QStringLiteral("Microphone access is required to record mic audio."), {"mic.access"}},
        {"capture fails", [](RecordingManagerTest& t) { t.capture->startFailure = Error(ErrorKind::failed, "no display"); },
         RecordingStatus::idle, QStringLiteral("Failed to start recording: no display"),
         {"mic.stopMeter", "pointer.start", "keys.start", "capture.start(audio=0,mic=0)", "pointer.stop", "keys.stop"}},
        {"both cameras fail",
         [](RecordingManagerTest& t) {
             t.manager->captureCamera = true;
             t.manager->captureCamera2 = true;
             t.camera->startFailure = Error(ErrorKind::notFound, "No camera");
             t.camera2->startFailure = Error(ErrorKind::notFound, "Busy");
         },
         RecordingStatus::recording, QStringLiteral("Camera 2: Busy"),
         {"mic.stopMeter", "pointer.start", "keys.start", "capture.start(audio=0,mic=0)", "teleprompter.start",
          "teleprompterWindow.refresh(1)", "camera.start(audio=0)", "camera2.start(audio=0)"}},
    };
    for (const Case& c : cases) {
        makeManager();
        manager->captureMic = false;
        manager->captureCamera = false;
        manager->captureCamera2 = false;
        manager->recordingWarningMessage = QStringLiteral("earlier warning");
        c.arrange(*this);
        take();
        run([&](auto done) { manager->startRecording(done); });
        EXPECT_EQ(manager->status(), c.status) << c.name;
        EXPECT_EQ(manager->errorMessage(), c.error) << c.name;
        EXPECT_EQ(take(), c.expected) << c.name;
        // Without a source nothing was reset.
        EXPECT_EQ(manager->recordingWarningMessage().has_value(), std::string(c.name) == "no source") << c.name;
        run([&](auto done) { manager->discardRecording(done); });
    }
}

TEST_F(RecordingManagerTest, aDegradedStartIsNamedInTheWarningAndTheClockTicksInWholeSeconds)
{
    manager->captureMic = true;
    capture->micCaptured = false;
    capture->micError = QStringLiteral("The microphone is busy.");
    capture->warnings = {QStringLiteral("Our own windows stay visible in this recording.")};
    start();
    EXPECT_FALSE(manager->lastRecordingIncludesMicrophone());
    EXPECT_EQ(manager->recordingWarningMessage(),
              QStringLiteral("Recording without microphone \u2014 The microphone is busy. Our own windows stay visible "
                             "in this recording."));
    ASSERT_TRUE(test::waitUntil([&] { return manager->elapsedTime() >= 1.0; }, std::chrono::seconds(5)));
    EXPECT_EQ(manager->elapsedTime(), 1.0);
    EXPECT_EQ(manager->elapsedText(), QStringLiteral("00:01"));
}

TEST_F(RecordingManagerTest, theDiskMustHoldAFewMinutesOfRecording)
{
    // 1920 × 1080 at 30 frames a second: five minutes at what the encoder writes, with a margin;
    // the system audio's AAC adds its 16 kB a second.
    manager->captureMic = false;
    manager->captureAudio = false;
    const std::int64_t required = 385690LL * 300;
    EXPECT_EQ(manager->requiredDiskSpace(CaptureSource::ofDisplay(kDisplay)), required);
    struct Case {
        std::int64_t free;
        bool withSound;
        bool refused;
    };
    const std::int64_t withSound = required + 16000 * 300;
    for (const Case c : {Case{required, false, false}, Case{required - 1, false, true}, Case{0, false, false}, Case{-1, false, false},
                         Case{required, true, true}, Case{withSound, true, false}}) {
        freeBytes = c.free;
        manager->captureAudio = c.withSound;
        const auto refusal = manager->preflightDiskSpace(CaptureSource::ofDisplay(kDisplay));
        EXPECT_EQ(refusal.has_value(), c.refused) << c.free << " " << c.withSound;
    }
    manager->captureAudio = false;
    freeBytes = 1000;
    take();
    run([&](auto done) { manager->startRecording(done); });
    EXPECT_EQ(manager->status(), RecordingStatus::idle);
    EXPECT_EQ(manager->errorMessage(), (RecordingPreflightError{1000, required}.message()));
    // Nothing was started, and the level meter keeps the microphone.
    EXPECT_TRUE(take().empty());
}

// Through the real capture service: a disk with room for a few minutes of this source lets the take
// start (an hour and a half of it would not fit), and when the room runs out during the take, the
// take stops by itself and its movie is kept and handed on like any other.
TEST_F(RecordingManagerTest, aTakeStartsWithRoomForAFewMinutesAndStopsCleanlyWhenTheDiskFills)
{
    realCaptureOf = std::make_shared<test::SyntheticScreenProbe>();
    makeManager();
    const QRect area(100, 200, 320, 240);
    manager->selectedSource = CaptureSource::ofArea(kDisplay, area);
    const std::int64_t rate = bytesPerSecondEstimate(area.width(), area.height(), 30);
    freeBytes = 2'000'000'000;  // hours of this source
    realCaptureOf->freeSpace = freeBytes;
    manager->captureMic = false;
    manager->captureAudio = false;
    start();
    ASSERT_TRUE(test::waitUntil([&] { return realCaptureOf->delivered >= 20; }));
    EXPECT_EQ(manager->status(), RecordingStatus::recording);

    const std::int64_t nearlyFull = 15 * rate - 1;
    realCaptureOf->freeSpace = nearlyFull;
    ASSERT_TRUE(test::waitUntil([&] { return bool(editors->open); }, std::chrono::seconds(20)));
    EXPECT_EQ(manager->status(), RecordingStatus::idle);
    EXPECT_EQ(manager->errorMessage(), std::nullopt);
    // The reason first; a busy machine may add the frames it lost.
    EXPECT_TRUE(manager->recordingWarningMessage().value_or(QString()).startsWith(ScreenCaptureService::lowDiskStopText(nearlyFull)))
        << manager->recordingWarningMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(manager->currentProject());
    const auto movie = MovieAsset::probe(manager->currentProject()->filePath("recording.mov"));
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(movie->duration);
    EXPECT_GT(*movie->duration, 0.3) << "what was recorded before the disk filled is kept";
}

// The disk fills between two of the free-space checks: the writer fails at its next fragment. The
// movie plays up to the last fragment that fitted, so the take opens in the editor like one the
// low-space stop ended, a notice over it names where it was kept, and its project has its length.
TEST_F(RecordingManagerTest, aTakeWhoseDiskFillsAtOnceOpensInTheEditorAndSaysWhereItIsKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system for the take needs root, which CI runs as";
    const Result<QString> folder = privateTemporaryDirectory();
    ASSERT_TRUE(folder) << folder.error().message.toStdString();
    const test::SmallDisk disk(*folder, 16 * 1024 * 1024);
    ASSERT_TRUE(disk.mounted()) << disk.error().toStdString();

    realCaptureOf = std::make_shared<test::SyntheticScreenProbe>();
    // What the low-space check reads: plenty, until the disk is full at once.
    realCaptureOf->freeSpace = std::int64_t(1) << 40;
    makeManager();
    manager->selectedSource = CaptureSource::ofArea(kDisplay, QRect(100, 200, 320, 240));
    manager->captureMic = false;
    manager->captureAudio = false;
    start();
    const QString movie = manager->lastRecordingURL().value_or(QString());
    ASSERT_TRUE(movie.startsWith(*folder)) << movie.toStdString();
    // More than the movie's head: a fragment or two are on the disk.
    ASSERT_TRUE(test::waitUntil([&] { return realCaptureOf->delivered >= 60 && QFileInfo(movie).size() > 4096; },
                                std::chrono::seconds(20)));
    disk.fill();

    ASSERT_TRUE(test::waitUntil([&] { return bool(editors->open); }, std::chrono::seconds(30)))
        << manager->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(manager->status(), RecordingStatus::idle);
    EXPECT_EQ(manager->errorMessage(), std::nullopt);
    ASSERT_TRUE(manager->currentProject());
    const Project project = *manager->currentProject();
    const auto probed = MovieAsset::probe(project.filePath("recording.mov"));
    ASSERT_TRUE(probed) << probed.error().message.toStdString();
    ASSERT_TRUE(probed->duration);
    EXPECT_GT(*probed->duration, 0.5) << "what was recorded before the disk filled is kept";

    ASSERT_TRUE(test::waitUntil([&] { return !notices->alerts.empty(); }));
    ASSERT_EQ(notices->alerts.size(), 1u);
    const QString said = notices->alerts.front();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Recording stopped: the movie could not be written any further ("))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("\u201c") + project.name + QStringLiteral("\u201d (") + project.folderPath()))
        << said.toStdString();
    const Calls calls = take();
    EXPECT_LT(std::find(calls.begin(), calls.end(), "editor.present"), std::find(calls.begin(), calls.end(), "alert"))
        << "the editor first, then the notice over it";

    // The project as saved lasts as long as the movie's pictures, and the notice names that span.
    ASSERT_TRUE(test::waitUntil([&] { return projects->saves >= 1; }));
    QFile document(project.documentPath());
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(document.readAll()).object();
    const double length = saved.value(QStringLiteral("duration")).toDouble();
    const auto frames = test::recordedFrames(project.filePath("recording.mov"));
    ASSERT_GE(frames.size(), 2u);
    EXPECT_NEAR(length, frames.back().time + (frames.back().time - frames.front().time) / double(frames.size() - 1), 0.05);
    const QString kept = qFormat("{:.1f} s", length);
    EXPECT_TRUE(said.contains(QStringLiteral("The first ") + kept + QStringLiteral(" are kept"))
                || said.contains(QStringLiteral("The ") + kept + QStringLiteral(" recorded until then")))
        << said.toStdString();
}

TEST_F(RecordingManagerTest, startIsRefusedUnlessIdleAndNotAlreadyStarting)
{
    capture->holdStart = true;
    int finished = 0;
    manager->startRecording([&] { ++finished; });
    ASSERT_TRUE(test::waitUntil([&] { return bool(capture->heldStart); }));
    EXPECT_TRUE(manager->isStarting());
    manager->startRecording([&] { ++finished; });
    EXPECT_EQ(finished, 1);
    capture->heldStart();
    ASSERT_TRUE(test::waitUntil([&] { return finished == 2; }));
    EXPECT_EQ(manager->status(), RecordingStatus::recording);
    run([&](auto done) { manager->startRecording(done); });
    EXPECT_EQ(std::count(journal.calls.begin(), journal.calls.end(), "capture.start(audio=0,mic=0)"), 1);
    EXPECT_EQ(std::count(journal.calls.begin(), journal.calls.end(), "pointer.start"), 1);
}

TEST_F(RecordingManagerTest, aStopOrDiscardDuringTheStartEndsTheTakeOnceItHasBegun)
{
    struct Case {
        const char* name;
        std::function<void(RecordingManager&, RecordingManager::Done)> ask;
        bool kept;
    };
    const Case cases[] = {
        {"stop", [](RecordingManager& m, auto done) { m.stopRecording(done); }, true},
        {"stop twice", [](RecordingManager& m, auto done) { m.stopRecording(); m.stopRecording(done); }, true},
        {"discard", [](RecordingManager& m, auto done) { m.discardRecording(done); }, false},
        {"stop, then discard", [](RecordingManager& m, auto done) { m.stopRecording(); m.discardRecording(done); }, false},
        {"record key", [](RecordingManager& m, auto done) { m.toggleRecording(done); }, true},
    };
    for (const Case& c : cases) {
        makeManager();
        manager->captureCamera = true;
        capture->holdStart = true;
        bool started = false;
        manager->startRecording([&] { started = true; });
        ASSERT_TRUE(test::waitUntil([&] { return bool(capture->heldStart); })) << c.name;
        EXPECT_EQ(manager->status(), RecordingStatus::starting) << c.name;
        EXPECT_TRUE(manager->isTakeUnderWay()) << c.name;
        bool ended = false;
        c.ask(*manager, [&] { ended = true; });
        EXPECT_FALSE(ended) << c.name << ": nothing has ended yet";
        take();
        capture->heldStart();
        ASSERT_TRUE(test::waitUntil([&] { return started && ended; })) << c.name << ": the take was left running";
        EXPECT_EQ(manager->status(), RecordingStatus::idle) << c.name;
        const Calls calls = take();
        auto count = [&](const char* call) { return std::count(calls.begin(), calls.end(), call); };
        EXPECT_EQ(count("capture.stop"), c.kept ? 1 : 0) << c.name;
        EXPECT_EQ(count("capture.cancel"), c.kept ? 0 : 1) << c.name;
        EXPECT_EQ(count("project.create"), c.kept ? 1 : 0) << c.name;
        EXPECT_EQ(count("editor.present"), c.kept ? 1 : 0) << c.name;
        // The camera asked for was part of the take from its start.
        EXPECT_EQ(count(c.kept ? "camera.stop" : "camera.cancel"), 1) << c.name;
    }
}

// A take ended while one of its cameras is still starting leaves no camera recording on after it:
// the camera that starts late is cancelled and its movie removed.
TEST_F(RecordingManagerTest, aCameraThatStartsAfterItsTakeEndedIsNotLeftRecording)
{
    struct Case {
        const char* name;
        bool second;  // the second camera is the late one
        std::function<void(RecordingManager&, RecordingManager::Done)> end;
    };
    const Case cases[] = {
        {"webcam, stop", false, [](RecordingManager& m, auto done) { m.stopRecording(done); }},
        {"webcam, record key", false, [](RecordingManager& m, auto done) { m.toggleRecording(done); }},
        {"webcam, discard", false, [](RecordingManager& m, auto done) { m.discardRecording(done); }},
        {"second camera, stop", true, [](RecordingManager& m, auto done) { m.stopRecording(done); }},
        {"second camera, discard", true, [](RecordingManager& m, auto done) { m.discardRecording(done); }},
    };
    for (const Case& c : cases) {
        makeManager();
        test::FakeCamera* late = c.second ? camera2 : camera;
        manager->captureCamera = !c.second;
        manager->captureCamera2 = c.second;
        late->holdStart = true;
        bool started = false;
        manager->startRecording([&] { started = true; });
        ASSERT_TRUE(test::waitUntil([&] { return bool(late->heldStart); })) << c.name;
        ASSERT_EQ(manager->status(), RecordingStatus::recording) << c.name;
        run([&](auto done) { c.end(*manager, done); });
        ASSERT_EQ(manager->status(), RecordingStatus::idle) << c.name;
        take();
        late->heldStart();
        const std::optional<QString> lateMovie = late->movie;
        ASSERT_TRUE(exists(lateMovie)) << c.name;
        ASSERT_TRUE(test::waitUntil([&] { return started; })) << c.name;
        const Calls calls = take();
        ASSERT_EQ(std::count(calls.begin(), calls.end(), late->m_name + ".cancel"), 1)
            << c.name << ": the camera records on after the take";
        ASSERT_TRUE(test::waitUntil([&] { return !late->isRecording(); })) << c.name;
        ASSERT_TRUE(test::waitUntil([&] { return !exists(lateMovie); })) << c.name << ": the late camera's movie is left behind";
    }
}

TEST_F(RecordingManagerTest, aStopOrDiscardWhileTheStartWaitsOnTheDesktopGivesTheStartUpQuietly)
{
    for (const bool discard : {false, true}) {
        makeManager();
        capture->holdStart = true;
        capture->waitsOnDesktop = true;
        manager->startRecording();
        ASSERT_TRUE(test::waitUntil([&] { return bool(capture->heldStart); }));
        take();
        bool ended = false;
        if (discard)
            manager->discardRecording([&] { ended = true; });
        else
            manager->stopRecording([&] { ended = true; });
        // The screen-sharing dialog is still open: the service ends the start as cancelled.
        capture->heldStart();
        ASSERT_TRUE(test::waitUntil([&] { return ended; })) << discard;
        const Calls calls = take();
        EXPECT_EQ(capture->abandonStarts, 1) << discard;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "capture.stop"), 0) << discard;
        EXPECT_EQ(manager->status(), RecordingStatus::idle) << discard;
        EXPECT_FALSE(manager->errorMessage().has_value()) << discard << ": " << manager->errorMessage().value_or(QString()).toStdString();
        // The next take starts and records.
        capture->holdStart = false;
        start();
        EXPECT_EQ(manager->status(), RecordingStatus::recording) << discard;
    }
}

TEST_F(RecordingManagerTest, aStopDuringAStartThatFailsLeavesNothingRunning)
{
    capture->holdStart = true;
    capture->startFailure = Error(ErrorKind::failed, QStringLiteral("no screen"));
    manager->startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return bool(capture->heldStart); }));
    bool ended = false;
    manager->stopRecording([&] { ended = true; });
    capture->heldStart();
    ASSERT_TRUE(test::waitUntil([&] { return ended; }));
    EXPECT_EQ(manager->status(), RecordingStatus::idle);
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("Failed to start recording: no screen"));
    // The next take starts as usual and is not stopped by the earlier request.
    capture->holdStart = false;
    capture->startFailure.reset();
    start();
    EXPECT_EQ(manager->status(), RecordingStatus::recording);
}

namespace {
const QString kClosedWindow = QStringLiteral("The recorded window was closed.");
} // namespace

// Over the real capture service, held after its grab has begun: what is asked for during the
// start is carried out once the take has begun, whatever else comes, and the next take records.
TEST_F(RecordingManagerTest, whatIsAskedDuringTheStartOfARealTakeIsCarriedOutOnceItHasBegun)
{
    struct Case {
        const char* name;
        std::function<void(RecordingManager&, RecordingManager::Done)> ask;  // none: the source ends
        bool kept;
    };
    const Case cases[] = {
        {"stop", [](RecordingManager& m, auto done) { m.stopRecording(done); }, true},
        {"discard", [](RecordingManager& m, auto done) { m.discardRecording(done); }, false},
        {"stop, then discard", [](RecordingManager& m, auto done) { m.stopRecording(); m.discardRecording(done); }, false},
        {"record key", [](RecordingManager& m, auto done) { m.toggleRecording(done); }, true},
        {"quit", [](RecordingManager& m, auto done) {
             m.finishBeforeQuit([done](Status kept) {
                 EXPECT_TRUE(kept) << kept.error().message.toStdString();
                 done();
             });
         }, true},
        {"the source ends", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeRealManager();
        const QStringList projectsBefore = projectFolders();
        std::vector<QString> movies;
        const Connection watch = manager->lastRecordingURL.observe([&] {
            if (const auto movie = manager->lastRecordingURL())
                movies.push_back(*movie);
        });
        startGate->hold();
        bool started = false;
        manager->startRecording([&] { started = true; });
        ASSERT_TRUE(test::waitUntil([&] { return startGate->held > 0 && realCaptureOf->delivered >= 3; }));
        if (!c.ask) {
            realCaptureOf->endNow = true;
            ASSERT_TRUE(test::waitUntil([&] { return manager->recordingWarningMessage() == kClosedWindow; }));
        }
        ASSERT_EQ(manager->phase(), TakePhase::starting);
        EXPECT_EQ(manager->status(), RecordingStatus::starting);
        bool ended = false;
        if (c.ask)
            c.ask(*manager, [&] { ended = true; });
        EXPECT_FALSE(ended) << "nothing has ended yet";
        take();
        startGate->release();
        ASSERT_TRUE(test::waitUntil([&] { return started && (c.ask ? ended : !notices->alerts.empty()); }, std::chrono::seconds(30)))
            << "the take was left running";
        EXPECT_EQ(manager->status(), RecordingStatus::idle);
        EXPECT_FALSE(manager->isTakeUnderWay());
        EXPECT_EQ(realCaptureOf->running, 0) << "the screen is still grabbed";
        expectLeft(c.kept, projectsBefore, movies, c.name);
        const Calls calls = take();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "editor.present"), c.kept && c.name != std::string("quit") ? 1 : 0);
        if (!c.ask) {
            ASSERT_EQ(notices->alerts.size(), 1u);
            EXPECT_TRUE(notices->alerts.front().startsWith(kClosedWindow)) << notices->alerts.front().toStdString();
        }

        // The next take records and is kept.
        const QStringList beforeNext = projectFolders();
        start();
        const std::int64_t delivered = realCaptureOf->delivered;
        ASSERT_TRUE(test::waitUntil([&] { return realCaptureOf->delivered >= delivered + 3; }));
        stop();
        expectLeft(true, beforeNext, {}, std::string(c.name) + ", the next take");
    }
}

// A stop pressed at once, before the source's first picture has come: the take waits for it, so
// what is kept has a picture to show.
TEST_F(RecordingManagerTest, aTakeStoppedBeforeItsFirstPictureKeepsOne)
{
    makeRealManager();
    realCaptureOf->firstPictureAfterMs = 300;
    const QStringList projectsBefore = projectFolders();
    bool started = false;
    bool ended = false;
    manager->startRecording([&] { started = true; });
    manager->stopRecording([&] { ended = true; });
    ASSERT_TRUE(test::waitUntil([&] { return started && ended; }, std::chrono::seconds(30)));
    EXPECT_EQ(manager->status(), RecordingStatus::idle);
    expectLeft(true, projectsBefore, {}, "stopped at once");
}

// Random runs of what a user does around a take's start, against the controller over the real
// capture service. After each step: one take at most, the bar's face as the take's phase, every
// ended take kept with its pictures or gone without a trace, and the next take records.
TEST_F(RecordingManagerTest, randomUserActionsAroundTheStartEndEveryTakeAsAsked)
{
    constexpr unsigned seed = 20261217;
    std::cout << "[ seed     ] " << seed << std::endl;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&](unsigned n) { return unsigned(random() % n); };

    enum class Act { stop, discard, toggle, quit, sourceEnds };
    const char* const actNames[] = {"stop", "discard", "record key", "quit", "source ends"};
    std::string log;
    std::vector<QString> movies;
    ConnectionBag watch;
    int asked = 0;
    int finished = 0;
    int quits = 0;
    int quitsAnswered = 0;
    int alertsDue = 0;
    auto watchManager = [&] {
        watch.clear();
        watch.add(manager->status.observe([&] {
            EXPECT_LE(realCaptureOf->running.load(), 1) << log << ": two takes at once";
            EXPECT_EQ(manager->status(), statusOf(manager->phase())) << log << ": the bar's face is not the take's phase";
        }));
        watch.add(manager->lastRecordingURL.observe([&] {
            if (const auto movie = manager->lastRecordingURL())
                movies.push_back(*movie);
        }));
    };
    makeRealManager();
    watchManager();

    auto act = [&](Act what) {
        log += std::string(" ") + actNames[int(what)];
        switch (what) {
        case Act::stop:
            ++asked;
            return manager->stopRecording([&] { ++finished; });
        case Act::discard:
            ++asked;
            return manager->discardRecording([&] { ++finished; });
        case Act::toggle:
            ++asked;
            return manager->toggleRecording([&] { ++finished; });
        case Act::quit:
            ++quits;
            return manager->finishBeforeQuit([&](Status kept) {
                EXPECT_TRUE(kept) << log << ": " << kept.error().message.toStdString();
                ++quitsAnswered;
            });
        case Act::sourceEnds:
            // Once the controller has heard of it, so that what comes next comes after it.
            realCaptureOf->endNow = true;
            ++alertsDue;
            ASSERT_TRUE(test::waitUntil([&] { return manager->recordingWarningMessage() == kClosedWindow; })) << log;
            return;
        }
    };

    for (int round = 0; round < 12; ++round) {
        log = "round " + std::to_string(round) + ":";
        const QStringList projectsBefore = projectFolders();
        realCaptureOf->endNow = false;
        bool sourceEnded = false;
        movies.clear();
        asked = finished = quits = quitsAnswered = alertsDue = 0;
        notices->alerts.clear();
        bool kept = true;
        bool quitted = false;

        // What is asked during the start: with the start held after its grab has begun, or at
        // once after the press.
        const bool held = pick(2) == 0;
        const unsigned during = pick(3);
        log += held ? " start (held);" : " start;";
        if (held)
            startGate->hold();
        bool started = false;
        const std::int64_t deliveredAtPress = realCaptureOf->delivered;
        manager->startRecording([&] { started = true; });
        if (held) {
            ASSERT_TRUE(test::waitUntil([&] { return startGate->held > 0 && realCaptureOf->delivered >= 1; })) << log;
        }
        for (unsigned i = 0; i < during; ++i) {
            ASSERT_EQ(manager->phase(), TakePhase::starting) << log;
            // The source can only end where its grab has begun.
            Act what = Act(pick(held ? 5 : 4));
            if (what == Act::sourceEnds && std::exchange(sourceEnded, true))
                what = Act::stop;  // it ends once
            act(what);
            kept = kept && what != Act::discard;
            quitted = quitted || what == Act::quit;
        }
        if (held) {
            startGate->held = 0;
            startGate->release();
        }
        ASSERT_TRUE(test::waitUntil([&] { return started; }, std::chrono::seconds(30))) << log;
        log += " (" + std::to_string(realCaptureOf->delivered - deliveredAtPress) + " pictures by the start)";

        if (during == 0) {
            // The take records; one request ends it, and maybe a second comes while it ends.
            ASSERT_TRUE(test::waitUntil([&] { return manager->phase() == TakePhase::recording; })) << log << ": the take does not record";
            const std::int64_t frames = realCaptureOf->delivered + 1 + pick(8);
            ASSERT_TRUE(test::waitUntil([&] { return realCaptureOf->delivered >= frames; })) << log;
            log += " ;";
            const Act first = Act(pick(5));
            act(first);
            kept = first != Act::discard;
            quitted = first == Act::quit;
            if (pick(2) == 0) {
                const Act second = Act(pick(4));
                act(second);
                quitted = quitted || second == Act::quit;
            }
        }

        ASSERT_TRUE(test::waitUntil([&] {
            return finished == asked && quitsAnswered == quits && int(notices->alerts.size()) >= alertsDue && !manager->isTakeUnderWay();
        }, std::chrono::seconds(30))) << log << ": the take never ended";
        SCOPED_TRACE(log);
        EXPECT_EQ(manager->status(), RecordingStatus::idle);
        EXPECT_TRUE(manager->phase() == TakePhase::idle || manager->phase() == TakePhase::done);
        EXPECT_EQ(realCaptureOf->running, 0) << "the screen is still grabbed";
        expectLeft(kept, projectsBefore, movies, log);
        if (quitted) {
            // The program ends; the next run begins with a controller of its own.
            watch.clear();
            makeRealManager();
            watchManager();
        }
    }

    // The last take of all records and is kept.
    log = "last take";
    const QStringList projectsBefore = projectFolders();
    start();
    const std::int64_t delivered = realCaptureOf->delivered;
    ASSERT_TRUE(test::waitUntil([&] { return realCaptureOf->delivered >= delivered + 3; }));
    stop();
    expectLeft(true, projectsBefore, {}, log);
}

TEST_F(RecordingManagerTest, stopDrivesTheServicesInOrder)
{
    const Calls ending = {"teleprompter.stop", "teleprompter.reset", "teleprompterWindow.refresh(0)", "capture.stop",
                          "pointer.stop", "keys.stop"};
    struct Case {
        const char* name;
        bool camera, camera2, paused;
        AfterRecordingAction action;
        Calls rest;
    };
    const std::vector<Case> cases = {
        {"editor", false, false, false, AfterRecordingAction::createProject,
         {"project.create", "editor.close", "editor.hideBar", "editor.present", "project.save"}},
        {"two cameras while paused", true, true, true, AfterRecordingAction::createProject,
         {"camera.stop", "camera2.stop", "project.create", "editor.close", "editor.hideBar", "editor.present",
          "project.save"}},
        {"quick export", false, true, false, AfterRecordingAction::exportToFile,
         {"camera2.stop", "project.create", "project.save", "export", "reveal"}},
    };
    for (const Case& c : cases) {
        makeManager();
        settings.afterRecordingAction = c.action;
        manager->captureCamera = c.camera;
        manager->captureCamera2 = c.camera2;
        start();
        if (c.paused)
            manager->pauseRecording();
        take();
        stop();
        Calls expected = ending;
        expected.insert(expected.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(take(), expected) << c.name;
        const std::vector<double> offsets = manager->lastCameraStartOffsets();
        EXPECT_EQ(offsets, (std::vector<double>{0.0, 0.0})) << c.name;
        // A second stop does nothing.
        run([&](auto done) { manager->stopRecording(done); });
        EXPECT_TRUE(take().empty()) << c.name;
    }
}

TEST_F(RecordingManagerTest, stopHandsTheRecordingToANewProjectAndTheEditor)
{
    manager->captureCamera = true;
    manager->captureMic = true;
    capture->micCaptured = true;
    pointer->recorded = {CursorEvent{0.5, 100, 200, false, CursorType::arrow, false},
                         CursorEvent{1.0, 120, 220, true, CursorType::pointingHand, false}};
    keys->recorded = {KeyPressEvent{2.0, KeyPressClass::normal}, KeyPressEvent{1.0, KeyPressClass::normal}};
    start();
    // A recording of half a minute whose camera came 20 s late.
    manager->timeline()->reset();
    manager->timeline()->setOrigin(hostSeconds() - 30.0);
    camera->firstFrame = *manager->timeline()->origin() + 20.0;
    manager->elapsedTime = 30.0;
    take();
    stop();
    EXPECT_EQ(take(), (Calls{"teleprompter.stop", "teleprompter.reset", "teleprompterWindow.refresh(0)", "capture.stop",
                             "pointer.stop", "keys.stop", "camera.stop", "project.create", "editor.close",
                             "editor.hideBar", "editor.present", "project.save"}));
    ASSERT_TRUE(manager->currentProject());
    const Project project = *manager->currentProject();
    EXPECT_EQ(manager->lastRecordingURL(), project.filePath("recording.mov"));
    EXPECT_EQ(manager->lastWebcamURL(), project.filePath("webcam.mov"));
    EXPECT_TRUE(QFileInfo::exists(project.filePath("recording.mov")));
    EXPECT_TRUE(QFileInfo::exists(project.filePath("webcam.mov")));
    EXPECT_NEAR(manager->lastCameraStartOffsets()[0], 20.0, 1e-6);
    EXPECT_EQ(manager->lastCameraStartOffsets()[1], 0.0);

    // The editor got the recording, its events in order and the microphone's track.
    ASSERT_TRUE(editors->open);
    const EditorState& state = *editors->open->state;
    EXPECT_EQ(state.screenWidth(), 1920);
    EXPECT_EQ(state.sourceMicrophoneTrackIndex(), 0);
    EXPECT_EQ(state.sourceSystemAudioTrackIndex(), std::nullopt);
    ASSERT_EQ(state.keyPressEvents().size(), 2u);
    EXPECT_EQ(state.keyPressEvents()[0].timestamp, 1.0);

    // The project document holds the pointer and key events.
    ProjectDocumentWriter::shared().waitForIdle();
    ASSERT_TRUE(test::waitUntil([&] { return projects->saves == 1; }));
    const OpenedProjectDocument document = openProjectDocument(project);
    ASSERT_TRUE(document.snapshot) << (document.problem ? document.problem->message.toStdString() : "");
    EXPECT_EQ(keyPressEventsFromSnapshot(*document.snapshot).size(), 2u);

    // Closing the editor saves again, brings the bar back and forgets the recording; the
    // project's movies stay.
    take();
    bool closed = false;
    editors->open->closeAction(editors->open->state, [&] { closed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(take(), (Calls{"project.save", "editor.showBar"}));
    EXPECT_EQ(manager->lastRecordingURL(), std::nullopt);
    EXPECT_EQ(manager->currentProject(), std::nullopt);
    EXPECT_TRUE(manager->lastCursorEvents().empty());
    EXPECT_TRUE(QFileInfo::exists(project.filePath("recording.mov")));
    EXPECT_TRUE(QFileInfo::exists(project.filePath("webcam.mov")));
}

TEST_F(RecordingManagerTest, anEditorThatSavedItsOwnModelIsNotWrittenOverWhenItCloses)
{
    start();
    stop();
    ASSERT_TRUE(editors->open);
    ASSERT_TRUE(test::waitUntil([&] { return projects->saves == 1; }));
    take();
    bool closed = false;
    editors->open->closeAction(nullptr, [&] { closed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(take(), (Calls{"editor.showBar"}));
    EXPECT_EQ(projects->saves, 1);
    EXPECT_EQ(manager->lastRecordingURL(), std::nullopt);
    EXPECT_EQ(manager->currentProject(), std::nullopt);
}

TEST_F(RecordingManagerTest, quickExportSavesTheProjectExportsIntoItAndForgetsTheRecording)
{
    settings.afterRecordingAction = AfterRecordingAction::exportToFile;
    settings.quickExportFormat = ExportFormat::mp4;
    settings.quickExportResolution = ExportQuality::fhd1080;
    settings.quickExportCompression = ExportCompression::web;
    settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    keys->recorded = {KeyPressEvent{1.0, KeyPressClass::normal}};
    start();
    take();
    stop();
    EXPECT_EQ(take(), (Calls{"teleprompter.stop", "teleprompter.reset", "teleprompterWindow.refresh(0)", "capture.stop",
                             "pointer.stop", "keys.stop", "project.create", "project.save", "export", "reveal"}));
    ASSERT_TRUE(exporter->job);
    const ExportJob& job = *exporter->job;
    ASSERT_TRUE(job.outputDirectory);
    EXPECT_TRUE(job.recordingPath.startsWith(*job.outputDirectory));
    EXPECT_EQ(job.config.frameRate, 30);
    EXPECT_EQ(job.config.quality, ExportQuality::fhd1080);
    EXPECT_EQ(job.config.compression, ExportCompression::web);
    EXPECT_EQ(job.screenWidth, 1920);
    const Project project = Project::forFolder(*job.outputDirectory);
    ProjectDocumentWriter::shared().waitForIdle();
    ASSERT_TRUE(test::waitUntil([&] { return projects->saves == 1; }));
    const OpenedProjectDocument document = openProjectDocument(project);
    ASSERT_TRUE(document.snapshot);
    EXPECT_EQ(keyPressEventsFromSnapshot(*document.snapshot).size(), 1u);
    EXPECT_EQ(notices->revealed, std::vector<QString>{*job.outputDirectory + "/export.mp4"});
    EXPECT_EQ(manager->lastRecordingURL(), std::nullopt);
    EXPECT_EQ(manager->currentProject(), std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(job.recordingPath));
}

TEST_F(RecordingManagerTest, aFailedQuickExportIsReportedAndTheProjectIsStillSaved)
{
    settings.afterRecordingAction = AfterRecordingAction::exportToFile;
    exporter->failure = Error(ErrorKind::ioFailed, QStringLiteral("Export failed: disk full"));
    start();
    stop();
    EXPECT_EQ(projects->saves, 1);
    ASSERT_EQ(notices->alerts.size(), 1u);
    EXPECT_TRUE(notices->alerts[0].contains(QStringLiteral("Export failed: disk full")));
    EXPECT_TRUE(notices->revealed.empty());
    EXPECT_EQ(manager->lastRecordingURL(), std::nullopt);
}

TEST_F(RecordingManagerTest, aProjectThatCannotBeSavedIsReportedAndTheRecordingIsKept)
{
    const Error full(ErrorKind::ioFailed, QStringLiteral("No space left on device"));
    const QString told = QStringLiteral("The project could not be saved: No space left on device");
    struct Case {
        const char* name;
        AfterRecordingAction action;
        bool writerFails;
        int alerts;  // save failures the user is told of by the time the hand-off ends
    };
    const Case cases[] = {
        {"quick export", AfterRecordingAction::exportToFile, false, 1},
        {"editor, saved when shown and when closed", AfterRecordingAction::createProject, false, 2},
        {"writer failure", AfterRecordingAction::createProject, true, 1},
    };
    for (const Case& c : cases) {
        makeManager();
        settings.afterRecordingAction = c.action;
        pointer->recorded = {CursorEvent{0.5, 100, 200, true, CursorType::arrow, false}};
        keys->recorded = {KeyPressEvent{1.0, KeyPressClass::normal}};
        projects->saveFailure = full;
        start();
        if (c.writerFails) {
            capture->delegate->captureServiceWriterDidFail(full);
            ASSERT_TRUE(test::waitUntil([&] { return projects->saves == 1; })) << c.name;
        } else {
            stop();
        }
        if (editors->open) {
            bool closed = false;
            editors->open->closeAction(editors->open->state, [&] { closed = true; });
            ASSERT_TRUE(test::waitUntil([&] { return closed; })) << c.name;
            editors->open.reset();
        }
        ASSERT_EQ(notices->alerts.size(), std::size_t(c.alerts)) << c.name;
        for (const QString& alert : notices->alerts)
            EXPECT_TRUE(alert.startsWith(told)) << c.name << ": " << alert.toStdString();
        // The only copy of the pointer path and the key presses, and the movie, stay with the
        // controller until a save succeeds.
        ASSERT_TRUE(manager->currentProject()) << c.name;
        EXPECT_EQ(manager->lastRecordingURL(), manager->currentProject()->filePath("recording.mov")) << c.name;
        EXPECT_TRUE(exists(manager->lastRecordingURL())) << c.name;
        EXPECT_EQ(manager->lastCursorEvents().size(), 1u) << c.name;
        EXPECT_EQ(manager->lastKeyPressEvents().size(), 1u) << c.name;

        // Once the disk has room, the editor opened again saves it.
        projects->saveFailure.reset();
        std::shared_ptr<EditorState> reopened;
        manager->openEditor([&](std::shared_ptr<EditorState> state) { reopened = state; });
        ASSERT_TRUE(test::waitUntil([&] { return reopened != nullptr; })) << c.name;
        ASSERT_TRUE(editors->open) << c.name;
        bool closed = false;
        editors->open->closeAction(editors->open->state, [&] { closed = true; });
        ASSERT_TRUE(test::waitUntil([&] { return closed; })) << c.name;
        EXPECT_EQ(manager->lastRecordingURL(), std::nullopt) << c.name;
        EXPECT_EQ(notices->alerts.size(), std::size_t(c.alerts)) << c.name;
    }
}

// How a take stands when the application asks to quit.
enum class TakeAtQuit { recording, paused, stopping, starting };

TEST_F(RecordingManagerTest, aQuitKeepsTheTakeInItsProjectAndHandsNothingOn)
{
    struct Case {
        const char* name;
        TakeAtQuit take;
        AfterRecordingAction action;
    };
    const Case cases[] = {
        {"recording, editor chosen", TakeAtQuit::recording, AfterRecordingAction::createProject},
        {"paused, export chosen", TakeAtQuit::paused, AfterRecordingAction::exportToFile},
        {"stopping, editor chosen", TakeAtQuit::stopping, AfterRecordingAction::createProject},
        {"stopping, export chosen", TakeAtQuit::stopping, AfterRecordingAction::exportToFile},
        {"starting", TakeAtQuit::starting, AfterRecordingAction::createProject},
    };
    for (const Case& c : cases) {
        makeManager();
        settings.afterRecordingAction = c.action;
        manager->captureCamera = true;
        keys->recorded = {KeyPressEvent{1.0, KeyPressClass::normal}};
        if (c.take == TakeAtQuit::starting) {
            capture->holdStart = true;
            manager->startRecording();
            ASSERT_TRUE(test::waitUntil([&] { return bool(capture->heldStart); })) << c.name;
        } else {
            start();
        }
        if (c.take == TakeAtQuit::paused)
            manager->pauseRecording();
        if (c.take == TakeAtQuit::stopping)
            manager->stopRecording();
        EXPECT_TRUE(manager->isTakeUnderWay()) << c.name;
        std::optional<Status> kept;
        manager->finishBeforeQuit([&](Status status) { kept = status; });
        if (c.take == TakeAtQuit::starting)
            capture->heldStart();
        ASSERT_TRUE(test::waitUntil([&] { return kept.has_value(); })) << c.name;
        EXPECT_TRUE(*kept) << c.name;
        EXPECT_EQ(manager->status(), RecordingStatus::idle) << c.name;
        EXPECT_FALSE(manager->isTakeUnderWay()) << c.name;
        // Neither an editor nor an export is started for a program that is going.
        const Calls calls = take();
        for (const char* unwanted : {"editor.present", "editor.hideBar", "export"})
            EXPECT_EQ(std::count(calls.begin(), calls.end(), unwanted), 0) << c.name << ": " << unwanted;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "project.create"), 1) << c.name;
        // The project holds both movies and the key presses; the controller has let the take go.
        ProjectDocumentWriter::shared().waitForIdle();
        const QString projectsFolder = settings.projectDirectory();
        const QStringList folders = QDir(projectsFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time);
        ASSERT_FALSE(folders.isEmpty()) << c.name;
        const Project project = Project::forFolder(projectsFolder + "/" + folders.front());
        EXPECT_TRUE(QFileInfo::exists(project.filePath("recording.mov"))) << c.name;
        EXPECT_TRUE(QFileInfo::exists(project.filePath("webcam.mov"))) << c.name;
        const OpenedProjectDocument document = openProjectDocument(project);
        ASSERT_TRUE(document.snapshot) << c.name;
        EXPECT_EQ(keyPressEventsFromSnapshot(*document.snapshot).size(), 1u) << c.name;
        EXPECT_EQ(manager->lastRecordingURL(), std::nullopt) << c.name;
        QDir(projectsFolder).removeRecursively();
    }
}

TEST_F(RecordingManagerTest, aQuitLearnsWhatBecameOfTheTake)
{
    // Nothing under way: answered at once.
    std::optional<Status> kept;
    manager->finishBeforeQuit([&](Status status) { kept = status; });
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(*kept);

    // A start that fails leaves nothing to keep.
    capture->holdStart = true;
    capture->startFailure = Error(ErrorKind::ioFailed, QStringLiteral("the server went away"));
    manager->startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return bool(capture->heldStart); }));
    kept.reset();
    manager->finishBeforeQuit([&](Status status) { kept = status; });
    EXPECT_FALSE(kept.has_value());
    capture->heldStart();
    ASSERT_TRUE(test::waitUntil([&] { return kept.has_value(); }));
    EXPECT_TRUE(*kept);

    // A discard under way: the quit goes on once the movies are gone.
    makeManager();
    start();
    const QString screen = *capture->movie;
    manager->discardRecording();
    kept.reset();
    manager->finishBeforeQuit([&](Status status) { kept = status; });
    ASSERT_TRUE(test::waitUntil([&] { return kept.has_value(); }));
    EXPECT_TRUE(*kept);
    EXPECT_FALSE(QFileInfo::exists(screen));

    // A project that cannot be written: the quit learns why, and the controller keeps the take
    // as after any failed save.
    makeManager();
    projects->saveFailure = Error(ErrorKind::ioFailed, QStringLiteral("No space left on device"));
    start();
    kept.reset();
    manager->finishBeforeQuit([&](Status status) { kept = status; });
    ASSERT_TRUE(test::waitUntil([&] { return kept.has_value(); }));
    ASSERT_FALSE(*kept);
    EXPECT_EQ(kept->error().message, QStringLiteral("No space left on device"));
    ASSERT_TRUE(manager->currentProject());
    EXPECT_TRUE(exists(manager->lastRecordingURL()));

    // A movie that could not be finished: nothing to edit, and the quit is told so.
    makeManager();
    capture->stopWithoutMovie = true;
    start();
    kept.reset();
    manager->finishBeforeQuit([&](Status status) { kept = status; });
    ASSERT_TRUE(test::waitUntil([&] { return kept.has_value(); }));
    ASSERT_FALSE(*kept);
    EXPECT_TRUE(kept->error().message.startsWith(QStringLiteral("The recording could not be finalized")));
}

TEST_F(RecordingManagerTest, pauseAndResumeReachEveryServiceOnceInOrder)
{
    manager->captureCamera = true;
    start();
    take();
    manager->pauseRecording();
    manager->pauseRecording();
    EXPECT_EQ(manager->status(), RecordingStatus::paused);
    EXPECT_TRUE(manager->timeline()->isPaused());
    EXPECT_EQ(take(), (Calls{"capture.pause", "pointer.pause", "keys.pause", "camera.pause", "teleprompter.stop"}));
    manager->resumeRecording();
    manager->resumeRecording();
    EXPECT_EQ(manager->status(), RecordingStatus::recording);
    EXPECT_FALSE(manager->timeline()->isPaused());
    EXPECT_EQ(take(), (Calls{"capture.resume", "pointer.resume", "keys.resume", "camera.resume", "teleprompter.start"}));
    run([&](auto done) { manager->discardRecording(done); });
    take();
    manager->pauseRecording();
    manager->resumeRecording();
    EXPECT_TRUE(take().empty());
}

TEST_F(RecordingManagerTest, discardCancelsEverythingAndDeletesTheMovies)
{
    manager->captureCamera = true;
    start();
    manager->pauseRecording();
    const QString screen = *capture->movie;
    const QString webcam = *camera->movie;
    take();
    run([&](auto done) { manager->discardRecording(done); });
    EXPECT_EQ(take(), (Calls{"teleprompter.stop", "teleprompter.reset", "teleprompterWindow.refresh(0)", "pointer.stop",
                             "keys.stop", "capture.cancel", "camera.cancel"}));
    EXPECT_EQ(manager->status(), RecordingStatus::idle);
    EXPECT_EQ(manager->lastRecordingURL(), std::nullopt);
    EXPECT_EQ(manager->errorMessage(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(screen));
    EXPECT_FALSE(QFileInfo::exists(webcam));
}

TEST_F(RecordingManagerTest, discardDeletesTheMoviesOnlyOnceEveryWriterHasLetGo)
{
    // The writer that is still writing when the discard begins.
    const std::vector<const char*> stillWriting = {"screen", "camera", "second camera"};
    for (std::size_t i = 0; i < stillWriting.size(); ++i) {
        makeManager();
        const char* name = stillWriting[i];
        bool* hold = std::vector<bool*>{&capture->holdCancel, &camera->holdCancel, &camera2->holdCancel}[i];
        std::function<void()>* held =
            std::vector<std::function<void()>*>{&capture->heldCancel, &camera->heldCancel, &camera2->heldCancel}[i];
        manager->captureCamera = true;
        manager->captureCamera2 = true;
        start();
        const std::vector<QString> movies = {*capture->movie, *camera->movie, *camera2->movie};
        *hold = true;
        bool finished = false;
        manager->discardRecording([&] { finished = true; });
        ASSERT_TRUE(test::waitUntil([&] { return bool(*held); })) << name;
        ASSERT_TRUE(test::waitForBackgroundWork()) << name;
        for (const QString& movie : movies)
            EXPECT_TRUE(QFileInfo::exists(movie)) << name << ": " << movie.toStdString();
        EXPECT_FALSE(finished) << name;
        (*held)();
        ASSERT_TRUE(test::waitUntil([&] { return finished; })) << name;
        for (const QString& movie : movies)
            EXPECT_FALSE(QFileInfo::exists(movie)) << name << ": " << movie.toStdString();
        EXPECT_EQ(manager->status(), RecordingStatus::idle) << name;
    }
}

TEST_F(RecordingManagerTest, aWriterFailureEndsTheRecordingAndKeepsItsMoviesInAProject)
{
    struct Case {
        const char* name;
        std::optional<Error> error;
        QString message;
    };
    const std::vector<Case> cases = {
        {"with error", Error(ErrorKind::ioFailed, QStringLiteral("No space left on device")),
         QStringLiteral("Recording stopped: the writer failed (No space left on device). The output file may be truncated.")},
        {"without error", std::nullopt,
         QStringLiteral("Recording stopped: the writer failed (Unknown writer failure). The output file may be truncated.")},
    };
    for (const Case& c : cases) {
        makeManager();
        manager->captureCamera = true;
        start();
        manager->pauseRecording();
        capture->stopFailure = c.error;
        take();
        capture->delegate->captureServiceWriterDidFail(c.error);
        ASSERT_TRUE(test::waitUntil([&] { return manager->status() == RecordingStatus::idle; })) << c.name;
        ASSERT_TRUE(test::waitUntil([&] { return projects->saves == 1; })) << c.name;
        EXPECT_EQ(take(), (Calls{"teleprompter.stop", "teleprompter.reset", "teleprompterWindow.refresh(0)",
                                 "capture.stop", "pointer.stop", "keys.stop", "camera.stop", "project.create",
                                 "project.save"}))
            << c.name;
        EXPECT_EQ(manager->errorMessage(), c.message) << c.name;
        ASSERT_TRUE(manager->currentProject()) << c.name;
        EXPECT_TRUE(QFileInfo::exists(manager->currentProject()->filePath("recording.mov"))) << c.name;
        EXPECT_TRUE(QFileInfo::exists(manager->currentProject()->filePath("webcam.mov"))) << c.name;
        EXPECT_FALSE(editors->open) << c.name;
    }
}

// A movie that plays up to where its writer failed is a take like any other: it opens in the
// editor, the notice over it says where it is kept, and its project has the movie's length.
TEST_F(RecordingManagerTest, aWriterFailureWithAPlayableMovieHandsTheTakeOnAndSaysWhereItIs)
{
    const Error full(ErrorKind::ioFailed, QStringLiteral("No space left on device."));
    capture->movieLength = 4.3;
    capture->drops = CaptureDropCounts{3, 0, 0, 0, {}};
    start();
    capture->stopFailure = full;
    capture->delegate->captureServiceWriterDidFail(full);
    ASSERT_TRUE(test::waitUntil([&] { return bool(editors->open) && !notices->alerts.empty(); }));
    EXPECT_EQ(manager->status(), RecordingStatus::idle);
    EXPECT_EQ(manager->errorMessage(), std::nullopt);
    ASSERT_TRUE(manager->currentProject());
    const Project project = *manager->currentProject();
    const QString kept = keptAfterWriterFailureMessage(full, 4.3, project.name, project.folderPath());
    EXPECT_TRUE(kept.startsWith(QStringLiteral("Recording stopped: the movie could not be written any further (No space "
                                               "left on device). The 4.3 s recorded until then are kept in \u201c")))
        << kept.toStdString();
    // What it lost follows why it stopped, in the bar and over the editor.
    const QString said = kept + QLatin1Char(' ') + *dropSummary(capture->drops);
    EXPECT_EQ(manager->recordingWarningMessage(), said);
    EXPECT_EQ(notices->alerts, std::vector<QString>{said});
    ASSERT_TRUE(test::waitUntil([&] { return projects->saves >= 1; }));
    QFile document(project.documentPath());
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_DOUBLE_EQ(QJsonDocument::fromJson(document.readAll()).object().value(QStringLiteral("duration")).toDouble(), 4.3);
}

// A disk that filled at once left pictures unwritten: the notice says how much has pictures and
// how much was lost, and the project lasts as long as its pictures.
TEST_F(RecordingManagerTest, aWriterFailureThatLostPicturesSaysWhatWasKeptAndWhatWasLost)
{
    const Error full(ErrorKind::ioFailed, QStringLiteral("No space left on device."));
    capture->movieLength = 2.484;
    capture->drops.unwrittenSeconds = 1.72;
    start();
    capture->stopFailure = full;
    capture->delegate->captureServiceWriterDidFail(full);
    ASSERT_TRUE(test::waitUntil([&] { return bool(editors->open) && !notices->alerts.empty(); }));
    ASSERT_TRUE(manager->currentProject());
    const Project project = *manager->currentProject();
    const QString said = QStringLiteral("Recording stopped: the movie could not be written any further (No space left on "
                                        "device). The first 2.5 s are kept in \u201c%1\u201d (%2); the 1.7 s recorded "
                                        "after them could not be written.")
                             .arg(project.name, project.folderPath());
    EXPECT_EQ(manager->recordingWarningMessage(), said);
    EXPECT_EQ(notices->alerts, std::vector<QString>{said});
    ASSERT_TRUE(test::waitUntil([&] { return projects->saves >= 1; }));
    QFile document(project.documentPath());
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    EXPECT_DOUBLE_EQ(QJsonDocument::fromJson(document.readAll()).object().value(QStringLiteral("duration")).toDouble(), 2.484);
}

TEST_F(RecordingManagerTest, lowDiskOrAnEndedSourceStopsAndHandsOffNormally)
{
    const std::vector<std::pair<std::function<void(ScreenCaptureServiceDelegate&)>, QString>> cases = {
        {[](ScreenCaptureServiceDelegate& d) { d.captureServiceMustStopForLowDisk(QStringLiteral("The disk is almost full.")); },
         QStringLiteral("The disk is almost full.")},
        {[](ScreenCaptureServiceDelegate& d) {
             d.captureServiceSourceDidEnd(Error(ErrorKind::notFound, QStringLiteral("The recorded window was closed.")));
         },
         QStringLiteral("The recorded window was closed.")},
    };
    const CaptureDropCounts drops{4, 0, 0, 0, {}};
    const QString summary = *dropSummary(drops);
    for (const auto& [report, warning] : cases) {
        for (const bool dropped : {false, true}) {
            makeManager();
            if (dropped)
                capture->drops = drops;
            start();
            report(*capture->delegate);
            ASSERT_TRUE(test::waitUntil([&] { return bool(editors->open); }));
            EXPECT_EQ(manager->status(), RecordingStatus::idle);
            // The reason stays beside the frames it lost.
            EXPECT_EQ(manager->recordingWarningMessage(), dropped ? warning + " " + summary : warning);
            EXPECT_EQ(manager->errorMessage(), std::nullopt);
            ASSERT_TRUE(manager->currentProject());
            // The bar is hidden by then: the reason is said over the editor, once it is there.
            ASSERT_TRUE(test::waitUntil([&] { return !notices->alerts.empty(); }));
            EXPECT_EQ(notices->alerts, std::vector<QString>{*manager->recordingWarningMessage()});
            const Calls calls = take();
            const auto presented = std::find(calls.begin(), calls.end(), "editor.present");
            EXPECT_LT(presented, std::find(calls.begin(), calls.end(), "alert")) << "the editor first, then the alert over it";
        }
    }
    // The next recording's drops stand alone.
    start();
    stop();
    EXPECT_EQ(manager->recordingWarningMessage(), summary);
}

TEST_F(RecordingManagerTest, cameraMoviesThatEndedBadlyAreHandedOnWithTheirReasons)
{
    manager->captureCamera = true;
    manager->captureCamera2 = true;
    capture->warnings = {QStringLiteral("Our own windows stay visible in this recording.")};
    start();
    camera->error = Error(ErrorKind::notFound, QStringLiteral("The camera was unplugged."));
    camera2->error = Error(ErrorKind::ioFailed, QStringLiteral("No space left on device"));
    stop();
    EXPECT_EQ(manager->recordingWarningMessage(),
              QStringLiteral("Our own windows stay visible in this recording. Webcam: The camera was unplugged. "
                             "Camera 2: No space left on device"));
    EXPECT_EQ(manager->errorMessage(), std::nullopt);
    ASSERT_TRUE(manager->currentProject());
    EXPECT_EQ(manager->lastWebcamURL(), manager->currentProject()->filePath("webcam.mov"));
    EXPECT_EQ(manager->lastWebcam2URL(), manager->currentProject()->filePath("webcam2.mov"));
    EXPECT_TRUE(editors->open);
}

TEST_F(RecordingManagerTest, theRecordedSourceDecidesMappingZoomAndSizeAtStop)
{
    settings.createZoomsAutomatically = true;
    const QRect area(100, 200, 800, 600);
    manager->selectedSource = CaptureSource::ofArea(kDisplay, area);
    // In the samples' space (y up from the primary monitor's bottom) the area's bottom-left corner
    // lies at (100, 1080 - 800).
    pointer->recorded = {CursorEvent{0.5, 500, 580, true, CursorType::arrow, false},
                         CursorEvent{2.0, 50, 2000, false, CursorType::arrow, false}};
    start();
    manager->selectedSource = CaptureSource::ofDisplay(kDisplay);
    stop();
    ASSERT_EQ(manager->lastCursorEvents().size(), 2u);
    EXPECT_EQ(manager->lastCursorEvents()[0].x, 400);
    EXPECT_EQ(manager->lastCursorEvents()[0].y, 300);
    // Outside the area the sample keeps its place, so the pointer is not drawn stuck to an edge.
    EXPECT_EQ(manager->lastCursorEvents()[1].x, -50);
    EXPECT_EQ(manager->lastCursorEvents()[1].y, 1720);
    ASSERT_FALSE(manager->lastZoomRegions().empty());
    ASSERT_TRUE(editors->open);
    EXPECT_EQ(editors->open->state->screenWidth(), 800);
    EXPECT_EQ(editors->open->state->screenHeight(), 600);
}

TEST_F(RecordingManagerTest, automaticZoomsEndWithTheMovie)
{
    settings.createZoomsAutomatically = true;
    capture->movieLength = 10.27;
    // A click mid-way, the click that stops the recording just before the movie's end, and one the
    // pointer took after the last picture.
    pointer->recorded = {CursorEvent{5.0, 500, 500, true, CursorType::arrow, false},
                         CursorEvent{10.25, 900, 1000, true, CursorType::arrow, false},
                         CursorEvent{11.0, 100, 100, true, CursorType::arrow, false}};
    start();
    stop();
    const std::vector<ZoomRegion> zooms = manager->lastZoomRegions();
    ASSERT_EQ(zooms.size(), 2u);
    EXPECT_DOUBLE_EQ(zooms[0].endTime, 5.0 + 1.8 + 0.84) << "a zoom that fits is left as it is";
    EXPECT_DOUBLE_EQ(zooms[1].startTime, 10.25 - 0.6);
    EXPECT_DOUBLE_EQ(zooms[1].endTime, 10.27);
    EXPECT_LE(zooms[1].zoomOutTime, zooms[1].endTime);
    ASSERT_TRUE(editors->open);
    EXPECT_EQ(editors->open->state->zoomRegions().size(), 2u);
    EXPECT_DOUBLE_EQ(editors->open->state->zoomRegions()[1].endTime, 10.27);
}

// A take ends when its stop is asked for, for every track and tracker at once: the trackers run on
// while the capture drains, and what they or the capture take meanwhile is no part of the take.
TEST_F(RecordingManagerTest, aTakeEndsForEveryTrackAndTrackerWhenItsStopIsAskedFor)
{
    start();
    manager->timeline()->setOrigin(hostSeconds() - 1.0);
    manager->pauseRecording();
    manager->resumeRecording();
    const double beforeStop = hostSeconds();
    run([&](auto done) {
        manager->stopRecording(done);
        EXPECT_FALSE(manager->timeline()->isPausedAt(beforeStop));
        EXPECT_TRUE(manager->timeline()->isPausedAt(hostSeconds())) << "the take goes on past its stop";
    });
    // The next take starts afresh.
    start();
    EXPECT_FALSE(manager->timeline()->isPausedAt(hostSeconds()));
    stop();
}

// A Wayland desktop shows no program the clicks or keys: the take says so before it starts, and
// what clicks and keys would drive is off for it even when something was recorded.
TEST_F(RecordingManagerTest, aDesktopThatHidesClicksAndKeysGivesItsTakesNoClickZoomsAndNoKeys)
{
    EXPECT_FALSE(manager->sessionNotice());
    clicksAndKeysObservable = false;
    makeManager();
    ASSERT_EQ(manager->sessionNotice(), RecordingManager::unobservableInputNotice());
    settings.createZoomsAutomatically = true;
    pointer->recorded = {CursorEvent{5.0, 500, 500, true, CursorType::arrow, false}};
    keys->recorded = {KeyPressEvent{1.0, KeyPressClass::normal}};
    start();
    stop();
    EXPECT_TRUE(manager->lastZoomRegions().empty());
    ASSERT_TRUE(editors->open);
    EXPECT_FALSE(editors->open->state->autoZoom());
    EXPECT_TRUE(editors->open->state->zoomRegions().empty());
    EXPECT_TRUE(editors->open->state->keyPressEvents().empty());
    EXPECT_EQ(editors->open->state->cursorEvents().size(), 1u) << "the pointer path is kept";
}

// Where no program may list the windows, picking one asks no picker: the desktop's dialog picks it
// when the take starts.
TEST_F(RecordingManagerTest, whereTheDesktopPicksTheWindowNoPickerIsShown)
{
    windowChosenBySystem = true;
    makeManager();
    run([&](auto done) { manager->pickWindow(done); });
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofWindow(RecordingManager::systemChosenWindow()));
    EXPECT_EQ(std::count(journal.calls.begin(), journal.calls.end(), "windowPicker.pick"), 0);
}

TEST_F(RecordingManagerTest, theEditorOfTheLastRecordingSavesBeforeTheNextOneOpens)
{
    start();
    stop();
    ASSERT_TRUE(editors->open);
    const Project first = *manager->currentProject();
    start();
    take();
    stop();
    const Calls calls = take();
    const auto close = std::find(calls.begin(), calls.end(), "editor.close");
    const auto present = std::find(calls.begin(), calls.end(), "editor.present");
    ASSERT_NE(close, calls.end());
    ASSERT_NE(present, calls.end());
    // The previous editor's save and the bar's return come between closing and presenting.
    EXPECT_EQ(Calls(close, present + 1), (Calls{"editor.close", "project.save", "editor.showBar", "editor.hideBar",
                                                "editor.present"}));
    EXPECT_TRUE(QFileInfo::exists(first.documentPath()));
    // The second recording is still the controller's.
    ASSERT_TRUE(manager->currentProject());
    EXPECT_NE(manager->currentProject()->folderURL, first.folderURL);
    EXPECT_TRUE(manager->lastRecordingURL());
}

TEST_F(RecordingManagerTest, openingTheSameRecordingAgainKeepsItInTheNewEditor)
{
    pointer->recorded = {CursorEvent{0.5, 10, 10, false, CursorType::arrow, false}};
    start();
    stop();
    ASSERT_TRUE(editors->open);
    std::shared_ptr<EditorState> reopened;
    manager->openEditor([&](std::shared_ptr<EditorState> state) { reopened = state; });
    ASSERT_TRUE(test::waitUntil([&] { return reopened != nullptr; }));
    EXPECT_TRUE(reopened->recordingURL());
    EXPECT_EQ(reopened->cursorEvents().size(), 1u);
    ASSERT_TRUE(editors->open);
    EXPECT_TRUE(editors->open->project);
}

TEST_F(RecordingManagerTest, whenNoProjectCanBeMadeTheMoviesAreRecoveredAndTheUserIsTold)
{
    for (const AfterRecordingAction action : {AfterRecordingAction::createProject, AfterRecordingAction::exportToFile}) {
        makeManager();
        settings.afterRecordingAction = action;
        projects->failCreate = true;
        manager->captureCamera = true;
        start();
        stop();
        ASSERT_EQ(notices->alerts.size(), 1u);
        EXPECT_TRUE(notices->alerts[0].contains(recoveredRecordingsDirectory()));
        const QDir recovered(recoveredRecordingsDirectory());
        const QStringList folders = recovered.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_FALSE(folders.isEmpty());
        if (action == AfterRecordingAction::createProject) {
            ASSERT_TRUE(editors->open);
            const QString screen = editors->open->state->recordingURL()->toLocalFile();
            EXPECT_TRUE(screen.startsWith(recoveredRecordingsDirectory()));
            bool closed = false;
            editors->open->closeAction(editors->open->state, [&] { closed = true; });
            ASSERT_TRUE(test::waitUntil([&] { return closed; }));
            EXPECT_TRUE(QFileInfo::exists(screen));
        } else {
            ASSERT_TRUE(exporter->job);
            EXPECT_TRUE(exporter->job->recordingPath.startsWith(recoveredRecordingsDirectory()));
            EXPECT_TRUE(QFileInfo::exists(exporter->job->recordingPath));
            ASSERT_TRUE(exporter->job->webcamPath);
            EXPECT_TRUE(QFileInfo::exists(*exporter->job->webcamPath));
        }
        QDir(recoveredRecordingsDirectory()).removeRecursively();
    }
}

TEST_F(RecordingManagerTest, aRecordingWithoutAProjectNeverSavesIntoTheLastRecordingsProject)
{
    pointer->recorded = {CursorEvent{0.5, 10, 10, false, CursorType::arrow, false}};
    start();
    stop();
    ASSERT_TRUE(manager->currentProject());
    const Project first = *manager->currentProject();
    projects->failCreate = true;
    pointer->recorded.resize(3);
    // The second recording starts while the first one's editor is still open.
    start();
    stop();
    EXPECT_EQ(manager->currentProject(), std::nullopt);
    ASSERT_TRUE(editors->open);
    EXPECT_EQ(editors->open->project, std::nullopt);
    ProjectDocumentWriter::shared().waitForIdle();
    const OpenedProjectDocument document = openProjectDocument(first);
    ASSERT_TRUE(document.snapshot);
    EXPECT_EQ(document.snapshot->cursorEvents.size(), 1u);
}

TEST_F(RecordingManagerTest, theEndOfAHandOffNeverTouchesARecordingThatStartedMeanwhile)
{
    settings.afterRecordingAction = AfterRecordingAction::exportToFile;
    exporter->hold = true;
    start();
    manager->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return bool(exporter->held); }));
    ASSERT_EQ(manager->status(), RecordingStatus::idle);
    start();
    const QString running = *capture->movie;
    EXPECT_EQ(manager->lastRecordingURL(), running);
    exporter->held();
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_EQ(manager->lastRecordingURL(), running);
    // Neither does a plain reset or sweep while it runs.
    manager->resetLastRecording();
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_EQ(manager->lastRecordingURL(), running);
    exporter->hold = false;
    stop();
}

TEST_F(RecordingManagerTest, stopWithoutAMovieReportsItAndKeepsTheCameraMovie)
{
    manager->captureCamera = true;
    capture->stopWithoutMovie = true;
    start();
    stop();
    EXPECT_EQ(manager->errorMessage(),
              QStringLiteral("The recording could not be finalized, so there is nothing to edit. Please try recording again."));
    EXPECT_EQ(manager->lastRecordingURL(), std::nullopt);
    ASSERT_TRUE(manager->lastWebcamURL());
    EXPECT_TRUE(manager->lastWebcamURL()->startsWith(recoveredRecordingsDirectory()));
    EXPECT_TRUE(QFileInfo::exists(*manager->lastWebcamURL()));
    EXPECT_FALSE(editors->open);
}

// The warning of a take that lost frames is said over the editor it opens in, as a stop's reason
// is: the bar that shows it is hidden by then.
TEST_F(RecordingManagerTest, dropsBecomeTheWarningAfterTheRecordingAndAreSaidOverTheEditor)
{
    CaptureDropCounts drops{10, 2, 0, 3, {}};
    drops.picturesEncoderLost = 10;
    drops.processorBusy = 0.96;
    capture->drops = drops;
    start();
    take();
    stop();
    const QString summary = QStringLiteral(
        "Recording finished with 12 dropped frame(s) (video: 10, system audio: 2, mic: 0). Likely cause: processor load: "
        "the encoder could not keep up (the processor was 96 % busy). Also 3 break(s) in the microphone timeline, which "
        "can sound like brief clicks or crackle.");
    EXPECT_EQ(manager->recordingWarningMessage(), summary);
    EXPECT_EQ(manager->lastDropCounts(), drops);
    ASSERT_TRUE(editors->open);
    EXPECT_EQ(notices->alerts, std::vector<QString>{summary});
    const Calls calls = take();
    EXPECT_LT(std::find(calls.begin(), calls.end(), "editor.present"), std::find(calls.begin(), calls.end(), "alert"))
        << "the editor first, then the warning over it";

    // A take that lost nothing says nothing.
    capture->drops = {};
    start();
    stop();
    EXPECT_EQ(notices->alerts.size(), 1u);
}

// A picture missed now and then in a ten-second take is named on the bar's warning but is no
// notice over the editor, where it would take the keys a user types into the editor; more than one
// in a hundred is.
TEST_F(RecordingManagerTest, aPictureMissedNowAndThenIsNoNoticeOverTheEditor)
{
    capture->movieLength = 10.0;
    // Thirty pictures a second: 300 in the take.
    for (const auto& [dropped, said] : {std::pair{std::int64_t{1}, false}, {3, false}, {4, true}}) {
        SCOPED_TRACE(testing::Message() << dropped << " of 300 pictures dropped");
        notices->alerts.clear();
        capture->drops = CaptureDropCounts{dropped, 0, 0, 0, {}};
        start();
        stop();
        ASSERT_TRUE(editors->open);
        EXPECT_EQ(manager->recordingWarningMessage(), dropSummary(capture->drops));
        EXPECT_EQ(notices->alerts.size(), said ? 1u : 0u);
    }
}

TEST_F(RecordingManagerTest, openingWithoutARecordingOnlySetsTheMessage)
{
    take();
    bool finished = false;
    manager->openEditor([&](std::shared_ptr<EditorState> state) {
        EXPECT_EQ(state, nullptr);
        finished = true;
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("There is no finished recording to open in the editor."));
    EXPECT_TRUE(take().empty());
}

TEST_F(RecordingManagerTest, sourcesAreChosenFromTheRefreshedDisplays)
{
    const ScreenDisplay second{9, QStringLiteral("HDMI-1"), QRect(1920, 0, 1280, 1024), false};
    capture->displays = {second, kDisplay};
    manager->selectedSource = std::nullopt;
    run([&](auto done) { manager->refreshSources(done); });
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofDisplay(kDisplay));
    // The display the application is on wins; a choice made already is kept.
    currentDisplay = second.id;
    run([&](auto done) { manager->refreshSources(done); });
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofDisplay(kDisplay));
    manager->selectedSource = std::nullopt;
    run([&](auto done) { manager->refreshSources(done); });
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofDisplay(second));

    capture->refreshStatus = Error(ErrorKind::ioFailed, QStringLiteral("no X server"));
    run([&](auto done) { manager->refreshSources(done); });
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("Failed to get screen sources: no X server"));
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofDisplay(second));
}

TEST_F(RecordingManagerTest, windowsAndAreasArePickedOrTheChoiceIsKept)
{
    const ScreenWindow shown{11, "Editor", "app", 42, QRect(10, 10, 400, 300), true};
    const ScreenWindow hidden{12, "Hidden", "app", 42, QRect(10, 10, 400, 300), false};
    capture->windows = {shown, hidden};
    run([&](auto done) { manager->pickWindow(done); });
    EXPECT_EQ(windowPicker->offered, std::vector<ScreenWindow>{shown});
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofDisplay(kDisplay));
    windowPicker->answer = shown;
    run([&](auto done) { manager->pickWindow(done); });
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofWindow(shown));

    // With a window chosen, the area is drawn on the first listed display.
    run([&](auto done) { manager->selectArea(done); });
    EXPECT_EQ(areaSelector->offered, kDisplay);
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofWindow(shown));
    areaSelector->answer = QRect(5, 6, 70, 80);
    run([&](auto done) { manager->selectArea(done); });
    EXPECT_EQ(manager->selectedAreaRect(), QRect(5, 6, 70, 80));
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofArea(kDisplay, QRect(5, 6, 70, 80)));

    capture->refreshStatus = Error(ErrorKind::ioFailed, QStringLiteral("gone"));
    run([&](auto done) { manager->pickWindow(done); });
    EXPECT_EQ(manager->errorMessage(), QStringLiteral("Failed to get windows: gone"));
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofArea(kDisplay, QRect(5, 6, 70, 80)));
}

TEST_F(RecordingManagerTest, microphonesFollowTheSoundServersNotices)
{
    const AudioInputDevice desk{QStringLiteral("desk"), QStringLiteral("Desk Microphone")};
    const AudioInputDevice headset{QStringLiteral("headset"), QStringLiteral("Headset")};
    microphones->snapshot = AudioDeviceSnapshot{{desk, headset}, QStringLiteral("desk"), {}};
    ASSERT_TRUE(microphones->changed);
    microphones->changed();
    EXPECT_EQ(manager->availableMicrophones(), (std::vector<AudioInputDevice>{desk, headset}));
    manager->selectedMicrophoneID = QStringLiteral("headset");
    // The headset is pulled out: it leaves the list and the choice goes with it.
    microphones->snapshot = AudioDeviceSnapshot{{desk}, QStringLiteral("desk"), {}};
    microphones->changed();
    EXPECT_EQ(manager->availableMicrophones(), std::vector<AudioInputDevice>{desk});
    EXPECT_EQ(manager->selectedMicrophoneID(), std::nullopt);
}

TEST_F(RecordingManagerTest, anAreaDrawnOnAnotherDisplayChoosesThatDisplay)
{
    const ScreenDisplay right{9, QStringLiteral("DP-2"), QRect(1920, 0, 1280, 1024), false};
    capture->displays = {kDisplay, right};
    areaSelector->answer = QRect(2000, 100, 300, 200);
    run([&](auto done) { manager->selectArea(done); });
    EXPECT_EQ(areaSelector->offered, kDisplay);
    EXPECT_EQ(manager->selectedSource(), CaptureSource::ofArea(right, QRect(2000, 100, 300, 200)));

    // Back on the first display, and on no listed display at all (the offered one stays).
    for (const QRect area : {QRect(10, 10, 300, 200), QRect(5000, 5000, 40, 40)}) {
        manager->selectedSource = CaptureSource::ofDisplay(kDisplay);
        areaSelector->answer = area;
        run([&](auto done) { manager->selectArea(done); });
        EXPECT_EQ(manager->selectedSource(), CaptureSource::ofArea(kDisplay, area));
    }
}

TEST_F(RecordingManagerTest, resetForgetsTheLastRecordingAndDeletesOnlyItsOwnTemporaryMovies)
{
    const QString projectFolder = tempHome.path("Projects/Old.kelvara");
    QDir().mkpath(projectFolder);
    const QString projectMovie = projectFolder + "/recording.mov";
    QFile(projectMovie).open(QIODevice::WriteOnly);
    const QString camera = test::makeTemporaryMovie("Kelvara_webcam_");
    // A movie nobody knows of may be the only copy of a recording that never ended.
    const QString leftover = test::makeTemporaryMovie("Kelvara_");
    const QString other = QFileInfo(leftover).absolutePath() + "/kelvara_1.mov";
    QFile(other).open(QIODevice::WriteOnly);
    manager->lastRecordingURL = projectMovie;
    manager->lastWebcamURL = camera;
    manager->currentProject = Project::forFolder(projectFolder);
    manager->errorMessage = QStringLiteral("old message");
    ExportConfig config;
    config.frameRate = 24;
    manager->exportConfig = config;
    manager->resetLastRecording();
    ASSERT_TRUE(test::waitForBackgroundWork());
    EXPECT_TRUE(QFileInfo::exists(projectMovie));
    EXPECT_FALSE(QFileInfo::exists(camera));
    EXPECT_TRUE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(other));
    EXPECT_EQ(manager->lastRecordingURL(), std::nullopt);
    EXPECT_EQ(manager->currentProject(), std::nullopt);
    EXPECT_EQ(manager->errorMessage(), std::nullopt);
    EXPECT_EQ(manager->exportConfig().frameRate, ExportConfig{}.frameRate);
    EXPECT_EQ(manager->lastCameraStartOffsets(), (std::vector<double>{0.0, 0.0}));
}

TEST_F(RecordingManagerTest, moviesOfARecordingThatNeverEndedAreOfferedAtTheNextStart)
{
    // The fixture's controller has looked already.
    ASSERT_TRUE(test::waitForBackgroundWork());
    // What a killed recording left an hour ago, and a movie written just now (another recording's).
    const QString screen = test::makeTemporaryMovie("Kelvara_");
    const QString camera = test::makeTemporaryMovie("Kelvara_webcam_");
    const QString fresh = test::makeTemporaryMovie("Kelvara_");
    const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString& old : {screen, camera}) {
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(anHourAgo, QFileDevice::FileModificationTime));
    }
    makeManager();
    ASSERT_TRUE(test::waitUntil([&] { return !notices->alerts.empty(); }));
    ASSERT_EQ(notices->alerts.size(), 1u);
    EXPECT_TRUE(notices->alerts[0].contains(recoveredRecordingsDirectory())) << notices->alerts[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(screen));
    EXPECT_FALSE(QFileInfo::exists(camera));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    const QDir recovered(recoveredRecordingsDirectory());
    const QStringList folders = recovered.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    const QDir folder(recovered.filePath(folders[0]));
    EXPECT_EQ(folder.entryList(QDir::Files, QDir::Name),
              (QStringList{QFileInfo(screen).fileName(), QFileInfo(camera).fileName()}));
    QFile kept(folder.filePath(QFileInfo(screen).fileName()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("movie"));

    // A controller started with nothing left over says nothing.
    makeManager();
    ASSERT_TRUE(test::waitForBackgroundWork());
    EXPECT_TRUE(notices->alerts.empty());
}

// Where the application offers unfinished screen recordings as projects, the controller's sweep
// leaves each of them with its cameras in place for that offer and keeps only cameras left alone.
TEST_F(RecordingManagerTest, theSweepLeavesScreenRecordingsToTheApplicationsOffer)
{
    ASSERT_TRUE(test::waitForBackgroundWork());
    const QString folder = *privateTemporaryDirectory();
    const auto make = [&](const QString& name) {
        const QString path = folder + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("movie");
        file.flush();
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        return path;
    };
    const QString screen = make(QStringLiteral("Kelvara_1700000001.mov"));
    const QString camera = make(QStringLiteral("Kelvara_webcam_1700000001.mov"));
    const QString orphan = make(QStringLiteral("Kelvara_webcam2_1700000002.mov"));
    screenTakesRecoveredElsewhere = true;
    makeManager();
    ASSERT_TRUE(test::waitUntil([&] { return !notices->alerts.empty(); }));
    ASSERT_TRUE(test::waitForBackgroundWork());
    EXPECT_TRUE(QFileInfo::exists(screen));
    EXPECT_TRUE(QFileInfo::exists(camera));
    EXPECT_FALSE(QFileInfo::exists(orphan));
    const QStringList folders = QDir(recoveredRecordingsDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(QDir(QDir(recoveredRecordingsDirectory()).filePath(folders[0])).entryList(QDir::Files),
              QStringList{QFileInfo(orphan).fileName()});
}

TEST_F(RecordingManagerTest, theBridgeEmptiesWhenTheControllerIsReleased)
{
    RecordingManagerBridge::shared().setManager(manager);
    EXPECT_EQ(RecordingManagerBridge::shared().manager(), manager);
    manager.reset();
    EXPECT_EQ(RecordingManagerBridge::shared().manager(), nullptr);
}

TEST_F(RecordingManagerTest, aReleasedControllerIgnoresLateCompletions)
{
    capture->holdStart = true;
    manager->startRecording();
    ASSERT_TRUE(test::waitUntil([&] { return bool(capture->heldStart); }));
    auto held = capture->heldStart;
    manager.reset();
    held();
    test::drainEvents();
}

} // namespace
} // namespace kelvara
