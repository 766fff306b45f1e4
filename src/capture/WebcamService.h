#pragma once

// One camera slot of a recording: lists the cameras, remembers the slot's choice across
// launches, runs the live preview of the camera bubble and records the camera into a temporary
// movie (H.264, fragmented QuickTime, optionally with the sound of the camera's own microphone).
//
// Cameras open and close, and movies finish, on the slot's own queue; the service itself belongs
// to the main thread and reports back there. One camera cannot stream to two readers, so when
// both slots (or a preview and a recording) use the same camera they share its one stream, at the
// size it was opened with, and each slot writes its own movie of the same pictures.
//
// A camera that goes away mid-recording ends its movie cleanly at its last frame and says so in
// `recordingError`; the screen recording is not touched.

#include "capture/WebcamWriterState.h"
#include "core/Property.h"
#include "model/AppSettings.h"
#include "model/EditorLookEnums.h"
#include "platform/capture/AudioDevices.h"
#include "platform/capture/CameraDevice.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/SerialQueue.h"
#include "platform/system/UserDefaults.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

enum class WebcamError { noCameraFound, cannotAddInput, cannotAddOutput, permissionDenied };

QString webcamErrorText(WebcamError error);
// The error value callers receive: the text with a matching kind.
Error webcamError(WebcamError error);

class WebcamService {
public:
    using Completion = std::function<void(Status)>;
    using MovieCompletion = std::function<void(std::optional<QString>)>;

    // `timeline` is the recording's, which its owner resets for each recording; without one the
    // service keeps a private timeline and resets it at each start.
    explicit WebcamService(CameraSlot slot, std::shared_ptr<CameraBackend> backend = systemCameraBackend(),
                           std::shared_ptr<CaptureTimeline> timeline = nullptr, UserDefaults& defaults = UserDefaults::standard());
    // Closes what it holds on its queue and waits for that.
    ~WebcamService();
    WebcamService(const WebcamService&) = delete;
    WebcamService& operator=(const WebcamService&) = delete;

    const CameraSlot slot;

    Property<bool> isRecording{false};
    Property<std::optional<QString>> outputURL;  // the movie of the current or last recording
    Property<bool> isPreviewing{false};
    Property<std::vector<CameraDeviceInfo>> availableCameras;
    Property<std::optional<QString>> selectedCameraID;  // stored under the slot's key when set
    Property<std::optional<double>> lastRecordingFirstFrameHostTime;
    Property<std::shared_ptr<CameraStream>> captureSession;
    // Why the last recording's movie ended before its stop, or could not be completed.
    Property<std::optional<Error>> recordingError;

    // The stream a camera bubble shows: the preview's or the recording's.
    std::shared_ptr<CameraStream> previewSession() const;
    // Lists the cameras on the slot's queue; `availableCameras` follows on the main thread, then
    // `done` runs (unless `context` is gone). Starting a preview or a recording lists them again.
    void refreshCameras(QObject* context = nullptr, std::function<void()> done = {});
    // The user chose the system's default camera: no camera is chosen and none stays stored.
    // (Setting `selectedCameraID` to none, as a refresh does when the camera is gone, keeps the
    // stored choice for when it comes back.)
    void useDefaultCamera();
    // The chosen camera when it is listed; the first camera when none is chosen.
    std::optional<CameraDeviceInfo> selectedDevice() const;
    static std::optional<CameraDeviceInfo> chooseCamera(const std::vector<CameraDeviceInfo>& cameras,
                                                        const std::optional<QString>& chosenID);

    // The asynchronous operations report on the main thread, unless `context` is gone by then.
    void startPreview(QObject* context, Completion done);
    void stopPreview();
    void stopPreviewAndWait(QObject* context, std::function<void()> done);

    void startRecording(bool includeAudio, QObject* context, Completion done);
    void pauseRecording();
    void resumeRecording();
    // The finished movie; nothing when no recording ran. A movie that could not be completed is
    // handed on too, with the reason in `recordingError`.
    void stopRecording(QObject* context, MovieCompletion done);
    // Abandons the movie and hands back where it was, forgetting it.
    void cancelRecording(QObject* context, MovieCompletion done);

    const std::shared_ptr<WebcamWriterState>& writerState() const;
    const std::shared_ptr<CaptureTimeline>& timeline() const;
    const QString& queueLabel() const;

    // "webcam.selectedCameraID", with "2" for the second slot.
    static QString userDefaultsKey(CameraSlot slot);
    // "Kelvara_webcam" ("2" for the second slot) "_" Unix seconds ".mov".
    static QString movieFileName(CameraSlot slot, std::int64_t unixSeconds);
    // The sizes a recording asks for, best first.
    static std::vector<QSize> recordingSizes(CameraResolution maximum);
    // The microphone that belongs to a camera, by name.
    static std::optional<AudioInputDevice> pairedMicrophone(const QString& cameraName,
                                                            const std::vector<AudioInputDevice>& microphones);

private:
    struct Shared;
    void startRecordingNow(bool includeAudio, QObject* context, Completion done);
    // Ends the recording on the main thread's side and hands over its stream, to be let go on the queue.
    std::shared_ptr<CameraStream> endSession();
    void takeCameras(const std::vector<CameraDeviceInfo>& cameras);

    UserDefaults& m_defaults;
    bool m_ownsTimeline;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<WebcamService*> m_alive;  // weakly held by what reports back
};

} // namespace kelvara
