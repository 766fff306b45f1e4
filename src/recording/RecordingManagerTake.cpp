// The take's life: start, pause, resume, stop and discard, each request through the rules of
// `TakeLife.h`.

#include "recording/RecordingManager.h"

#include "core/MainThread.h"
#include "recording/RecordingManagerSteps.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kelvara {

using namespace recording_steps;

void RecordingManager::startRecording(Done done)
{
    request(TakeRequest::start, std::move(done));
}

void RecordingManager::stopRecording(Done done)
{
    endTake(TakeEnd::stop, std::move(done));
}

void RecordingManager::toggleRecording(Done done)
{
    request(TakeRequest::toggle, std::move(done));
}

void RecordingManager::pauseRecording()
{
    request(TakeRequest::pause, {});
}

void RecordingManager::resumeRecording()
{
    request(TakeRequest::resume, {});
}

void RecordingManager::discardRecording(Done done)
{
    endTake(TakeEnd::discard, std::move(done));
}

void RecordingManager::endTake(TakeEnd why, Done done, std::optional<QString> reason)
{
    if (reason) {
        // Said before what the take lost; an end already under way keeps its own reason.
        if (m_take.isRunning() || m_take.phase() == TakePhase::starting)
            m_take.stoppedFor(*reason);
        recordingWarningMessage = *reason;
        // The bar that shows the warning is gone once the editor opens on the take: why it
        // stopped (and what it lost) is said over the editor.
        done = [this, done = std::move(done), said = *reason] {
            finish(done);
            alert(recordingWarningMessage().value_or(said));
        };
    }
    request(requestFor(why), std::move(done));
}

void RecordingManager::request(TakeRequest what, Done done)
{
    const TakeAction action = m_take.actionFor(what);
    switch (action) {
    case TakeAction::start:
        return beginStart(std::move(done));
    case TakeAction::stop:
        return stopTake(std::move(done));
    case TakeAction::pause:
        pauseTake();
        return finish(done);
    case TakeAction::resume:
        resumeTake();
        return finish(done);
    case TakeAction::discard:
        return discardTake(std::move(done));
    case TakeAction::stopOnceStarted:
    case TakeAction::discardOnceStarted:
        // Carried out as soon as the capture has begun; whoever asked learns when it has ended.
        m_take.askOnceStarted(action, std::move(done));
        // A start waiting on the desktop's screen-sharing dialog ends now rather than when it is answered.
        m_services.capture->abandonStart();
        return;
    case TakeAction::none:
        break;
    }
    finish(done);
}

void RecordingManager::advance(TakeEvent event)
{
    if (m_take.advance(event))
        status = m_take.status();
}

void RecordingManager::carryOutOnceStarted()
{
    auto [pending, waiting] = m_take.takeOnceStarted();
    Done done = [waiting = std::move(waiting)] {
        for (const Done& each : waiting)
            finish(each);
    };
    // A start that failed has nothing to stop: its callers learn of it all the same.
    if (!m_take.isRunning())
        return done();
    if (pending == OnceStarted::stop)
        return stopTake(std::move(done));
    if (pending == OnceStarted::discard)
        return discardTake(std::move(done));
    done();
}

void RecordingManager::beginStart(Done done)
{
    auto ended = [done] { finish(done); };
    if (!selectedSource()) {
        errorMessage = QStringLiteral("No capture source selected");
        return ended();
    }
    const CaptureSource source = *selectedSource();
    m_take.startAfresh();
    advance(TakeEvent::startAsked);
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
            failStart();
            return ended();
        }
        refreshMicrophones();
        startAfterAccess(source, ended);
    });
}

void RecordingManager::failStart()
{
    advance(TakeEvent::startFailed);
    carryOutOnceStarted();
    // A quit that waited for the start goes on: there is no take to keep.
    finishTake(ok(), {});
}

void RecordingManager::startAfterAccess(CaptureSource source, Done done)
{
    if (const std::optional<RecordingPreflightError> refused = preflightDiskSpace(source)) {
        errorMessage = refused->message();
        failStart();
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
    m_takeFrameRate = request.framesPerSecond;
    m_services.timeline->reset();
    // The movie keeps its pictures from the press: the pointer and the keys are followed from
    // then on too, so the path has a place at the first picture and early clicks are not lost.
    m_services.pointer->startTracking();
    m_services.keys->startTracking();
    m_services.capture->startCapture(request, &m_context, [this, source, done](Result<QString> movie) {
        if (!movie) {
            m_services.pointer->stopTracking();
            m_services.keys->stopTracking();
            // A start given up because the take was stopped is no failure to report.
            if (!(movie.error().is(ErrorKind::cancelled) && m_take.onceStarted() != OnceStarted::record))
                errorMessage = QStringLiteral("Failed to start recording: ") + movie.error().message;
            failStart();
            return done();
        }
        const std::uint64_t recording = m_take.begin();
        // The desktop's screen-sharing dialog may have picked another display than the bar's.
        lastRecordingSource = recordedCaptureSource(source, m_services.capture->lastRecordingDisplay());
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
        advance(TakeEvent::started);
        elapsedTime = 0.0;
        startElapsedTimer();
        if (m_services.teleprompter->currentPage() != 0)
            m_services.teleprompter->setCurrentPage(0);
        m_services.teleprompter->start();
        if (m_services.teleprompterWindow)
            m_services.teleprompterWindow->refresh(true);
        // A stop or discard asked for while the take was starting, once its cameras run too.
        startCameras(recording, [this, done] {
            carryOutOnceStarted();
            finish(done);
        });
    });
}

void RecordingManager::startCameras(std::uint64_t recording, Done done)
{
    // A camera whose start completes after its recording ended is not left running.
    auto stillRunning = [this, recording] { return m_take.number() == recording && m_take.isRunning(); };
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

void RecordingManager::pauseTake()
{
    advance(TakeEvent::paused);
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

void RecordingManager::resumeTake()
{
    advance(TakeEvent::resumed);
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

void RecordingManager::beginEnding()
{
    advance(TakeEvent::endAsked);
    // One end for every track and tracker, as one pause: what the trackers take while the capture
    // drains, and frames grabbed meanwhile, come after the user's stop. A take stopped before its
    // first frame keeps what comes, or it would have no picture at all.
    if (m_services.timeline->origin())
        m_services.timeline->end(hostSeconds());
    stopElapsedTimer();
    stopTeleprompter();
}

void RecordingManager::discardTake(Done done)
{
    beginEnding();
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
        advance(TakeEvent::discarded);
        // A quit that waited for this take goes on: there is nothing left to keep.
        removeInBackground(std::move(*movies), [done, weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->finishTake(ok(), done);
            else
                finish(done);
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
    m_take.addQuitWaiter(std::move(done));
    // A start under way ends as soon as it has begun; a stop under way keeps the take when it
    // reaches its hand-off.
    endTake(TakeEnd::quit, {});
}

void RecordingManager::finishTake(const Status& kept, Done done)
{
    finish(done);
    for (auto& waiter : m_take.takeQuitWaiters()) {
        if (waiter)
            waiter(kept);
    }
}

void RecordingManager::stopTake(Done done)
{
    beginEnding();
    m_services.capture->stopCapture(&m_context, [this, done](CaptureStopResult result) {
        collectTake(std::move(result), done);
    });
}

void RecordingManager::collectTake(CaptureStopResult result, Done done)
{
    if (result.failure)
        m_take.writerFailed(result.failure);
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

} // namespace kelvara
