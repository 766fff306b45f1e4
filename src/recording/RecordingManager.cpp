#include "recording/RecordingManager.h"

#include "core/MainThread.h"
#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "platform/system/TemporaryFolder.h"
#include "project/LastProjectSettings.h"
#include "recording/RecordedScreenMovie.h"
#include "recording/RecordingFiles.h"
#include "recording/RecordingSession.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvara {

namespace {

namespace Key {
const QString captureAudio = QStringLiteral("recording.captureAudio");
const QString captureMic = QStringLiteral("recording.captureMic");
const QString captureCamera = QStringLiteral("recording.captureCamera");
const QString captureCamera2 = QStringLiteral("recording.captureCamera2");
const QString captureCamera2Audio = QStringLiteral("recording.captureCamera2Audio");
const QString selectedMicrophoneID = QStringLiteral("recording.selectedMicrophoneID");
const QString systemAudioMode = QStringLiteral("recording.systemAudioMode");
const QString hideCameraPreview = QStringLiteral("recording.hideCameraPreview");
const QString reduceMicNoise = QStringLiteral("recording.reduceMicNoise");
const QString disableAutoGainControl = QStringLiteral("recording.disableAutoGainControl");
} // namespace Key

const QString noFinishedRecordingMessage = QStringLiteral("There is no finished recording to open in the editor.");

void finish(const std::function<void()>& done)
{
    if (done)
        done();
}

bool isActive(RecordingStatus status)
{
    return status == RecordingStatus::recording || status == RecordingStatus::paused;
}

std::optional<QString> existingFile(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isSymLink() ? std::optional<QString>(path) : std::nullopt;
}

} // namespace

std::shared_ptr<RecordingManager> RecordingManager::create(RecordingServices services, AppSettings& settings,
                                                           UserDefaults& defaults)
{
    auto manager = std::make_shared<RecordingManager>(Passkey{}, std::move(services), settings, defaults);
    manager->recoverLeftOverRecordings();
    return manager;
}

RecordingManager::RecordingManager(Passkey, RecordingServices services, AppSettings& settings, UserDefaults& defaults)
    : m_services(std::move(services)), m_settings(settings), m_defaults(defaults)
{
    if (!m_services.timeline)
        m_services.timeline = std::make_shared<CaptureTimeline>();
    loadPersistedChoices();
    installWriters();
    m_defaults.remove(Key::reduceMicNoise);
    m_defaults.remove(Key::disableAutoGainControl);
    m_services.capture->setDelegate(this);
    refreshMicrophones();
    // Inputs plugged in or pulled out are listed as the sound server announces them.
    m_services.microphones->watch(&m_context, [this] { refreshMicrophones(); });
}

ScreenWindow RecordingManager::systemChosenWindow()
{
    ScreenWindow window;
    window.title = QStringLiteral("The window chosen when the recording starts");
    window.onScreen = true;
    return window;
}

QString RecordingManager::unobservableInputNotice()
{
    return QStringLiteral("On Wayland, clicks and key presses cannot be recorded: recordings made here get no automatic zooms "
                          "from clicks and no key overlay. The recording bar, camera bubbles and teleprompter show in display "
                          "and area recordings; move them off the recorded area.");
}

std::optional<QString> RecordingManager::sessionNotice() const
{
    if (clicksAndKeysObservable())
        return std::nullopt;
    return unobservableInputNotice();
}

RecordingManager::~RecordingManager()
{
    m_services.capture->setDelegate(nullptr);
}

void RecordingManager::loadPersistedChoices()
{
    captureAudio.setSilently(m_defaults.boolValue(Key::captureAudio));
    captureMic.setSilently(m_defaults.boolValue(Key::captureMic));
    captureCamera.setSilently(m_defaults.boolValue(Key::captureCamera));
    captureCamera2.setSilently(m_defaults.boolValue(Key::captureCamera2));
    captureCamera2Audio.setSilently(m_defaults.boolValue(Key::captureCamera2Audio));
    selectedMicrophoneID.setSilently(m_defaults.string(Key::selectedMicrophoneID));
    systemAudioMode.setSilently(m_defaults.string(Key::systemAudioMode) == QStringLiteral("selectedApps")
                                    ? SystemAudioMode::selectedApps
                                    : SystemAudioMode::allApps);
    hideCameraPreview.setSilently(m_defaults.boolValue(Key::hideCameraPreview));
}

void RecordingManager::installWriters()
{
    constexpr auto every = AfterChange::everyAssignment;
    auto writeBool = [this](Property<bool>& property, const QString& key) {
        property.setAfterChange(every, [this, &property, key](const bool&) { m_defaults.setBool(key, property()); });
    };
    writeBool(captureAudio, Key::captureAudio);
    writeBool(captureMic, Key::captureMic);
    writeBool(captureCamera, Key::captureCamera);
    writeBool(captureCamera2, Key::captureCamera2);
    writeBool(captureCamera2Audio, Key::captureCamera2Audio);
    writeBool(hideCameraPreview, Key::hideCameraPreview);
    selectedMicrophoneID.setAfterChange(every, [this](const std::optional<QString>&) {
        if (selectedMicrophoneID())
            m_defaults.setString(Key::selectedMicrophoneID, *selectedMicrophoneID());
        else
            m_defaults.remove(Key::selectedMicrophoneID);
    });
    systemAudioMode.setAfterChange(
        every, [this](const SystemAudioMode&) { m_defaults.setString(Key::systemAudioMode, toRawString(systemAudioMode())); });
}

