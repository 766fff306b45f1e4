#include "capture/WebcamService.h"

#include "core/MainThread.h"
#include "platform/system/TemporaryFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace kelvara {

namespace {

// A completion goes to the main thread unless the caller's context is gone by then; without a
// context it always runs, as the header promises (a null context is not a context that went).
template <typename F>
void postToCaller(QObject* context, F fn)
{
    if (context)
        postToMainThread(context, std::move(fn));
    else
        postToMainThread(std::function<void()>(std::move(fn)));
}

} // namespace

QString webcamErrorText(WebcamError error)
{
    switch (error) {
    case WebcamError::noCameraFound:
        return QStringLiteral("No webcam found");
    case WebcamError::cannotAddInput:
        return QStringLiteral("Cannot access webcam");
    case WebcamError::cannotAddOutput:
        return QStringLiteral("Cannot configure webcam");
    case WebcamError::permissionDenied:
        return QStringLiteral("Camera permission denied. Enable in System Settings → Privacy & Security → Camera");
    }
    return {};
}

Error webcamError(WebcamError error)
{
    switch (error) {
    case WebcamError::noCameraFound:
        return Error(ErrorKind::notFound, webcamErrorText(error));
    case WebcamError::cannotAddInput:
        return Error(ErrorKind::ioFailed, webcamErrorText(error));
    case WebcamError::cannotAddOutput:
        return Error(ErrorKind::unsupported, webcamErrorText(error));
    case WebcamError::permissionDenied:
        return Error(ErrorKind::permissionDenied, webcamErrorText(error));
    }
    return Error(webcamErrorText(error));
}

// What the slot's queue works on. The queue is the last member, so it goes first and finishes
// its tasks while everything they use is still there.
struct WebcamService::Shared {
    explicit Shared(std::shared_ptr<CameraBackend> cameras, std::shared_ptr<CaptureTimeline> recordingTimeline, QString label)
        : backend(std::move(cameras)), timeline(std::move(recordingTimeline)),
          writerState(std::make_shared<WebcamWriterState>(timeline)), queue(std::move(label))
    {
    }

    std::shared_ptr<CameraBackend> backend;
    std::shared_ptr<CaptureTimeline> timeline;
    std::shared_ptr<WebcamWriterState> writerState;
    // Queue only:
    CameraStream::Subscription video;
    std::unique_ptr<AudioRecordStream> audio;
    std::optional<Status> finishedEarly;  // the movie of a camera that went away
    std::uint64_t recordingNumber = 0;

    SerialQueue queue;

    void closeRecording()
    {
        video.reset();
        audio.reset();
    }

    // On the queue: the cameras as they are now, handed to the service too, and the one to use.
    std::optional<CameraDeviceInfo> pickCamera(const std::weak_ptr<WebcamService*>& alive, const std::optional<QString>& chosen)
    {
        std::vector<CameraDeviceInfo> cameras = backend->cameras();
        std::optional<CameraDeviceInfo> device = chooseCamera(cameras, chosen);
        postToMainThread([alive, cameras = std::move(cameras)] {
            if (auto service = alive.lock())
                (*service)->takeCameras(cameras);
        });
        return device;
    }
};

QString WebcamService::userDefaultsKey(CameraSlot slot)
{
    return slot == CameraSlot::secondary ? QStringLiteral("webcam.selectedCameraID2") : QStringLiteral("webcam.selectedCameraID");
}

QString WebcamService::movieFileName(CameraSlot slot, std::int64_t unixSeconds)
{
    return QStringLiteral("Kelvara_webcam%1_%2.mov")
        .arg(slot == CameraSlot::secondary ? QStringLiteral("2") : QString())
        .arg(unixSeconds);
}

std::vector<QSize> WebcamService::recordingSizes(CameraResolution maximum)
{
    std::vector<QSize> sizes = {captureSize(maximum)};
    for (const QSize size : {QSize(1920, 1080), QSize(1280, 720)})
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
            sizes.push_back(size);
    return sizes;
}

std::optional<AudioInputDevice> WebcamService::pairedMicrophone(const QString& cameraName,
                                                                const std::vector<AudioInputDevice>& microphones)
{
    for (const auto& microphone : microphones)
        if (microphone.name == cameraName)
            return microphone;
    for (const auto& microphone : microphones) {
        int common = 0;
        while (common < microphone.name.size() && common < cameraName.size() && microphone.name[common] == cameraName[common])
            ++common;
        const QString lower = microphone.name.toLower();
        if (common >= 4 && !lower.contains(QLatin1String("built-in")) && !lower.contains(QLatin1String("macbook")))
            return microphone;
    }
    return std::nullopt;
}

