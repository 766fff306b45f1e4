#include "recording/RecordingServices.h"

#include "platform/capture/DisplaySession.h"
#include "capture/CursorTracker.h"
#include "capture/KeyPressTracker.h"
#include "capture/MicLevelMonitor.h"
#include "capture/WebcamService.h"
#include "core/MainThread.h"
#include "editor/EditorState.h"
#include "project/ProjectFolder.h"
#include "project/ProjectSaving.h"
#include "recording/ApplicationDisplay.h"
#include "recording/ScreenCaptureService.h"
#include "teleprompter/TeleprompterState.h"

#include <QPointer>
#include <QUrl>

#include <mutex>

namespace kelvara {

namespace {

class TrackedPointer final : public PointerTracking {
public:
    explicit TrackedPointer(std::shared_ptr<CaptureTimeline> timeline) : m_tracker(std::move(timeline)) {}
    void startTracking() override { m_tracker.startTracking(); }
    void pauseTracking() override { m_tracker.pauseTracking(); }
    void resumeTracking() override { m_tracker.resumeTracking(); }
    void stopTracking() override { m_tracker.stopTracking(); }
    std::vector<CursorEvent> events() const override { return m_tracker.events(); }

private:
    CursorTracker m_tracker;
};

class TrackedKeys final : public KeyTracking {
public:
    explicit TrackedKeys(std::shared_ptr<CaptureTimeline> timeline) : m_tracker(std::move(timeline)) {}
    void startTracking() override { m_tracker.startTracking(); }
    void pauseTracking() override { m_tracker.pauseTracking(); }
    void resumeTracking() override { m_tracker.resumeTracking(); }
    void stopTracking() override { m_tracker.stopTracking(); }
    std::vector<KeyPressEvent> events() const override { return m_tracker.events(); }

private:
    KeyPressTracker m_tracker;
};

class Camera final : public CameraRecording {
public:
    Camera(CameraSlot slot, std::shared_ptr<CaptureTimeline> timeline, UserDefaults& defaults)
        : m_service(slot, systemCameraBackend(), std::move(timeline), defaults) {}
    bool isRecording() const override { return m_service.isRecording(); }
    void startRecording(bool includeAudio, QObject* context, Completion done) override
    {
        m_service.startRecording(includeAudio, context, std::move(done));
    }
    void pauseRecording() override { m_service.pauseRecording(); }
    void resumeRecording() override { m_service.resumeRecording(); }
    void stopRecording(QObject* context, MovieCompletion done) override { m_service.stopRecording(context, std::move(done)); }
    void cancelRecording(QObject* context, MovieCompletion done) override
    {
        m_service.cancelRecording(context, std::move(done));
    }
    std::optional<double> firstFrameHostTime() const override { return m_service.lastRecordingFirstFrameHostTime(); }
    void clearFirstFrameHostTime() override { m_service.lastRecordingFirstFrameHostTime = std::nullopt; }
    std::optional<QString> outputURL() const override
    {
        return m_service.isRecording() ? m_service.outputURL() : std::nullopt;
    }
    std::optional<Error> recordingError() const override { return m_service.recordingError(); }
    WebcamService* service() override { return &m_service; }

private:
    WebcamService m_service;
};

class Microphones final : public MicrophoneServices {
public:
    Microphones()
    {
        // Reading the sound server blocks for its round trips.
        std::weak_ptr<Shared> shared = m_shared;
        runInBackground(
            [shared]() -> Status {
                auto watcher = AudioDeviceWatcher::start([shared](const AudioDeviceSnapshot& snapshot) {
                    if (auto s = shared.lock())
                        s->store(snapshot);
                });
                if (!watcher)
                    return watcher.error();
                if (auto s = shared.lock()) {
                    s->store((*watcher)->snapshot());
                    std::lock_guard lock(s->mutex);
                    s->watcher = std::move(*watcher);
                }
                return {};
            },
            [](Status) {});
    }
    ~Microphones() override
    {
        std::unique_ptr<AudioDeviceWatcher> watcher;
        {
            std::lock_guard lock(m_shared->mutex);
            watcher = std::move(m_shared->watcher);
        }
    }

    // X11 and the sound server ask no permission for the microphone.
    void requestAccess(QObject* context, std::function<void(bool)> done) override
    {
        postToMainThread(context, [done] { done(true); });
    }
    std::optional<AudioDeviceSnapshot> devices() const override
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->devices;
    }
    void watch(QObject* context, std::function<void()> changed) override
    {
        bool known = false;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->changed = [guard = QPointer<QObject>(context), changed] {
                if (guard)
                    changed();
            };
            known = m_shared->devices.has_value();
        }
        // Read before the watch began.
        if (known)
            postToMainThread(context, changed);
    }
    void stopLevelMeter(QObject* context, std::function<void()> done) override
    {
        MicLevelMonitor::shared().stopAndWait(context, std::move(done));
    }

private:
    struct Shared {
        std::mutex mutex;
        std::optional<AudioDeviceSnapshot> devices;
        std::unique_ptr<AudioDeviceWatcher> watcher;
        std::function<void()> changed;  // runs on the main thread