std::shared_ptr<VideoProcessor> RecordingManager::videoProcessor() const
{
    return m_services.exporter ? m_services.exporter->processor() : nullptr;
}

void RecordingManager::refreshMicrophones()
{
    const std::optional<AudioDeviceSnapshot> devices = m_services.microphones->devices();
    // Until the inputs have been read there is nothing to judge a remembered choice by.
    if (!devices)
        return;
    availableMicrophones = devices->microphones();
    if (selectedMicrophoneID() && !devices->find(*selectedMicrophoneID()))
        selectedMicrophoneID = std::nullopt;
}

std::optional<AudioInputDevice> RecordingManager::selectedMicrophone() const
{
    const std::optional<AudioDeviceSnapshot> devices = m_services.microphones->devices();
    if (selectedMicrophoneID()) {
        for (const AudioInputDevice& device : availableMicrophones()) {
            if (device.id == *selectedMicrophoneID())
                return device;
        }
    }
    return devices ? devices->defaultMicrophone() : std::nullopt;
}

QString RecordingManager::elapsedText() const
{
    return kelvara::elapsedText(elapsedTime());
}

double RecordingManager::cameraStartOffset(const CameraRecording& camera) const
{
    const double recorded = m_services.timeline->movieTime(hostSeconds()).value_or(0.0);
    return kelvara::cameraStartOffset(*m_services.timeline, camera.firstFrameHostTime(), recorded);
}

void RecordingManager::refreshSources(Done done)
{
    m_services.capture->refreshContent(&m_context, [this, done](Status status) {
        if (!status) {
            errorMessage = QStringLiteral("Failed to get screen sources: ") + status.error().message;
        } else if (!selectedSource()) {
            const std::vector<ScreenDisplay> displays = m_services.capture->availableDisplays();
            if (!displays.empty()) {
                const std::optional<std::uint32_t> id =
                    m_services.currentDisplayID ? m_services.currentDisplayID() : std::nullopt;
                auto chosen = std::find_if(displays.begin(), displays.end(), [&](const ScreenDisplay& d) {
                    return id ? d.id == *id : d.primary;
                });
                selectedSource = CaptureSource::ofDisplay(chosen != displays.end() ? *chosen : displays.front());
            }
        }
        finish(done);
    });
}

void RecordingManager::pickWindow(Done done)
{
    if (m_services.windowChosenBySystem) {
        selectedSource = CaptureSource::ofWindow(systemChosenWindow());
        return finish(done);
    }
    m_services.capture->refreshContent(&m_context, [this, done](Status status) {
        if (!status) {
            errorMessage = QStringLiteral("Failed to get windows: ") + status.error().message;
        } else if (m_services.windowPicker) {
            std::vector<ScreenWindow> windows = m_services.capture->availableWindows();
            std::erase_if(windows, [](const ScreenWindow& w) { return !w.onScreen; });
            m_services.windowPicker->pickWindow(windows, &m_context, [this, done](std::optional<ScreenWindow> window) {
                if (window)
                    selectedSource = CaptureSource::ofWindow(*window);
                finish(done);
            });
            return;
        }
        finish(done);
    });
}

void RecordingManager::selectArea(Done done)
{
    std::optional<ScreenDisplay> display;
    if (selectedSource() && selectedSource()->kind != CaptureSource::Kind::window) {
        display = selectedSource()->display;
    } else {
        const std::vector<ScreenDisplay> displays = m_services.capture->availableDisplays();
        if (!displays.empty())
            display = displays.front();
    }
    if (!display || !m_services.areaSelector) {
        finish(done);
        return;
    }
    m_services.areaSelector->selectArea(*display, &m_context, [this, display = *display, done](std::optional<QRect> rect) {
        if (rect) {
            // The overlay covers every display: the area belongs to the one it was drawn on.
            const ScreenDisplay drawnOn = displayHoldingArea(m_services.capture->availableDisplays(), *rect).value_or(display);
            selectedAreaRect = *rect;
            selectedSource = CaptureSource::ofArea(drawnOn, *rect);
        }
        finish(done);
    });
}

std::int64_t RecordingManager::requiredDiskSpace(const CaptureSource& source) const
{
    std::optional<MicrophoneFormat> microphone;
    if (captureMic())
        if (const std::optional<AudioInputDevice> device = selectedMicrophone())
            microphone = microphoneFormatOf(*device);
    return requiredRecordingBytes(source, recordingFrameRate(m_settings), captureAudio(), microphone);
}

std::int64_t RecordingManager::temporaryFolderFreeSpace() const
{
    const Result<QString> folder = privateTemporaryDirectory();
    if (!folder)
        return 0;
    const QString probe = *folder + QStringLiteral("/preflight-probe");
    return m_services.freeSpace ? m_services.freeSpace(probe) : volumeFreeSpace(probe);
}

std::optional<RecordingPreflightError> RecordingManager::diskSpaceShortage(std::int64_t available, std::int64_t required)
{
    // A reading below one byte is no reading.
    if (available < 1 || available >= required)
        return std::nullopt;
    return RecordingPreflightError{available, required};
}

std::optional<RecordingPreflightError> RecordingManager::preflightDiskSpace(const CaptureSource& source) const
{
    return diskSpaceShortage(temporaryFolderFreeSpace(), requiredDiskSpace(source));
}

