#include "recording/RecordingManager.h"

#include "core/MainThread.h"
#include "platform/system/TemporaryFolder.h"
#include "recording/RecordingFiles.h"
#include "recording/RecordingManagerSteps.h"
#include "recording/RecordingSession.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <algorithm>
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

} // namespace

using namespace recording_steps;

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
        ++m_sourcesChosen;
        return finish(done);
    }
    m_services.capture->refreshContent(&m_context, [this, done](Status status) {
        if (!status) {
            errorMessage = QStringLiteral("Failed to get windows: ") + status.error().message;
        } else if (m_services.windowPicker) {
            std::vector<ScreenWindow> windows = m_services.capture->availableWindows();
            std::erase_if(windows, [](const ScreenWindow& w) { return !w.onScreen; });
            m_services.windowPicker->pickWindow(windows, &m_context, [this, done](std::optional<ScreenWindow> window) {
                if (window) {
                    selectedSource = CaptureSource::ofWindow(*window);
                    ++m_sourcesChosen;
                }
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
            ++m_sourcesChosen;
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

std::vector<QString> RecordingManager::filesInUse() const
{
    std::vector<QString> files;
    for (const auto& url : {m_services.capture->outputURL(), m_services.camera->outputURL(), m_services.camera2->outputURL()}) {
        if (url)
            files.push_back(*url);
    }
    if (isTakeUnderWay() && lastRecordingURL())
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
    if (!isTakeUnderWay())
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
        recordingWarningMessage = m_take.stopReason() ? *m_take.stopReason() + QLatin1Char(' ') + *summary : *summary;
}

void RecordingManager::captureServiceWriterDidFail(const std::optional<Error>& error)
{
    if (!isTakeUnderWay()) {
        errorMessage = writerFailureMessage(error);
        return;
    }
    // A stop under way reports it when it ends; a running recording is stopped and kept.
    m_take.writerFailed(error);
    endTake(TakeEnd::writerFailed, {});
}

void RecordingManager::captureServiceDidWarnLowDisk(const QString& warning)
{
    recordingWarningMessage = warning;
}

void RecordingManager::captureServiceMustStopForLowDisk(const QString& message)
{
    endTake(TakeEnd::diskFull, {}, message);
}

void RecordingManager::captureServiceSourceDidEnd(const Error& error)
{
    // What was recorded up to then is kept and handed on like any other recording.
    endTake(TakeEnd::sourceEnded, {}, error.message);
}

} // namespace kelvara