        void store(const AudioDeviceSnapshot& snapshot)
        {
            std::function<void()> tell;
            {
                std::lock_guard lock(mutex);
                devices = snapshot;
                tell = changed;
            }
            if (tell)
                postToMainThread(std::move(tell));
        }
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

class Teleprompter final : public TeleprompterControl {
public:
    explicit Teleprompter(UserDefaults& defaults) : m_state(defaults) {}
    int currentPage() const override { return m_state.currentPage(); }
    void setCurrentPage(int page) override { m_state.currentPage = page; }
    void start() override { m_state.start(); }
    void stop() override { m_state.stop(); }
    void resetPosition() override { m_state.resetPosition(); }
    TeleprompterState* state() override { return &m_state; }

private:
    TeleprompterState m_state;
};

class Exporter final : public QuickExporting {
public:
    void exportVideo(ExportJob job, QObject* context, Completion done) override
    {
        std::weak_ptr<VideoProcessor> weak = m_processor;
        auto guard = QPointer<QObject>(context);
        const Status started = m_processor->exportVideo(std::move(job), [weak, guard, done](std::optional<QString> path) {
            if (!guard)
                return;
            std::optional<Error> error;
            if (!path) {
                if (auto processor = weak.lock(); processor && processor->errorMessage())
                    error = Error(ErrorKind::failed, *processor->errorMessage());
            }
            done(path, error);
        });
        if (!started)
            postToMainThread(context, [done, error = started.error()] { done(std::nullopt, error); });
    }
    std::shared_ptr<VideoProcessor> processor() const override { return m_processor; }

private:
    std::shared_ptr<VideoProcessor> m_processor = std::make_shared<VideoProcessor>();
};

class Projects final : public ProjectStoring {
public:
    explicit Projects(AppSettings& settings) : m_settings(settings) {}
    void createProject(const QString& screenMovie, const std::optional<QString>& webcamMovie,
                       const std::optional<QString>& webcam2Movie, QObject* context,
                       std::function<void(std::optional<Project>)> done) override
    {
        auto url = [](const std::optional<QString>& path) {
            return path ? std::optional<QUrl>(QUrl::fromLocalFile(*path)) : std::nullopt;
        };
        // The projects folder is read here, on the main thread, where the settings live.
        const QString folder = resolvedProjectsDirectory(m_settings.projectDirectory());
        runInBackground(
            [folder, screen = QUrl::fromLocalFile(screenMovie), camera = url(webcamMovie), camera2 = url(webcam2Movie)] {
                return createProjectIn(folder, QDateTime::currentDateTime(), screen, camera, camera2);
            },
            [guard = QPointer<QObject>(context), done](Result<std::optional<Project>> project) {
                if (guard)
                    done(project ? *project : std::nullopt);
            });
    }
    void saveProject(const Project& project, const EditorState& state, QObject* context,
                     std::function<void(Status)> done) override
    {
        kelvara::saveProject(project, state, [guard = QPointer<QObject>(context), done](Status status) {
            if (guard)
                done(status);
        });
    }

private:
    AppSettings& m_settings;
};

} // namespace

std::unique_ptr<ProjectStoring> makeProjectStore(AppSettings& settings)
{
    return std::make_unique<Projects>(settings);
}

RecordingServices makeRecordingServices(UserDefaults& defaults, AppSettings& settings)
{
    RecordingServices services;
    services.timeline = std::make_shared<CaptureTimeline>();
    services.capture = std::make_unique<ScreenCaptureService>(systemScreenCaptureBackend(), services.timeline);
    services.clicksAndKeysObservable = currentDisplaySessionKind() != DisplaySessionKind::wayland;
    services.windowChosenBySystem = currentDisplaySessionKind() == DisplaySessionKind::wayland;
    services.pointer = std::make_unique<TrackedPointer>(services.timeline);
    services.keys = std::make_unique<TrackedKeys>(services.timeline);
    services.camera = std::make_unique<Camera>(CameraSlot::primary, services.timeline, defaults);
    services.camera2 = std::make_unique<Camera>(CameraSlot::secondary, services.timeline, defaults);
    services.microphones = std::make_unique<Microphones>();
    services.teleprompter = std::make_unique<Teleprompter>(defaults);
    services.exporter = std::make_unique<Exporter>();
    services.projects = makeProjectStore(settings);
    // The services live as long as their controller, so the capture outlives this function.
    services.currentDisplayID = [capture = services.capture.get()] {
        return applicationDisplayID(capture->availableDisplays());
    };
    return services;
}

} // namespace kelvara