void RecordingManager::startRecording(Done done)
{
    auto ended = [this, done] {
        finish(done);
        continueQuitAfterStart();
    };
    if (status() != RecordingStatus::idle || m_starting)
        return ended();
    if (!selectedSource()) {
        errorMessage = QStringLiteral("No capture source selected");
        return ended();
    }
    const CaptureSource source = *selectedSource();
    m_starting = true;
    errorMessage = std::nullopt;
    recordingWarningMessage = std::nullopt;
    processedVideoURL = std::nullopt;
    lastWebcamURL = std::nullopt;
    lastWebcam2URL = std::nullopt;
    lastCameraStartOffsets = std::vector<double>{0.0, 0.0};
    m_services.camera->clearFirstFrameHostTime();
    m_services.camera2->clearFirstFrameHostTime();
    lastDropCounts = CaptureDropCounts{};

    if (!captureMic())
        return startAfterAccess(source, ended);
    m_services.microphones->requestAccess(&m_context, [this, source, ended](bool granted) {
        if (!granted) {
            errorMessage = QStringLiteral("Microphone access is required to record mic audio.");
            m_starting = false;
            return ended();
        }
        refreshMicrophones();
        startAfterAccess(source, ended);
    });
}

void RecordingManager::startAfterAccess(CaptureSource source, Done done)
{
    if (const std::optional<RecordingPreflightError> refused = preflightDiskSpace(source)) {
        errorMessage = refused->message();
        m_starting = false;
        return done();
    }
    m_services.microphones->stopLevelMeter(&m_context, [this, source, done] { startCapture(source, done); });
}

void RecordingManager::startCapture(CaptureSource source, Done done)
{
    CaptureStartRequest request;
    request.source = source;
    request.captureAudio = captureAudio();
    request.captureMic = captureMic();
    if (captureMic())
        request.microphone = selectedMicrophone();
    // The rate the disk-space check counted with.
    request.framesPerSecond = recordingFrameRate(m_settings);
    m_services.timeline->reset();
    m_writerFailed = false;
    m_writerError.reset();
    m_stopReason.reset();
    m_services.capture->startCapture(request, &m_context, [this, source, done](Result<QString> movie) {
        if (!movie) {
            errorMessage = QStringLiteral("Failed to start recording: ") + movie.error().message;
            m_starting = false;
            return done();
        }
        const std::uint64_t recording = ++m_recording;
        lastRecordingSource = source;
        const std::vector<ScreenDisplay> displays = m_services.capture->availableDisplays();
        auto primary = std::find_if(displays.begin(), displays.end(), [](const ScreenDisplay& d) { return d.primary; });
        m_primaryMonitor = primary != displays.end() ? primary->geometry
                           : !displays.empty()       ? displays.front().geometry
                                                     : source.display.geometry;
        lastRecordingURL = *movie;
        lastRecordingIncludesSystemAudio = m_services.capture->lastRecordingCapturedSystemAudio();
        lastRecordingIncludesMicrophone = m_services.capture->lastRecordingCapturedMicrophone();
        QStringList warnings;
        if (const std::optional<QString> reason = m_services.capture->lastMicrophoneError())
            warnings << QStringLiteral("Recording without microphone \u2014 ") + *reason;
        for (const QString& warning : m_services.capture->lastRecordingWarnings())
            warnings << warning;
        if (!warnings.isEmpty())
            recordingWarningMessage = warnings.join(QLatin1Char(' '));
        lastRecordingUsedVoiceIsolation = m_services.capture->lastRecordingVoiceIsolation();
        m_starting = false;
        status = RecordingStatus::recording;
        elapsedTime = 0.0;
        m_services.pointer->startTracking();
        m_services.keys->startTracking();
        startElapsedTimer();
        if (m_services.teleprompter->currentPage() != 0)
            m_services.teleprompter->setCurrentPage(0);
        m_services.teleprompter->start();
        if (m_services.teleprompterWindow)
            m_services.teleprompterWindow->refresh(true);
        startCameras(recording, done);
    });
}

void RecordingManager::startCameras(std::uint64_t recording, Done done)
{
    // A camera whose start completes after its recording ended is not left running.
    auto stillRunning = [this, recording] { return m_recording == recording && isActive(status()); };
    auto second = [this, stillRunning, done] {
        if (!captureCamera2() || !stillRunning())
            return done();
        m_services.camera2->startRecording(captureCamera2Audio(), &m_context, [this, stillRunning, done](Status started) {
            if (!started)
                errorMessage = QStringLiteral("Camera 2: ") + started.error().message;
            else if (!stillRunning())
                m_services.camera2->cancelRecording(&m_context, [this](std::optional<QString> movie) {
                    if (movie)
                        removeInBackground({*movie});
                });
            done();
        });
    };
    if (!captureCamera() || !stillRunning())
        return second();
    m_services.camera->startRecording(false, &m_context, [this, stillRunning, second](Status started) {
        if (!started)
            errorMessage = QStringLiteral("Webcam: ") + started.error().message;
        else if (!stillRunning())
            m_services.camera->cancelRecording(&m_context, [this](std::optional<QString> movie) {
                if (movie)
                    removeInBackground({*movie});
            });
        second();
    });
}

void RecordingManager::startElapsedTimer()
{
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(1000);
    // Owned by the controller, so no tick outlives it.
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { elapsedTime = elapsedTime() + 1.0; });
    m_timer->start();
}

void RecordingManager::stopElapsedTimer()
{
    m_timer.reset();
}