WebcamService::WebcamService(CameraSlot cameraSlot, std::shared_ptr<CameraBackend> backend,
                             std::shared_ptr<CaptureTimeline> timeline, UserDefaults& defaults)
    : slot(cameraSlot), m_defaults(defaults), m_ownsTimeline(!timeline),
      m_shared(std::make_shared<Shared>(std::move(backend), timeline ? std::move(timeline) : std::make_shared<CaptureTimeline>(),
                                        cameraSlot == CameraSlot::secondary ? QStringLiteral("com.kelvara.webcam2")
                                                                            : QStringLiteral("com.kelvara.webcam"))),
      m_alive(std::make_shared<WebcamService*>(this))
{
    selectedCameraID.setAfterChange(AfterChange::everyAssignment, [this](const std::optional<QString>&) {
        if (selectedCameraID())
            m_defaults.setString(userDefaultsKey(slot), *selectedCameraID());
    });
    selectedCameraID = m_defaults.string(userDefaultsKey(slot));
    refreshCameras();
}

void WebcamService::useDefaultCamera()
{
    // The user's own choice of "Default": forget the stored camera too, or the next run would pick
    // the old one again.
    m_defaults.remove(userDefaultsKey(slot));
    selectedCameraID = std::nullopt;
}

WebcamService::~WebcamService()
{
    Shared* shared = m_shared.get();
    auto session = captureSession();
    captureSession.setSilently(nullptr);
    shared->queue.runAndWait([shared, session]() mutable {
        shared->closeRecording();
        shared->writerState->cancel();
        session.reset();
    });
}

const std::shared_ptr<WebcamWriterState>& WebcamService::writerState() const
{
    return m_shared->writerState;
}

const std::shared_ptr<CaptureTimeline>& WebcamService::timeline() const
{
    return m_shared->timeline;
}

const QString& WebcamService::queueLabel() const
{
    return m_shared->queue.label();
}

std::shared_ptr<CameraStream> WebcamService::previewSession() const
{
    return (isPreviewing() || isRecording()) ? captureSession() : nullptr;
}

void WebcamService::refreshCameras(QObject* context, std::function<void()> done)
{
    // Listing the cameras opens each device to ask what it is: on the slot's queue.
    Shared* shared = m_shared.get();
    std::weak_ptr<WebcamService*> alive = m_alive;
    shared->queue.post([shared, alive, context, done = std::move(done)]() mutable {
        std::vector<CameraDeviceInfo> cameras = shared->backend->cameras();
        postToMainThread([alive, cameras = std::move(cameras)] {
            if (auto service = alive.lock())
                (*service)->takeCameras(cameras);
        });
        if (done)
            postToCaller(context, std::move(done));
    });
}

void WebcamService::takeCameras(const std::vector<CameraDeviceInfo>& cameras)
{
    availableCameras = cameras;
    if (selectedCameraID() && !selectedDevice())
        selectedCameraID.set(std::nullopt);  // the stored choice stays for when the camera returns
}

std::optional<CameraDeviceInfo> WebcamService::chooseCamera(const std::vector<CameraDeviceInfo>& cameras,
                                                            const std::optional<QString>& chosenID)
{
    if (!chosenID)
        return cameras.empty() ? std::nullopt : std::optional(cameras.front());
    for (const auto& camera : cameras)
        if (camera.uniqueID == *chosenID)
            return camera;
    return std::nullopt;
}

std::optional<CameraDeviceInfo> WebcamService::selectedDevice() const
{
    return chooseCamera(availableCameras(), selectedCameraID());
}

void WebcamService::startPreview(QObject* context, Completion done)
{
    // Already showing a camera: nothing to do.
    if (isPreviewing() || isRecording()) {
        if (done)
            done(Status());
        return;
    }
    Shared* shared = m_shared.get();
    std::weak_ptr<WebcamService*> alive = m_alive;
    shared->queue.post([shared, alive, chosen = selectedCameraID(), context, done = std::move(done)]() mutable {
        const std::optional<CameraDeviceInfo> device = shared->pickCamera(alive, chosen);
        Result<std::shared_ptr<CameraStream>> stream =
            device ? shared->backend->open(device->uniqueID, {QSize(640, 480)})
                   : Result<std::shared_ptr<CameraStream>>(webcamError(WebcamError::noCameraFound));
        postToCaller(context, [alive, stream = std::move(stream), done = std::move(done)]() mutable {
            auto service = alive.lock();
            if (service && stream && !(*service)->isRecording()) {
                (*service)->captureSession = stream.value();
                (*service)->isPreviewing = true;
            }
            if (done)
                done(stream ? Status() : Status(stream.error()));
        });
    });
}

