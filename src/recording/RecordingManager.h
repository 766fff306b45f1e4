#pragma once

// The recording session controller: the user's choices for the next recording (kept in the user
// defaults under "recording.*"), the running recording, and what the last recording left until it
// has been handed to the editor or to the quick export. One object on the main thread, created by
// the recording bar; its asynchronous operations wait for the services between their steps and
// report through `errorMessage` and `recordingWarningMessage`.

#include "core/EnumTable.h"
#include "core/Property.h"
#include "editor/RecordingStatus.h"
#include "model/AppSettings.h"
#include "model/CursorEvent.h"
#include "model/ExportConfig.h"
#include "model/KeyPressEvent.h"
#include "model/ZoomCalculator.h"
#include "model/ZoomRegion.h"
#include "platform/capture/AudioDevices.h"
#include "platform/system/UserDefaults.h"
#include "project/Project.h"
#include "recording/CaptureSource.h"
#include "recording/RecordingServices.h"
#include "recording/RecordingSession.h"
#include "recording/ScreenCapturing.h"
#include "recording/TakeLife.h"

#include <QObject>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace kelvara {

enum class SystemAudioMode { allApps, selectedApps };

template <>
struct EnumTable<SystemAudioMode> {
    static constexpr std::array<EnumEntry<SystemAudioMode>, 2> entries{{
        {SystemAudioMode::allApps, "allApps"},
        {SystemAudioMode::selectedApps, "selectedApps"},
    }};
};

enum class SourceMode { display, window, area };

class RecordingManager : public ScreenCaptureServiceDelegate, public std::enable_shared_from_this<RecordingManager> {
    struct Passkey {};

public:
    using Done = std::function<void()>;

    static std::shared_ptr<RecordingManager> create(RecordingServices services,
                                                    AppSettings& settings = AppSettings::shared(),
                                                    UserDefaults& defaults = UserDefaults::standard());
    RecordingManager(Passkey, RecordingServices services, AppSettings& settings, UserDefaults& defaults);
    ~RecordingManager() override;
    RecordingManager(const RecordingManager&) = delete;
    RecordingManager& operator=(const RecordingManager&) = delete;

    // Said before a take where the desktop hides clicks and key presses (Wayland): none elsewhere.
    std::optional<QString> sessionNotice() const;
    static QString unobservableInputNotice();
    // The window source where the desktop's own dialog picks the window at the start.
    static ScreenWindow systemChosenWindow();
    bool clicksAndKeysObservable() const { return m_services.clicksAndKeysObservable; }

    // What the bar and the menus see of the take's phase; only the take's life moves it.
    OwnedProperty<RecordingManager, RecordingStatus> status{RecordingStatus::idle};
    Property<SourceMode> sourceMode{SourceMode::display};
    Property<std::optional<CaptureSource>> selectedSource;
    // Persisted: every assignment writes its key.
    Property<bool> captureAudio;
    Property<bool> captureMic;
    Property<bool> captureCamera;
    Property<std::vector<AudioInputDevice>> availableMicrophones;
    Property<std::optional<QString>> selectedMicrophoneID;
    Property<SystemAudioMode> systemAudioMode;
    Property<bool> hideCameraPreview;
    Property<bool> captureCamera2;
    Property<bool> captureCamera2Audio;

    Property<double> elapsedTime{0.0};
    Property<std::optional<QString>> lastRecordingURL;
    Property<std::optional<QString>> lastWebcamURL;
    Property<std::optional<QString>> lastWebcam2URL;
    Property<std::optional<Project>> currentProject;
    Property<bool> lastRecordingIncludesSystemAudio{false};
    Property<bool> lastRecordingIncludesMicrophone{false};
    Property<bool> lastRecordingUsedVoiceIsolation{false};
    Property<std::vector<double>> lastCameraStartOffsets{std::vector<double>{0.0, 0.0}};
    AlwaysNotifyingProperty<std::vector<CursorEvent>> lastCursorEvents;
    AlwaysNotifyingProperty<std::vector<KeyPressEvent>> lastKeyPressEvents;
    AlwaysNotifyingProperty<std::vector<ZoomRegion>> lastZoomRegions;
    Property<std::optional<QString>> processedVideoURL;
    Property<std::optional<QString>> errorMessage;
    AlwaysNotifyingProperty<ExportConfig> exportConfig;
    Property<std::optional<QString>> recordingWarningMessage;
    Property<CaptureDropCounts> lastDropCounts;
    Property<std::optional<QRect>> selectedAreaRect;
    // The source the last recording was made of; pointer mapping, zoom and sizes use it.
    Property<std::optional<CaptureSource>> lastRecordingSource;