void RecordingManager::stopTeleprompter()
{
    m_services.teleprompter->stop();
    m_services.teleprompter->resetPosition();
    if (m_services.teleprompterWindow)
        m_services.teleprompterWindow->refresh(false);
}

void RecordingManager::pauseRecording()
{
    if (status() != RecordingStatus::recording)
        return;
    status = RecordingStatus::paused;
    stopElapsedTimer();
    // One pause time for every track and tracker of the recording.
    m_services.timeline->pause(hostSeconds());
    m_services.capture->pauseCapture();
    m_services.pointer->pauseTracking();
    m_services.keys->pauseTracking();
    for (CameraRecording* camera : {m_services.camera.get(), m_services.camera2.get()}) {
        if (camera->isRecording())
            camera->pauseRecording();
    }
    m_services.teleprompter->stop();
}

void RecordingManager::resumeRecording()
{
    if (status() != RecordingStatus::paused)
        return;
    status = RecordingStatus::recording;
    m_services.timeline->resume(hostSeconds());
    m_services.capture->resumeCapture();
    m_services.pointer->resumeTracking();
    m_services.keys->resumeTracking();
    for (CameraRecording* camera : {m_services.camera.get(), m_services.camera2.get()}) {
        if (camera->isRecording())
            camera->resumeRecording();
    }
    startElapsedTimer();
    m_services.teleprompter->start();
}

bool RecordingManager::beginEnding()
{
    if (!isActive(status()))
        return false;
    status = RecordingStatus::stopping;
    // One end for every track and tracker, as one pause: what the trackers take while the capture
    // drains, and frames grabbed meanwhile, come after the user's stop. A take stopped before its
    // first frame keeps what comes, or it would have no picture at all.
    if (m_services.timeline->origin())
        m_services.timeline->end(hostSeconds());
    stopElapsedTimer();
    stopTeleprompter();
    return true;
}

void RecordingManager::discardRecording(Done done)
{
    if (!beginEnding())
        return finish(done);
    m_services.pointer->stopTracking();
    m_services.keys->stopTracking();
    auto movies = std::make_shared<std::vector<QString>>();
    auto keep = [movies](std::optional<QString> movie) {
        if (movie)
            movies->push_back(*movie);
    };
    // Runs once every writer has let go of its movie: each cancellation reports only then.
    auto discarded = [this, movies, done] {
        lastRecordingURL = std::nullopt;
        lastWebcamURL = std::nullopt;
        lastWebcam2URL = std::nullopt;
        lastCameraStartOffsets = std::vector<double>{0.0, 0.0};
        elapsedTime = 0.0;
        lastCursorEvents = std::vector<CursorEvent>{};
        lastKeyPressEvents = std::vector<KeyPressEvent>{};
        lastDropCounts = CaptureDropCounts{};
        status = RecordingStatus::idle;
        // A quit that waited for this take goes on: there is nothing left to keep.
        removeInBackground(std::move(*movies), [done, weak = weak_from_this()] {
            finish(done);
            if (auto self = weak.lock())
                self->endQuit(ok());
        });
    };
    m_services.capture->cancelCapture(&m_context, [this, keep, discarded](std::optional<QString> screen) {
        keep(screen);
        auto second = [this, keep, discarded] {
            if (!m_services.camera2->isRecording())
                return discarded();
            m_services.camera2->cancelRecording(&m_context, [keep, discarded](std::optional<QString> movie) {
                keep(movie);
                discarded();
            });
        };
        if (!m_services.camera->isRecording())
            return second();
        m_services.camera->cancelRecording(&m_context, [keep, second](std::optional<QString> movie) {
            keep(movie);
            second();
        });
    });
}

void RecordingManager::finishBeforeQuit(std::function<void(Status)> done)
{
    if (!isTakeUnderWay()) {
        if (done)
            done(ok());
        return;
    }
    m_quitWaiters.push_back(std::move(done));
    // A start under way ends first; a stop under way keeps the take when it reaches its hand-off.
    if (isActive(status()))
        stopRecording();
}

void RecordingManager::continueQuitAfterStart()
{
    if (m_quitWaiters.empty() || m_starting)
        return;
    if (isActive(status()))
        stopRecording();
    else if (status() == RecordingStatus::idle)
        endQuit(ok());  // the start failed: there is no take to keep
}

void RecordingManager::endQuit(const Status& kept)
{
    for (auto& waiter : std::exchange(m_quitWaiters, {})) {
        if (waiter)
            waiter(kept);
    }
}

void RecordingManager::keepForQuit(Done done)
{
    const HandOff handOff = currentHandOff();
    auto ended = [this, handOff, done](Status saved) {
        // Saved, the project holds the take; unsaved, the controller keeps it as a failed save does.
        if (saved)
            finishHandOff(handOff);
        finish(done);
        endQuit(saved);
    };
    if (!currentProject())
        return ended(ok());
    const std::shared_ptr<EditorState> state = makeEditorState();
    m_services.projects->saveProject(*currentProject(), *state, &m_context, [state, ended](Status saved) { ended(saved); });
}

void RecordingManager::stopRecording(Done done)
{
    if (!beginEnding())
        return finish(done);
    m_services.capture->stopCapture(&m_context, [this, done](CaptureStopResult result) {
        finishStop(std::move(result), done);
    });
}