void WebcamService::stopPreview()
{
    if (!isPreviewing())
        return;
    if (captureSession() && !isRecording()) {
        auto session = captureSession();
        captureSession = nullptr;
        m_shared->queue.post([session = std::move(session)]() mutable { session.reset(); });
    }
    isPreviewing = false;
}

void WebcamService::stopPreviewAndWait(QObject* context, std::function<void()> done)
{
    if (!isPreviewing()) {
        if (done)
            done();
        return;
    }
    std::shared_ptr<CameraStream> session;
    if (!isRecording() && captureSession()) {
        session = captureSession();
        captureSession = nullptr;
    }
    isPreviewing = false;
    m_shared->queue.post([session = std::move(session), context, done = std::move(done)]() mutable {
        session.reset();
        postToCaller(context, [done = std::move(done)] {
            if (done)
                done();
        });
    });
}

void WebcamService::startRecording(bool includeAudio, QObject* context, Completion done)
{
    if (!isPreviewing()) {
        startRecordingNow(includeAudio, context, std::move(done));
        return;
    }
    std::weak_ptr<WebcamService*> alive = m_alive;
    stopPreviewAndWait(context, [alive, includeAudio, context, done = std::move(done)]() mutable {
        if (auto service = alive.lock())
            (*service)->startRecordingNow(includeAudio, context, std::move(done));
    });
}

void WebcamService::startRecordingNow(bool includeAudio, QObject* context, Completion done)
{
    auto folder = privateTemporaryDirectory();
    if (!folder) {
        if (done)
            done(folder.error());
        return;
    }
    const QString path = QDir(folder.value()).filePath(movieFileName(slot, QDateTime::currentSecsSinceEpoch()));
    const std::vector<QSize> sizes = recordingSizes(AppSettings::shared().maxCameraResolution());
    if (m_ownsTimeline)
        m_shared->timeline->reset();
    Shared* shared = m_shared.get();
    std::weak_ptr<WebcamService*> alive = m_alive;

    shared->queue.post([shared, alive, chosen = selectedCameraID(), path, sizes, includeAudio, context,
                        done = std::move(done)]() mutable {
        auto fail = [&](Error error) {
            postToCaller(context, [done = std::move(done), error = std::move(error)] {
                if (done)
                    done(error);
            });
        };
        const std::optional<CameraDeviceInfo> found = shared->pickCamera(alive, chosen);
        if (!found)
            return fail(webcamError(WebcamError::noCameraFound));
        const CameraDeviceInfo& device = *found;
        auto stream = shared->backend->open(device.uniqueID, sizes);
        if (!stream)
            return fail(stream.error());
        const QSize frame = stream.value()->frameSize();
        const QSize movie(frame.width() & ~1, frame.height() & ~1);
        if (movie.width() < 2 || movie.height() < 2)
            return fail(webcamError(WebcamError::cannotAddOutput));

        auto state = shared->writerState;
        // The camera's own microphone, when asked for and found; without it the movie is silent.
        std::unique_ptr<AudioRecordStream> audio;
        if (includeAudio) {
            if (auto devices = readAudioDevices()) {
                if (auto microphone = pairedMicrophone(device.localizedName, devices.value().microphones())) {
                    AudioRecordSettings settings;
                    settings.deviceID = microphone->id;
                    settings.sampleRate = 48000;
                    settings.channelCount = 1;
                    settings.streamName = QStringLiteral("Kelvara camera microphone");
                    if (auto opened = AudioRecordStream::open(settings, [state](const AudioBuffer& b) { state->appendAudio(b); }))
                        audio = std::move(opened).value();
                }
            }
        }

        // The movie may be the only copy of what the camera saw: it is written in place into a file
        // of its own (never another recording's), so a crash leaves it playable up to its last
        // fragment and the clean-up of stale partial files never takes it.
        auto claimed = createNumberedTemporaryFile(QFileInfo(path).fileName());
        if (!claimed)
            return fail(claimed.error());
        const QString moviePath = claimed.value();
        MovieWriterSettings settings;
        settings.path = moviePath;
        settings.container = MovieContainer::mov;
        settings.codec = VideoCodec::h264;
        settings.width = movie.width();
        settings.height = movie.height();
        settings.expectedFrameRate = stream.value()->frameRate();
        settings.fragmented = true;
        settings.fragmentSeconds = recordingFragmentSeconds;
        settings.writeInPlace = true;
        settings.live = true;
        if (audio)
            settings.audioTracks.push_back(AudioTrackSettings{AudioEncoding::aac, 48000, 1, 128000, {}});
        auto writer = MovieWriter::create(settings);
        if (!writer) {
            removeWithoutFollowing(moviePath);
            return fail(writer.error());
        }

        shared->closeRecording();
        shared->finishedEarly.reset();
        state->install(std::move(writer).value(), audio != nullptr);
        shared->audio = std::move(audio);
        const std::uint64_t number = ++shared->recordingNumber;
        shared->video = stream.value()->subscribe([state](const CameraFrame& f) { state->appendVideo(f); },
                                                  [shared, alive, number](const Error& error) {
            // The camera went away: end the movie at its last frame, on the queue.
            shared->queue.post([shared, alive, number, error] {
                if (number != shared->recordingNumber || !shared->video.stream())
                    return;
                shared->closeRecording();
                shared->finishedEarly = shared->writerState->finish();
                postToMainThread([alive, error] {
                    if (auto service = alive.lock())
                        (*service)->recordingError = error;
                });
            });
        });
        postToCaller(context, [alive, stream = stream.value(), path = moviePath, done = std::move(done)] {
            if (auto service = alive.lock()) {
                WebcamService& s = **service;
                s.captureSession = stream;
                s.outputURL = path;
                s.isRecording = true;
                s.lastRecordingFirstFrameHostTime = std::nullopt;
                s.recordingError = std::nullopt;
            }
            if (done)
                done(Status());
        });
    });
}