    ZoomCalculator zoomCalculator;

    // The services, created with the controller and never replaced.
    ScreenCapturing& captureService() const { return *m_services.capture; }
    CameraRecording& webcamService() const { return *m_services.camera; }
    CameraRecording& webcamService2() const { return *m_services.camera2; }
    TeleprompterControl& teleprompter() const { return *m_services.teleprompter; }
    const std::shared_ptr<CaptureTimeline>& timeline() const { return m_services.timeline; }
    std::shared_ptr<VideoProcessor> videoProcessor() const;

    void refreshMicrophones();
    // The chosen microphone when it is listed, else the default input (none without inputs).
    std::optional<AudioInputDevice> selectedMicrophone() const;
    QString elapsedText() const;
    bool isStarting() const { return m_take.phase() == TakePhase::starting; }
    TakePhase phase() const { return m_take.phase(); }

    double cameraStartOffset(const CameraRecording& camera) const;

    void refreshSources(Done done = {});
    void pickWindow(Done done = {});
    void selectArea(Done done = {});
    // How many picks of a window or an area chose one: choosing the source already selected
    // counts, a cancelled pick does not.
    std::uint64_t sourcesChosen() const { return m_sourcesChosen; }

    // The disk-space check before a recording; none when it may start.
    std::optional<RecordingPreflightError> preflightDiskSpace(const CaptureSource& source) const;
    // Its parts, for a check ahead of the press that reads the disk off the main thread: the bytes
    // a take of `source` needs with the choices as they are (main thread), the free bytes of the
    // temporary folder's volume (blocking, any thread; 0 when unknown), and the verdict.
    std::int64_t requiredDiskSpace(const CaptureSource& source) const;
    std::int64_t temporaryFolderFreeSpace() const;
    static std::optional<RecordingPreflightError> diskSpaceShortage(std::int64_t available, std::int64_t required);

    // Every request goes through the take's rules (`TakeLife.h`): a start only from idle or done;
    // a stop or discard while the take starts is carried out as soon as it has begun, and its
    // `done` runs once that has ended. A refused request's `done` runs at once.
    void startRecording(Done done = {});
    void stopRecording(Done done = {});
    // Starts a take when none is under way, else stops it (the record key, the menu).
    void toggleRecording(Done done = {});
    void pauseRecording();
    void resumeRecording();
    // `done` runs once the writers have let go of the movies and they are deleted.
    void discardRecording(Done done = {});
    // Before the application quits: a take that is starting, running or paused is stopped, and it
    // (or one already stopping) is kept in its project without opening the editor or exporting.
    // `done` learns whether the take was kept; it runs at once when no take is under way.
    void finishBeforeQuit(std::function<void(Status)> done);
    // Starting, recording, paused or stopping.
    bool isTakeUnderWay() const { return m_take.isUnderWay(); }
    void exportRecording(Done done = {});
    // `done` receives the editor's model once it is shown (none when there was nothing to open).
    void openEditor(std::function<void(std::shared_ptr<EditorState>)> done = {});
    void resetLastRecording();
    void removeTemporaryRecording();