void RecordingManager::finishStop(CaptureStopResult result, Done done)
{
    if (result.failure && !m_writerFailed) {
        m_writerFailed = true;
        m_writerError = result.failure;
    }
    lastDropCounts = m_services.capture->lastDropCounts();
    m_movieLength = result.movieLength;
    m_services.pointer->stopTracking();
    m_services.keys->stopTracking();
    lastCursorEvents = mapCursorEventsToSource(m_services.pointer->events(), lastRecordingSource(), m_primaryMonitor,
                                               m_services.capture->lastRecordingWindowPlacements());
    lastKeyPressEvents = m_services.keys->events();
    stopCameras([this, movie = result.movieURL, done] {
        lastCameraStartOffsets =
            std::vector<double>{cameraStartOffset(*m_services.camera), cameraStartOffset(*m_services.camera2)};
        makeProject(movie, done);
    });
}

void RecordingManager::stopCameras(std::function<void()> next)
{
    auto second = [this, next] {
        if (!m_services.camera2->isRecording())
            return next();
        m_services.camera2->stopRecording(&m_context, [this, next](std::optional<QString> movie) {
            lastWebcam2URL = movie;
            warnOfCameraError(QStringLiteral("Camera 2: "), *m_services.camera2);
            next();
        });
    };
    if (!m_services.camera->isRecording())
        return second();
    m_services.camera->stopRecording(&m_context, [this, second](std::optional<QString> movie) {
        lastWebcamURL = movie;
        warnOfCameraError(QStringLiteral("Webcam: "), *m_services.camera);
        second();
    });
}

void RecordingManager::warnOfCameraError(const QString& camera, const CameraRecording& service)
{
    // The camera's movie is kept and handed on; the user learns why it may be short.
    if (const std::optional<Error> error = service.recordingError()) {
        const QString warning = camera + error->message;
        recordingWarningMessage =
            recordingWarningMessage() ? *recordingWarningMessage() + QLatin1Char(' ') + warning : warning;
    }
}

void RecordingManager::makeProject(std::optional<QString> screenMovie, Done done)
{
    // An earlier recording's project is never this one's.
    currentProject = std::nullopt;
    if (!screenMovie) {
        lastRecordingURL = std::nullopt;
        // Camera movies without a screen movie are still the only copies of what they show.
        std::vector<QString> cameras;
        for (const auto& url : {lastWebcamURL(), lastWebcam2URL()}) {
            if (url && existingFile(*url))
                cameras.push_back(*url);
        }
        if (cameras.empty())
            return finishProjectStep(done);
        return keepOnlyCopies(cameras, [this, done] { finishProjectStep(done); });
    }
    m_services.projects->createProject(
        *screenMovie, lastWebcamURL(), lastWebcam2URL(), &m_context,
        [this, screenMovie = *screenMovie, done](std::optional<Project> project) {
            const std::optional<QString> camera = lastWebcamURL();
            const std::optional<QString> camera2 = lastWebcam2URL();
            std::vector<QString> leftBehind;
            if (!project) {
                lastRecordingURL = screenMovie;
                leftBehind.push_back(screenMovie);
                for (const auto& url : {camera, camera2}) {
                    if (url && existingFile(*url))
                        leftBehind.push_back(*url);
                }
            } else {
                currentProject = *project;
                lastRecordingURL = project->filePath(QString::fromLatin1(kRecordingFileName));
                lastWebcamURL = existingFile(project->filePath(QString::fromLatin1(kWebcamFileName)));
                lastWebcam2URL = existingFile(project->filePath(QString::fromLatin1(kWebcam2FileName)));
                // A camera movie that could not be moved in is still the only copy of it.
                if (camera && !lastWebcamURL() && existingFile(*camera))
                    leftBehind.push_back(*camera);
                if (camera2 && !lastWebcam2URL() && existingFile(*camera2))
                    leftBehind.push_back(*camera2);
            }
            if (leftBehind.empty())
                return finishProjectStep(done);
            keepOnlyCopies(leftBehind, [this, done] { finishProjectStep(done); });
        });
}

void RecordingManager::keepOnlyCopies(std::vector<QString> movies, std::function<void()> next)
{
    const std::uint64_t recording = m_recording;
    runInBackground([movies] { return recoverMovies(movies); },
                    [this, guard = QPointer<QObject>(&m_context), movies, recording, next](Result<RecoveredMovies> moved) {
                        if (!guard)
                            return;
                        RecoveredMovies recovered = moved ? std::move(*moved) : RecoveredMovies{QString(), movies, false};
                        for (std::size_t i = 0; i < movies.size(); ++i) {
                            const QString& now = recovered.paths[i];
                            if (now == movies[i])
                                m_keptCopies.push_back(now);
                            if (m_recording != recording)
                                continue;
                            if (lastRecordingURL() == movies[i])
                                lastRecordingURL = now;
                            if (lastWebcamURL() == movies[i])
                                lastWebcamURL = now;
                            if (lastWebcam2URL() == movies[i])
                                lastWebcam2URL = now;
                        }
                        alert(recoveredMoviesMessage(recovered));
                        next();
                    });
}

