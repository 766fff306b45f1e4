// Records the 1920x1080 test display at 60 frames per second, with an animation repainting it in
// a process of its own, twice through the same recording controller and services: once headless,
// once with the recording bar shown, one camera bubble (a synthetic camera) and the microphone
// meter running. Prints each run's processor seconds, the main thread's (the bar's and bubble's
// own work) beside the rest (the recording's), the ticks each movie holds a picture of against
// the ticks due from its first frame to its last (TickCount.h: the measure the screen-capture
// benchmark gives too), and the ratio of the recording's processor time with the windows to
// without.
//
// Options: --seconds N (default 10). Run under scripts/with-test-services.sh (test display and
// sound server).

#include "AnimationProcess.h"
#include "BenchSupport.h"

#include "capture/WebcamService.h"
#include "platform/capture/SyntheticCamera.h"
#include "recording/RecordingManager.h"
#include "support/EventLoop.h"
#include "ui/recording/RecordingBar.h"
#include "ProcessorTime.h"
#include "TickCount.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <fmt/format.h>

#include <cmath>
#include <cstring>

using namespace kelvara;

namespace {

struct Run {
    double process = 0;  // processor seconds of the whole process during the recording
    double mainThread = 0;
    bench::TickCount ticks;
    double seconds = 0;  // of movie, first frame to last
};

std::optional<Run> record(int seconds, bool withWindows, const QString& projects)
{
    AppSettings settings(UserDefaults::standard());
    settings.quickExportFrameRate = QuickExportFrameRate::fps60;
    settings.projectDirectory = projects;
    auto manager = RecordingManager::create(makeRecordingServices(UserDefaults::standard(), settings), settings);
    std::unique_ptr<RecordingBar> bar;
    std::unique_ptr<WebcamService> camera;
    if (withWindows) {
        manager->captureMic = true;
        bar = std::make_unique<RecordingBar>(manager, UserDefaults::standard(), settings);
        bar->show();
        camera = std::make_unique<WebcamService>(CameraSlot::primary, std::make_shared<SyntheticCameraBackend>(std::vector<SyntheticCameraSpec>{
                                                     {QStringLiteral("synthetic"), QStringLiteral("Desk Camera"), QSize(1280, 720), 30}}));
        QObject context;
        bool started = false;
        camera->refreshCameras(&context, [&] { camera->startPreview(&context, [&](Status) { started = true; }); });
        test::waitUntil([&] { return started && camera->captureSession(); });
        bar->bubbles().show(CameraBubbleSlot::primary, camera->captureSession());
    }
    bool refreshed = false;
    manager->refreshSources([&] { refreshed = true; });
    test::waitUntil([&] { return refreshed; });
    if (!manager->selectedSource())
        return std::nullopt;
    bool started = false;
    const double processBefore = bench::processorSeconds(RUSAGE_SELF);
    const double mainBefore = bench::threadSeconds();
    manager->startRecording([&] { started = true; });
    test::waitUntil([&] { return started; });
    if (manager->status() != RecordingStatus::recording)
        return std::nullopt;
    test::waitUntil([&] { return manager->elapsedTime() >= seconds; }, std::chrono::seconds(seconds + 30));
    const QString movie = manager->lastRecordingURL().value_or(QString());
    bool stopped = false;
    manager->stopRecording([&] { stopped = true; });
    test::waitUntil([&] { return manager->status() == RecordingStatus::idle; }, std::chrono::seconds(60));
    Run run;
    run.process = bench::processorSeconds(RUSAGE_SELF) - processBefore;
    run.mainThread = bench::threadSeconds() - mainBefore;
    const QString kept = manager->currentProject() ? manager->currentProject()->filePath(QStringLiteral("recording.mov")) : movie;
    const std::vector<double> times = bench::frameTimes(kept);
    run.ticks = bench::countTicks(times, 60);
    if (!times.empty())
        run.seconds = times.back() - times.front() + 1.0 / 60;
    if (camera)
        camera->stopPreview();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(2, std::atoi(argv[i + 1]));
    if (qEnvironmentVariableIsEmpty("KELVARA_TEST_DISPLAY")) {
        fmt::print("bench_recording_bar: run under scripts/with-test-services.sh\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    bench::AnimationProcess animation(QRect(0, 0, 1920, 1080), 60);
    if (!animation.isShown()) {
        fmt::print("bench_recording_bar: the animation could not be shown\n");
        return 1;
    }
    // The movies go to the private temporary folder and are removed afterwards.
    const auto folder = bench::temporaryBase();
    if (!folder)
        return 1;
    const QString projects = QDir(*folder).filePath(QStringLiteral("bench-recording-bar"));
    const std::optional<Run> headless = record(seconds, false, projects);
    const std::optional<Run> windows = record(seconds, true, projects);
    QDir(projects).removeRecursively();
    animation.stop();
    if (!headless || !windows) {
        fmt::print("bench_recording_bar: a recording did not start\n");
        return 1;
    }
    auto line = [&](const char* name, const Run& r) {
        fmt::print("{:<28} process {:6.2f} s  main thread {:6.2f} s  recording {:6.2f} s  frames {}, ticks kept {} of {} due in "
                   "{:.2f} s of movie, {} in a tick already kept ({:.2f} % kept, goal >= 99.9 %)\n",
                   name, r.process, r.mainThread, r.process - r.mainThread, r.ticks.frames, r.ticks.kept, r.ticks.due, r.seconds,
                   r.ticks.sameTick, r.ticks.percent());
    };
    fmt::print("Same work: {} s of the 1920x1080 display at 60 fps, the same animation, the same services\n", seconds);
    line("headless", *headless);
    line("bar + bubble + meter", *windows);
    fmt::print("bar, bubble and meter (main thread): {:.1f} % of the process\n", 100.0 * windows->mainThread / windows->process);
    fmt::print("recording with the windows / headless recording: {:.3f} (goal <= 1.1)\n",
               (windows->process - windows->mainThread) / std::max(1e-9, headless->process - headless->mainThread));
    // On a loaded machine the runs keep different numbers of frames: per frame kept compares the same work.
    const double perFrameHeadless = (headless->process - headless->mainThread) / double(std::max<std::int64_t>(1, headless->ticks.frames));
    const double perFrameWindows = (windows->process - windows->mainThread) / double(std::max<std::int64_t>(1, windows->ticks.frames));
    fmt::print("per frame kept: headless {:.2f} ms, with the windows {:.2f} ms, ratio {:.3f}\n", 1000 * perFrameHeadless,
               1000 * perFrameWindows, perFrameWindows / std::max(1e-12, perFrameHeadless));
    return 0;
}
