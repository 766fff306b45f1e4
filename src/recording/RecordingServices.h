#pragma once

// The services a recording controller drives, each as the small face the controller needs, so the
// controller can be run against stand-ins. `makeRecordingServices` builds the real set. Everything
// here belongs to the main thread, and completions run there unless `context` is gone by then.

#include "core/Result.h"
#include "export/VideoProcessor.h"
#include "model/AppSettings.h"
#include "model/CursorEvent.h"
#include "model/KeyPressEvent.h"
#include "platform/capture/AudioDevices.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/ScreenContent.h"
#include "platform/system/UserDefaults.h"
#include "project/Project.h"
#include "recording/ScreenCapturing.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class EditorState;
class TeleprompterState;
class WebcamService;

class PointerTracking {
public:
    virtual ~PointerTracking() = default;
    virtual void startTracking() = 0;
    virtual void pauseTracking() = 0;
    virtual void resumeTracking() = 0;
    virtual void stopTracking() = 0;
    // The samples of the last recording, kept after the stop.
    virtual std::vector<CursorEvent> events() const = 0;
};

class KeyTracking {
public:
    virtual ~KeyTracking() = default;
    virtual void startTracking() = 0;
    virtual void pauseTracking() = 0;
    virtual void resumeTracking() = 0;
    virtual void stopTracking() = 0;
    virtual std::vector<KeyPressEvent> events() const = 0;
};

class CameraRecording {
public:
    using Completion = std::function<void(Status)>;
    using MovieCompletion = std::function<void(std::optional<QString>)>;

    virtual ~CameraRecording() = default;
    virtual bool isRecording() const = 0;
    virtual void startRecording(bool includeAudio, QObject* context, Completion done) = 0;
    virtual void pauseRecording() = 0;
    virtual void resumeRecording() = 0;
    // The finished movie, or none; a movie that ended badly comes with `recordingError`.
    virtual void stopRecording(QObject* context, MovieCompletion done) = 0;
    // The abandoned movie, or none; the file is left where it is.
    virtual void cancelRecording(QObject* context, MovieCompletion done) = 0;
    // Host time of the first frame written to the last movie.
    virtual std::optional<double> firstFrameHostTime() const = 0;
    virtual void clearFirstFrameHostTime() = 0;
    // The movie the camera is writing now.
    virtual std::optional<QString> outputURL() const = 0;
    // Why the last movie ended before its stop or could not be completed; none when it is whole.
    virtual std::optional<Error> recordingError() const = 0;
    // The real service behind it, for the settings and the camera bubble; none for stand-ins.
    virtual WebcamService* service() { return nullptr; }
};

class MicrophoneServices {
public:
    virtual ~MicrophoneServices() = default;
    // Whether the microphone may be recorded.
    virtual void requestAccess(QObject* context, std::function<void(bool granted)> done) = 0;
    // The sound server's inputs; none until they have been read once.
    virtual std::optional<AudioDeviceSnapshot> devices() const = 0;
    // `changed` runs on the main thread, while `context` lives, each time the inputs change.
    virtual void watch(QObject* context, std::function<void()> changed) = 0;
    // Stops the live level meter and runs `done` once the microphone is free.
    virtual void stopLevelMeter(QObject* context, std::function<void()> done) = 0;
};

class TeleprompterControl {
public:
    virtual ~TeleprompterControl() = default;
    virtual int currentPage() const = 0;
    virtual void setCurrentPage(int page) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void resetPosition() = 0;
    // The model the teleprompter window and the menu work on; none for stand-ins.
    virtual TeleprompterState* state() { return nullptr; }
};

class QuickExporting {
public:
    // The written file, or the reason there is none (none with neither: cancelled).
    using Completion = std::function<void(std::optional<QString> path, std::optional<Error> error)>;
    virtual ~QuickExporting() = default;
    virtual void exportVideo(ExportJob job, QObject* context, Completion done) = 0;
    // The engine the editor exports through as well.
    virtual std::shared_ptr<VideoProcessor> processor() const = 0;
};

class ProjectStoring {
public:
    virtual ~ProjectStoring() = default;
    // Makes a project folder and moves the movies into it; none when that failed (the screen movie
    // is then where it was).
    virtual void createProject(const QString& screenMovie, const std::optional<QString>& webcamMovie,
                               const std::optional<QString>& webcam2Movie, QObject* context,
                               std::function<void(std::optional<Project>)> done) = 0;
    virtual void saveProject(const Project& project, const EditorState& state, QObject* context,
                             std::function<void(Status)> done) = 0;
};