void RecordingManager::finishProjectStep(Done done)
{
    status = RecordingStatus::idle;
    // Without the clicks the automatic zooms would follow nothing the user did.
    lastZoomRegions = m_settings.createZoomsAutomatically() && clicksAndKeysObservable()
                          ? zoomCalculator.calculateZoomRegions(lastCursorEvents(), sourcePointSize(lastRecordingSource()).width(),
                                                                sourcePointSize(lastRecordingSource()).height(),
                                                                m_movieLength)
                          : std::vector<ZoomRegion>{};
    // Said over the editor once it is there: the bar that shows the warning is gone by then.
    std::optional<QString> notice;
    if (m_writerFailed) {
        const std::optional<Error> failure = std::exchange(m_writerError, std::nullopt);
        m_writerFailed = false;
        // A movie that plays up to its last fragment (the disk filled at once) is handed on like a
        // take the low-space stop ended.
        notice = keptTakeNotice(failure, m_movieLength, currentProject(), lastRecordingURL());
        if (!notice) {
            // The recording ended badly: say so, and keep what it has in its project without
            // handing it on.
            errorMessage = writerFailureMessage(failure);
            return saveLastRecordingProject([this, done](Status saved) {
                finish(done);
                endQuit(saved);
            });
        }
        if (const std::optional<QString> summary = dropSummary(lastDropCounts()))
            notice = *notice + QLatin1Char(' ') + *summary;
        recordingWarningMessage = notice;
    } else if (!m_stopReason) {
        // What a take lost (a stop for a reason says it with the reason).
        notice = dropSummary(lastDropCounts());
    }
    if (!lastRecordingURL()) {
        errorMessage = QStringLiteral(
            "The recording could not be finalized, so there is nothing to edit. Please try recording again.");
        finish(done);
        endQuit(Error(ErrorKind::failed, *errorMessage()));
        return;
    }
    if (!m_quitWaiters.empty())
        return keepForQuit(done);
    if (notice)
        done = [this, done, said = *notice] {
            finish(done);
            alert(said);
        };
    handOff(currentHandOff(), done);
}

void RecordingManager::handOff(HandOff handOff, Done done)
{
    if (m_settings.afterRecordingAction() == AfterRecordingAction::exportToFile)
        return exportRecording(std::move(handOff), done);
    openEditor(std::move(handOff), [this, done](std::shared_ptr<EditorState> state) {
        if (!state || !currentProject()) {
            finish(done);
            return;
        }
        m_services.projects->saveProject(*currentProject(), *state, &m_context, [this, done](Status saved) {
            reportFailedSave(saved);
            finish(done);
        });
    });
}

void RecordingManager::saveLastRecordingProject(std::function<void(Status)> done)
{
    if (!currentProject())
        return done(ok());
    const std::shared_ptr<EditorState> state = makeEditorState();
    m_services.projects->saveProject(*currentProject(), *state, &m_context, [this, state, done](Status saved) {
        reportFailedSave(saved);
        done(saved);
    });
}

void RecordingManager::reportFailedSave(const Status& saved)
{
    if (saved)
        return;
    QString reason = saved.error().message;
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    alert(QStringLiteral("The project could not be saved: %1 The recording, its pointer path and key presses are "
                         "kept until it is saved.")
              .arg(reason));
}

std::shared_ptr<EditorState> RecordingManager::makeEditorState() const
{
    const QSizeF size = sourcePointSize(lastRecordingSource());
    const std::optional<QUrl> folder =
        currentProject() ? std::optional<QUrl>(currentProject()->folderURL) : std::nullopt;
    auto state = EditorState::create();
    DocumentRestore::set(state->recordingURL, lastRecordingURL() ? std::optional<QUrl>(QUrl::fromLocalFile(*lastRecordingURL())) : std::nullopt);
    DocumentRestore::set(state->projectFolder, folder);
    DocumentRestore::set(state->cursorEvents, lastCursorEvents());
    std::vector<KeyPressEvent> keys = clicksAndKeysObservable() ? lastKeyPressEvents() : std::vector<KeyPressEvent>{};
    sortKeyPressEventsByTime(keys);
    DocumentRestore::set(state->keyPressEvents, std::move(keys));
    DocumentRestore::set(state->zoomRegions, lastZoomRegions());
    const AudioTrackIndices tracks =
        recordedAudioTrackIndices(lastRecordingIncludesSystemAudio(), lastRecordingIncludesMicrophone());
    DocumentRestore::set(state->sourceSystemAudioTrackIndex, tracks.systemAudio);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, tracks.microphone);
    DocumentRestore::set(state->micWasCapturedWithVoiceIsolation, lastRecordingUsedVoiceIsolation());
    if (!lastZoomRegions().empty())
        DocumentRestore::set(state->zoomLevel, lastZoomRegions().front().zoomLevel);
    DocumentRestore::set(state->screenWidth, size.width());
    DocumentRestore::set(state->screenHeight, size.height());
    // The finished movie's own length until the editor's probe answers: a project saved before
    // then (a hand-off, a quit) has the take's length, not none.
    if (m_movieLength && std::isfinite(*m_movieLength) && *m_movieLength > 0)
        PlaybackRuntime::set(state->duration, *m_movieLength);
    PlaybackRuntime::set(state->videoProcessor, videoProcessor());
    const std::vector<double>& offsets = lastCameraStartOffsets();
    auto movie = [](const std::optional<QString>& path) {
        return path ? std::optional<QUrl>(QUrl::fromLocalFile(*path)) : std::nullopt;
    };
    state->loadWebcamVideo(0, movie(lastWebcamURL()), offsets.size() > 0 ? offsets[0] : 0.0);
    state->loadWebcamVideo(1, movie(lastWebcam2URL()), offsets.size() > 1 ? offsets[1] : 0.0);
    DocumentRestore::set(state->exportFormat, m_settings.quickExportFormat());
    DocumentRestore::set(state->exportQuality, m_settings.quickExportResolution());
    DocumentRestore::set(state->autoZoom, m_settings.createZoomsAutomatically() && clicksAndKeysObservable());
    if (m_settings.useLastProjectSettings())
        applyLastProjectSettings(*state);
    PlaybackRuntime::set(state->autoPlayOnReady, true);
    return state;
}