    // ScreenCaptureServiceDelegate
    void captureServiceDidReportDrops(const CaptureDropCounts& counts) override;
    void captureServiceWriterDidFail(const std::optional<Error>& error) override;
    void captureServiceDidWarnLowDisk(const QString& warning) override;
    void captureServiceMustStopForLowDisk(const QString& message) override;
    void captureServiceSourceDidEnd(const Error& error) override;

private:
    // The files and identity of one hand-off, fixed when it begins.
    struct HandOff {
        std::uint64_t recording = 0;
        std::vector<QString> temporaryFiles;
    };

    void loadPersistedChoices();
    void installWriters();
    void startElapsedTimer();
    void stopElapsedTimer();
    void request(TakeRequest what, Done done);
    // The one way a take is ended, for any reason: through the take's rules, so an end asked for
    // during the start is carried out once the take has begun. `reason` is what the user is told
    // of an end they did not ask for, beside what the take lost.
    void endTake(TakeEnd why, Done done, std::optional<QString> reason = std::nullopt);
    // Moves the take on by `event` (when its rules allow it) and shows the new status.
    void advance(TakeEvent event);
    void beginStart(Done done);
    void failStart();
    // A stop or discard asked for during the start, now that it has begun or failed.
    void carryOutOnceStarted();
    void pauseTake();
    void resumeTake();
    // What the rules decided: the take kept, or discarded.
    void stopTake(Done done);
    void discardTake(Done done);
    void startAfterAccess(CaptureSource source, Done done);
    void startCapture(CaptureSource source, Done done);
    void startCameras(std::uint64_t recording, Done done);
    void stopTeleprompter();
    // From recording or paused: to stopping, with the clock and the teleprompter stopped.
    void beginEnding();
    // The stopped capture's tracks and trackers, gathered for the take's project.
    void collectTake(CaptureStopResult result, Done done);
    void stopCameras(std::function<void()> next);
    void warnOfCameraError(const QString& camera, const CameraRecording& service);
    void makeProject(std::optional<QString> screenMovie, Done done);
    void keepOnlyCopies(std::vector<QString> movies, std::function<void()> next);
    void finishProjectStep(Done done);
    // The quit's ending of the take: its project written, nothing handed on.
    void keepForQuit(Done done);
    // Where every take that did not go on to a hand-off ends: whoever asked learns it has ended,
    // and a quit waiting for it learns whether it was kept.
    void finishTake(const Status& kept, Done done);
    void handOff(HandOff handOff, Done done);
    void exportRecording(std::optional<HandOff> handOff, Done done);
    void openEditor(std::optional<HandOff> handOff, std::function<void(std::shared_ptr<EditorState>)> done);
    std::shared_ptr<EditorState> makeEditorState() const;
    // Saves the last recording's project; a failure is reported, and `done` learns of it.
    void saveLastRecordingProject(std::function<void(Status)> done);
    void reportFailedSave(const Status& saved);
    // Ends a hand-off: deletes only its own temporary files, and clears the last recording when it
    // is still the one that was handed off.
    void finishHandOff(const HandOff& handOff);
    HandOff currentHandOff() const;
    void clearLastRecordingFields();
    // Moves the movies of recordings that never ended out of the temporary folder into a recovery
    // folder, away from the main thread, and tells the user.
    void recoverLeftOverRecordings();
    // Deletes our movies away from the main thread; `removed` runs on the main thread afterwards.
    void removeInBackground(std::vector<QString> movies, std::function<void()> removed = {});
    // The movies a running or starting recording is writing.
    std::vector<QString> filesInUse() const;
    void alert(const QString& message);

    RecordingServices m_services;
    AppSettings& m_settings;
    UserDefaults& m_defaults;
    std::uint64_t m_sourcesChosen = 0;
    QObject m_context;  // pending completions die with the controller
    std::unique_ptr<QTimer> m_timer;
    Take m_take;
    std::optional<double> m_movieLength;  // of the last recording's screen movie, when known
    double m_takeFrameRate = 0;           // the pictures a second the last take was asked for
    QRect m_primaryMonitor;        // of the running recording, for the pointer mapping
    std::vector<QString> m_keptCopies;  // only copies that could not be moved anywhere safe
};

} // namespace kelvara