// The windows of the application that a recording uses. Any of them may be missing (headless
// use); the step that needs it is then left out.
class AreaSelecting {
public:
    virtual ~AreaSelecting() = default;
    // A rectangle in global root pixels, or none when the user cancelled. `display` is the one
    // offered; the rectangle may lie on another.
    virtual void selectArea(const ScreenDisplay& display, QObject* context,
                            std::function<void(std::optional<QRect>)> done) = 0;
};

class WindowPicking {
public:
    virtual ~WindowPicking() = default;
    virtual void pickWindow(const std::vector<ScreenWindow>& windows, QObject* context,
                            std::function<void(std::optional<ScreenWindow>)> done) = 0;
};

class TeleprompterWindow {
public:
    virtual ~TeleprompterWindow() = default;
    // Rebuilds the window's content when it is shown.
    virtual void refresh(bool isRecording) = 0;
};

// What an editor opened for a recording needs.
struct EditorLaunch {
    std::shared_ptr<EditorState> state;
    std::optional<Project> project;
    // Run when the editor closes: saves `editing`, the model the editor holds, into the project
    // (nothing when the editor has saved it itself), brings the recording bar back, ends the
    // hand-off and calls `closed`.
    std::function<void(std::shared_ptr<EditorState> editing, std::function<void()> closed)> closeAction;
};

class EditorWindowOpening {
public:
    virtual ~EditorWindowOpening() = default;
    // Lets an open editor save its project, closes it, then runs `done`; at once without one.
    virtual void closeEditor(QObject* context, std::function<void()> done) = 0;
    virtual void hideRecordingBar() = 0;
    virtual void showRecordingBar() = 0;
    virtual void present(EditorLaunch launch) = 0;
};

class RecordingNotices {
public:
    virtual ~RecordingNotices() = default;
    // A message that must be seen even after the recording bar's error line is cleared.
    virtual void showAlert(const QString& message) = 0;
    virtual void revealFile(const QString& path) = 0;
};

struct RecordingServices {
    // Shared by the capture service, the trackers and the cameras; reset for each recording.
    std::shared_ptr<CaptureTimeline> timeline;
    std::unique_ptr<ScreenCapturing> capture;
    std::unique_ptr<PointerTracking> pointer;
    std::unique_ptr<KeyTracking> keys;
    std::unique_ptr<CameraRecording> camera;
    std::unique_ptr<CameraRecording> camera2;
    std::unique_ptr<MicrophoneServices> microphones;
    std::unique_ptr<TeleprompterControl> teleprompter;
    std::unique_ptr<QuickExporting> exporter;
    std::unique_ptr<ProjectStoring> projects;

    std::unique_ptr<AreaSelecting> areaSelector;
    std::unique_ptr<WindowPicking> windowPicker;
    std::unique_ptr<TeleprompterWindow> teleprompterWindow;
    std::unique_ptr<EditorWindowOpening> editorWindows;
    std::unique_ptr<RecordingNotices> notices;
    // The display the application's windows are on; none: the primary display.
    // `makeRecordingServices` asks the application's windows (`applicationDisplayID`).
    std::function<std::optional<std::uint32_t>()> currentDisplayID;
    // Free bytes of the volume holding a path; none: `volumeFreeSpace`.
    std::function<std::int64_t(const QString&)> freeSpace;
    // The application offers each unfinished screen recording (with its cameras) as a project of
    // its own; the controller's start-up sweep then keeps only the camera movies left without one.
    bool screenTakesRecoveredElsewhere = false;
    // Whether the desktop lets a program see the pointer's clicks and the key presses (an X11
    // session does; a Wayland session does not, and shows no window of ours left out of a display).
    bool clicksAndKeysObservable = true;
    // Whether no program may list the other windows (Wayland): the desktop's own dialog then picks
    // the window when the recording starts.
    bool windowChosenBySystem = false;
};

// The real services of this machine (the X server's screen capture, the trackers, the cameras, the
// sound server's microphones, the teleprompter, the export engine, the project folders), sharing
// one timeline. The windows are left for the application to fill in.
RecordingServices makeRecordingServices(UserDefaults& defaults = UserDefaults::standard(),
                                        AppSettings& settings = AppSettings::shared());

// Project folders made in the projects folder of `settings`, off the main thread.
std::unique_ptr<ProjectStoring> makeProjectStore(AppSettings& settings);

} // namespace kelvara