void RecordingManager::exportRecording(Done done)
{
    exportRecording(std::nullopt, done);
}

void RecordingManager::exportRecording(std::optional<HandOff> handOff, Done done)
{
    if (!lastRecordingURL()) {
        openEditor(std::nullopt, [done](std::shared_ptr<EditorState>) {
            finish(done);
        });
        return;
    }
    if (!handOff)
        handOff = currentHandOff();
    const QSizeF size = sourcePointSize(lastRecordingSource());
    ExportJob job;
    job.recordingPath = *lastRecordingURL();
    job.webcamPath = lastWebcamURL();
    job.webcam2Path = lastWebcam2URL();
    job.regions = lastZoomRegions();
    job.cursorEvents = lastCursorEvents();
    job.screenWidth = size.width();
    job.screenHeight = size.height();
    job.config = quickExportConfig(m_settings, lastCameraStartOffsets());
    if (currentProject())
        job.outputDirectory = currentProject()->folderPath();
    // The project keeps the pointer and key events whatever becomes of the export; when it could
    // not be saved, the controller keeps them instead.
    saveLastRecordingProject([this, job = std::move(job), handOff = *handOff, done](Status saved) mutable {
        m_services.exporter->exportVideo(
            std::move(job), &m_context,
            [this, handOff, saved, done](std::optional<QString> path, std::optional<Error> error) {
                if (path) {
                    if (m_services.notices)
                        m_services.notices->revealFile(*path);
                } else if (error) {
                    alert(QStringLiteral("The quick export failed: ") + error->message);
                }
                if (saved)
                    finishHandOff(handOff);
                finish(done);
            });
    });
}

void RecordingManager::openEditor(std::function<void(std::shared_ptr<EditorState>)> done)
{
    openEditor(std::nullopt, std::move(done));
}

void RecordingManager::openEditor(std::optional<HandOff> handOff,
                                  std::function<void(std::shared_ptr<EditorState>)> done)
{
    if (!lastRecordingURL()) {
        errorMessage = noFinishedRecordingMessage;
        if (done)
            done(nullptr);
        return;
    }
    if (!handOff)
        handOff = currentHandOff();
    // Taken before an open editor closes: closing it may end the hand-off of this very recording.
    const std::shared_ptr<EditorState> state = makeEditorState();
    const std::optional<Project> project = currentProject();
    auto show = [this, handOff = *handOff, state, project, done] {
        if (state->recordingURL())
            state->loadRecordingInfo(*state->recordingURL());
        state->rebakeCursorMotion();
        if (m_settings.useAutosave()) {
            auto timer = std::make_shared<QTimer>();
            timer->setInterval(30000);
            QObject::connect(timer.get(), &QTimer::timeout, state->scheduleLastSettingsSave());
            timer->start();
            state->setAutosaveTimer(timer);
        }
        if (m_services.editorWindows) {
            m_services.editorWindows->hideRecordingBar();
            EditorLaunch launch;
            launch.state = state;
            launch.project = project;
            std::weak_ptr<RecordingManager> weak = weak_from_this();
            launch.closeAction = [weak, project, handOff](std::shared_ptr<EditorState> editing, std::function<void()> closed) {
                // A project that could not be saved leaves the recording with the controller, so
                // its movies and tracked input are not forgotten with the window.
                auto afterSave = [weak, handOff, closed](const Status& saved) {
                    if (auto manager = weak.lock()) {
                        if (manager->m_services.editorWindows)
                            manager->m_services.editorWindows->showRecordingBar();
                        manager->reportFailedSave(saved);
                        if (saved)
                            manager->finishHandOff(handOff);
                    }
                    if (closed)
                        closed();
                };
                auto manager = weak.lock();
                if (!project || !manager || !editing)
                    return afterSave(ok());
                manager->m_services.projects->saveProject(*project, *editing, &manager->m_context, afterSave);
            };
            m_services.editorWindows->present(std::move(launch));
        }
        if (done)
            done(state);
    };
    if (!m_services.editorWindows)
        return show();
    // The editor still open saves its project before it goes.
    m_services.editorWindows->closeEditor(&m_context, show);
}

RecordingManager::HandOff RecordingManager::currentHandOff() const
{
    HandOff handOff{m_recording, {}};
    for (const auto& url : {lastRecordingURL(), lastWebcamURL(), lastWebcam2URL()}) {
        if (url && isOwnTemporaryRecording(*url))
            handOff.temporaryFiles.push_back(*url);
    }
    return handOff;
}

void RecordingManager::finishHandOff(const HandOff& handOff)
{
    const std::vector<QString> inUse = filesInUse();
    std::vector<QString> removed;
    for (const QString& file : handOff.temporaryFiles) {
        if (std::find(inUse.begin(), inUse.end(), file) == inUse.end()
            && std::find(m_keptCopies.begin(), m_keptCopies.end(), file) == m_keptCopies.end())
            removed.push_back(file);
    }
    removeInBackground(std::move(removed));
    // A recording started since the hand-off began owns the fields now.
    if (handOff.recording == m_recording && status() == RecordingStatus::idle && !m_starting)
        clearLastRecordingFields();
}