void WebcamService::pauseRecording()
{
    if (isRecording())
        m_shared->timeline->pause(hostSeconds());
}

void WebcamService::resumeRecording()
{
    if (isRecording())
        m_shared->timeline->resume(hostSeconds());
}

std::shared_ptr<CameraStream> WebcamService::endSession()
{
    auto session = captureSession();
    captureSession = nullptr;
    isRecording = false;
    return session;
}

void WebcamService::stopRecording(QObject* context, MovieCompletion done)
{
    if (!isRecording() || !captureSession()) {
        if (done)
            done(std::nullopt);
        return;
    }
    auto session = endSession();
    Shared* shared = m_shared.get();
    std::weak_ptr<WebcamService*> alive = m_alive;
    shared->queue.post([shared, alive, session = std::move(session), context, done = std::move(done)]() mutable {
        shared->closeRecording();
        const auto firstFrame = shared->writerState->firstFramePTS();
        auto finished = shared->writerState->finish();
        if (!finished)
            finished = std::exchange(shared->finishedEarly, std::nullopt);
        session.reset();
        postToCaller(context, [alive, firstFrame, finished, done = std::move(done)] {
            std::optional<QString> movie;
            if (auto service = alive.lock()) {
                WebcamService& s = **service;
                s.lastRecordingFirstFrameHostTime = firstFrame;
                // A movie that could not be completed still plays up to its last fragment and may
                // be the only copy: it goes on with the reason.
                if (finished && !*finished)
                    s.recordingError = finished->error();
                movie = s.outputURL();
            }
            if (done)
                done(movie);
        });
    });
}

void WebcamService::cancelRecording(QObject* context, MovieCompletion done)
{
    auto session = endSession();
    Shared* shared = m_shared.get();
    std::weak_ptr<WebcamService*> alive = m_alive;
    shared->queue.post([shared, alive, session = std::move(session), movie = outputURL(), context, done = std::move(done)]() mutable {
        shared->closeRecording();
        // An abandoned movie goes; a finished one is the caller's.
        if (shared->writerState->cancel() && movie)
            removeWithoutFollowing(*movie);
        shared->finishedEarly.reset();
        session.reset();
        postToCaller(context, [alive, done = std::move(done)] {
            std::optional<QString> movie;
            if (auto service = alive.lock()) {
                movie = (*service)->outputURL();
                (*service)->outputURL = std::nullopt;
            }
            if (done)
                done(movie);
        });
    });
}

} // namespace kelvara