bool RecordingManager::isRecordingRunning() const
{
    return m_starting || status() != RecordingStatus::idle;
}

std::vector<QString> RecordingManager::filesInUse() const
{
    std::vector<QString> files;
    for (const auto& url : {m_services.capture->outputURL(), m_services.camera->outputURL(), m_services.camera2->outputURL()}) {
        if (url)
            files.push_back(*url);
    }
    if (isRecordingRunning() && lastRecordingURL())
        files.push_back(*lastRecordingURL());
    return files;
}

void RecordingManager::removeTemporaryRecording()
{
    std::vector<QString> keep = filesInUse();
    keep.insert(keep.end(), m_keptCopies.begin(), m_keptCopies.end());
    auto kept = [&keep](const QString& path) { return std::find(keep.begin(), keep.end(), path) != keep.end(); };
    std::vector<QString> removed;
    for (const auto& url : {lastRecordingURL(), lastWebcamURL(), lastWebcam2URL()}) {
        if (url && !kept(*url))
            removed.push_back(*url);
    }
    // Other movies of ours in the temporary folder may be the only copies of recordings that never
    // ended: they are offered for recovery at the next start, never swept away.
    removeInBackground(std::move(removed));
}

void RecordingManager::removeInBackground(std::vector<QString> movies, std::function<void()> removed)
{
    if (movies.empty())
        return finish(removed);
    runInBackground(
        [movies = std::move(movies)] {
            for (const QString& movie : movies)
                removeOwnTemporaryRecording(movie);
        },
        [removed = std::move(removed)](Status) { finish(removed); });
}

void RecordingManager::recoverLeftOverRecordings()
{
    // Only movies last written a while before this controller existed: whatever it records itself
    // is written later, and a movie let go of moments ago may still be on its way out.
    constexpr double kSettled = 10.0;
    const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kSettled;
    runInBackground(
        [before, elsewhere = m_services.screenTakesRecoveredElsewhere]() -> std::optional<RecoveredMovies> {
            std::vector<QString> leftOver = leftOverTemporaryRecordings(before);
            if (elsewhere)
                leftOver = withoutScreenTakes(leftOver);
            if (leftOver.empty())
                return std::nullopt;
            return recoverMovies(leftOver);
        },
        [this, guard = QPointer<QObject>(&m_context)](Result<std::optional<RecoveredMovies>> recovered) {
            if (!guard || !recovered || !*recovered)
                return;
            const RecoveredMovies& kept = **recovered;
            for (const QString& path : kept.paths) {
                if (isOwnTemporaryRecording(path))
                    m_keptCopies.push_back(path);
            }
            alert(leftOverMoviesMessage(kept));
        });
}

void RecordingManager::resetLastRecording()
{
    removeTemporaryRecording();
    // The fields of a recording that is running are its own.
    if (!isRecordingRunning())
        clearLastRecordingFields();
}

void RecordingManager::clearLastRecordingFields()
{
    lastRecordingURL = std::nullopt;
    lastWebcamURL = std::nullopt;
    lastWebcam2URL = std::nullopt;
    lastCameraStartOffsets = std::vector<double>{0.0, 0.0};
    currentProject = std::nullopt;
    lastRecordingIncludesSystemAudio = false;
    lastRecordingIncludesMicrophone = false;
    lastRecordingUsedVoiceIsolation = false;
    processedVideoURL = std::nullopt;
    lastZoomRegions = std::vector<ZoomRegion>{};
    lastCursorEvents = std::vector<CursorEvent>{};
    lastKeyPressEvents = std::vector<KeyPressEvent>{};
    lastRecordingSource = std::nullopt;
    errorMessage = std::nullopt;
    exportConfig = ExportConfig{};
}

void RecordingManager::alert(const QString& message)
{
    if (m_services.notices)
        m_services.notices->showAlert(message);
    else
        errorMessage = message;
}

void RecordingManager::captureServiceDidReportDrops(const CaptureDropCounts& counts)
{
    // Why the recording stopped stays in front of what it lost.
    if (const std::optional<QString> summary = dropSummary(counts))
        recordingWarningMessage = m_stopReason ? *m_stopReason + QLatin1Char(' ') + *summary : *summary;
}

void RecordingManager::captureServiceWriterDidFail(const std::optional<Error>& error)
{
    if (status() == RecordingStatus::idle) {
        errorMessage = writerFailureMessage(error);
        return;
    }
    // A stop under way reports it when it ends; a running recording is stopped and kept.
    if (!m_writerFailed) {
        m_writerFailed = true;
        m_writerError = error;
    }
    stopRecording();
}

void RecordingManager::captureServiceDidWarnLowDisk(const QString& warning)
{
    recordingWarningMessage = warning;
}

void RecordingManager::captureServiceMustStopForLowDisk(const QString& message)
{
    stopForReason(message);
}

void RecordingManager::captureServiceSourceDidEnd(const Error& error)
{
    // What was recorded up to then is kept and handed on like any other recording.
    stopForReason(error.message);
}

void RecordingManager::stopForReason(const QString& reason)
{
    if (isActive(status()))
        m_stopReason = reason;
    recordingWarningMessage = reason;
    // The bar that shows the warning is gone once the editor opens on the take: why the take
    // stopped (and what it lost) is said over the editor.
    stopRecording([this, reason] { alert(recordingWarningMessage().value_or(reason)); });
}

} // namespace kelvara
