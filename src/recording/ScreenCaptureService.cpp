#include "recording/ScreenCaptureService.h"

#include "core/MainThread.h"
#include "core/Numbers.h"
#include "model/AppSettings.h"
#include "platform/capture/BlurZones.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/TemporaryFolder.h"
#include "recording/RecordedScreenMovie.h"

#include <QDateTime>

#include <cmath>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace kelvara {

namespace {
// The longest a stop waits for sound still on its way; a source that has stopped delivering
// (a suspended output) costs no more than this.
constexpr auto soundTailLimit = std::chrono::milliseconds(1000);
// The longest a start waits for the system audio's first sound before it grabs.
constexpr auto firstSoundLimit = std::chrono::milliseconds(200);
// The longest a stop waits for the take's first picture: a take without one has nothing to show.
constexpr auto firstPictureLimit = std::chrono::milliseconds(1000);

// How far the pictures of a movie whose writer failed reach: its sound may run on past them, and
// a file cut off in a fragment plays only up to where every track's data is there.
double keptPictureSpan(const MovieInfo& info)
{
    double span = *info.duration;
    if (const auto video = info.firstVideoTrack(); video && video->duration && std::isfinite(*video->duration))
        span = std::min(span, *video->duration);
    if (info.cutOff && std::isfinite(info.wholeDuration))
        span = std::min(span, info.wholeDuration);
    return std::max(span, 0.0);
}
} // namespace

// What the service's queue works on. The queue is the last member, so it goes first and finishes
// its tasks while everything they use is still there.
struct ScreenCaptureService::Shared {
    explicit Shared(std::shared_ptr<CaptureTimeline> recordingTimeline)
        : timeline(std::move(recordingTimeline)), writer(std::make_shared<ScreenWriterState>(timeline))
    {
    }

    std::shared_ptr<CaptureTimeline> timeline;
    std::shared_ptr<ScreenWriterState> writer;
    MicrophoneCapture microphone;
    // Queue only:
    std::unique_ptr<ScreenFrameSource> frames;
    std::unique_ptr<AudioRecordStream> systemAudio;
    SystemLoadSample loadAtStart;  // how busy the machine was as the take began

    SerialQueue queue{QStringLiteral("co.kelvara.capture.screen")};

    // Where the source's window lay in the recording that ran last.
    std::vector<WindowPlacement> windowPlacements;

    // Stops the pictures; the sound goes on.
    void stopPictures()
    {
        if (frames)
            windowPlacements = frames->windowPlacements();
        frames.reset();
    }

    // Stops every capture feeding the writer; the movie stays open.
    void stopCaptures()
    {
        stopPictures();
        systemAudio.reset();
        microphone.stop();
    }

    // Stops the pictures, then the sound once it has reached the end of the last picture: the
    // sound server hands sound over late, and a busy machine later still.
    void stopCapturesTogether()
    {
        stopPictures();
        const auto end = writer->endSoundWithPictures();
        // Captures already stopped (after a writer failure) deliver nothing more.
        if (end && (systemAudio || microphone.isRunning()))
            writer->waitForSoundThrough(*end, soundTailLimit);
        stopCaptures();
    }
};

namespace {

// Blurs what lies under the on-screen blur zones (our own windows, left out of the picture) before
// a display or area picture is written; a window's own image has nothing of the zones in it.
ScreenGrabber::FrameHandler blurredFrames(const ScreenGrabTarget& target, ScreenGrabber::FrameHandler next)
{
    if (target.kind == ScreenGrabTarget::Kind::window)
        return next;
    const QPoint origin = target.rect.topLeft();
    auto scratch = std::make_shared<std::vector<std::uint8_t>>();
    return [origin, scratch, next = std::move(next)](const ScreenFrame& frame) {
        const BlurZoneSet set = BlurZoneList::shared().snapshot();
        std::vector<QRect> zones;
        const QRect picture(0, 0, frame.width, frame.height);
        for (const QRect& zone : set.zones) {
            const QRect inside = zone.translated(-origin).intersected(picture);
            if (!inside.isEmpty())
                zones.push_back(inside);
        }
        if (zones.empty() || set.intensity <= 0 || !frame.bgra)
            return next(frame);
        // The grabber's pixels may go again unchanged with the next tick: blur a copy.
        scratch->resize(std::size_t(frame.bytesPerLine) * std::size_t(frame.height));
        std::copy_n(frame.bgra, scratch->size(), scratch->data());
        applyBlurZones(scratch->data(), frame.bytesPerLine, frame.width, frame.height, zones, set.intensity);
        ScreenFrame blurred = frame;
        blurred.bgra = scratch->data();
        // The zones may have moved since: the same picture blurred anew is no repeat.
        blurred.picture = 0;
        next(blurred);
    };
}

// A caller's context: a completion is dropped once the context it was given is gone; without one
// it always runs.
struct ContextGuard {
    explicit ContextGuard(QObject* context) : object(context), given(context != nullptr) {}
    QPointer<QObject> object;
    bool given;
    bool alive() const { return !given || object; }
};

} // namespace

// One start on its way through the queue and back.
struct ScreenCaptureService::StartPlan {
    explicit StartPlan(QObject* context) : caller(context) {}
    CaptureStartRequest request;
    ScreenGrabTarget target;
    int framesPerSecond = 60;
    ContextGuard caller;
    StartCompletion done;
    std::optional<AudioInputDevice> microphone;
    QString systemAudioSource;
    bool systemAudio = false;  // asked for, and there is an output to record
    bool microphoneStarted = false;
    std::vector<QString> warnings;
    QSize size;
    std::optional<QRect> recordedDisplay;
    std::shared_ptr<const std::atomic<bool>> abandoned;
};

ScreenCaptureService::ScreenCaptureService(ScreenCaptureBackend backend, std::shared_ptr<CaptureTimeline> timeline)
    : m_backend(std::move(backend)), m_ownsTimeline(!timeline),
      m_shared(std::make_shared<Shared>(timeline ? std::move(timeline) : std::make_shared<CaptureTimeline>())),
      m_alive(std::make_shared<ScreenCaptureService*>(this))
{
    m_writerPoll.setInterval(m_backend.writerPollInterval);
    m_writerPoll.callOnTimeout([this] { pollWriter(); });
    m_diskTimer.setSingleShot(true);
    m_diskTimer.callOnTimeout([this] { checkDisk(); });
}

ScreenCaptureService::~ScreenCaptureService()
{
    // A start waiting on the screen-sharing dialog would hold this thread until it is answered.
    abandonStart();
    m_alive.reset();
    Shared* shared = m_shared.get();
    shared->queue.runAndWait([shared] {
        shared->stopCaptures();
        (void)shared->writer->finish();
    });
}

const std::shared_ptr<CaptureTimeline>& ScreenCaptureService::timeline() const
{
    return m_shared->timeline;
}

const std::shared_ptr<ScreenWriterState>& ScreenCaptureService::writerState() const
{
    return m_shared->writer;
}

ScreenGrabTarget ScreenCaptureService::grabTarget(const CaptureSource& source)
{
    switch (source.kind) {
    case CaptureSource::Kind::display:
        return {ScreenGrabTarget::Kind::display, source.display.geometry, 0};
    case CaptureSource::Kind::window:
        return {ScreenGrabTarget::Kind::window, source.window.recordedRect(), source.window.id};
    case CaptureSource::Kind::area:
        return {ScreenGrabTarget::Kind::area, source.area, 0};
    }
    return {};
}

QString ScreenCaptureService::systemAudioMissingText(const QString& reason)
{
    return QStringLiteral("Recording without system audio \u2014 ") + reason;
}

QString ScreenCaptureService::missedFramesText(std::int64_t frames)
{
    return QStringLiteral("%1 frame(s) are missing from the movie: no new picture came in time for them.").arg(frames);
}

QString ScreenCaptureService::lowDiskWarningText(std::int64_t freeBytes)
{
    return QStringLiteral("Low disk space — only %1 free on the output volume. Recording continues; consider stopping soon.")
        .arg(fileSizeText(freeBytes));
}

QString ScreenCaptureService::lowDiskStopText(std::int64_t freeBytes)
{
    return QStringLiteral("Recording stopped: only %1 free on the output volume. The movie was completed before the disk filled up.")
        .arg(fileSizeText(freeBytes));
}

void ScreenCaptureService::refreshContent(QObject* context, Completion done)
{
    std::weak_ptr<ScreenCaptureService*> alive = m_alive;
    runInBackground(m_backend.fetchContent, [alive, caller = ContextGuard(context), done = std::move(done)](Result<ScreenContent> content) {
        auto service = alive.lock();
        if (service && content) {
            ScreenCaptureService& s = **service;
            s.m_displays = content->displays;
            s.m_windows.clear();
            for (const auto& window : content->windows)
                if (window.onScreen && window.frame.width() > 50 && window.frame.height() > 50)
                    s.m_windows.push_back(window);
        }
        if (done && caller.alive())
            done(content ? Status() : Status(content.error()));
    });
}

void ScreenCaptureService::startCapture(const CaptureStartRequest& request, QObject* context, StartCompletion done)
{
    if (m_state != State::idle) {
        if (done)
            done(Error(ErrorKind::invalidArgument, QStringLiteral("A screen recording is already running.")));
        return;
    }
    m_state = State::starting;
    m_microphoneError.reset();
    m_capturedMicrophone = false;
    m_capturedSystemAudio = false;
    m_dropCounts = {};
    m_sessionStartHostTime.reset();
    m_writerFailedReported = false;
    m_warnings.clear();
    m_windowPlacements.clear();
    m_recordedDisplay.reset();

    auto plan = std::make_shared<StartPlan>(context);
    plan->request = request;
    plan->target = grabTarget(request.source);
    plan->framesPerSecond = request.framesPerSecond > 0 ? request.framesPerSecond
                            : AppSettings::shared().quickExportFrameRate() == QuickExportFrameRate::fps30 ? 30
                                                                                                          : 60;
    plan->done = std::move(done);
    m_startAbandoned = std::make_shared<std::atomic<bool>>(false);
    plan->abandoned = m_startAbandoned;
    if (m_ownsTimeline)
        m_shared->timeline->reset();

    // The take's time zero is the press: from here on what the captures bring is kept until the
    // movie and its encoders are made (they are made last). The sound server's sources are read
    // off the main thread.
    Shared* shared = m_shared.get();
    std::weak_ptr<ScreenCaptureService*> alive = m_alive;
    auto devices = m_backend.audioDevices;
    shared->queue.post([shared, alive, plan, devices, context = &m_context] {
        shared->writer->expectTake(plan->framesPerSecond);
        const bool needsDevices = plan->request.captureAudio || plan->request.captureMic;
        std::optional<AudioDeviceSnapshot> snapshot;
        std::optional<Error> unreadable;
        if (needsDevices) {
            if (auto read = devices())
                snapshot = std::move(read).value();
            else
                unreadable = read.error();
        }
        if (plan->request.captureMic) {
            // The server's own description of the device gives the format its buffers come in.
            const auto listed = plan->request.microphone && snapshot ? snapshot->find(plan->request.microphone->id) : std::nullopt;
            plan->microphone = listed                     ? listed
                               : plan->request.microphone ? plan->request.microphone
                               : snapshot                 ? snapshot->defaultMicrophone()
                                                          : std::nullopt;
        }
        if (plan->request.captureAudio) {
            // The screen is recorded either way, as without a microphone.
            if (snapshot)
                plan->systemAudioSource = snapshot->defaultOutputMonitorID;
            plan->systemAudio = !plan->systemAudioSource.isEmpty();
            if (!plan->systemAudio)
                plan->warnings.push_back(systemAudioMissingText(
                    unreadable ? unreadable->message : QStringLiteral("there is no sound output whose sound could be recorded.")));
        }
        postToMainThread(context, [alive, plan] {
            if (auto service = alive.lock())
                (*service)->continueStart(plan);
        });
    });
}

void ScreenCaptureService::continueStart(std::shared_ptr<StartPlan> plan)
{
    if (plan->request.captureMic && !plan->microphone)
        m_microphoneError = MicrophoneCaptureError{MicrophoneCaptureError::Case::noDevice, {}}.description();
    if (!plan->microphone) {
        setUpRecording(plan);
        return;
    }
    std::weak_ptr<ScreenCaptureService*> alive = m_alive;
    auto writer = m_shared->writer;
    m_shared->microphone.start(*plan->microphone, [writer](const AudioBuffer& buffer) { writer->appendMicrophone(buffer); },
                               &m_context, [alive, plan](std::optional<MicrophoneCaptureError> failure) {
        auto service = alive.lock();
        if (!service)
            return;
        if (failure) {
            // The recording goes on without the microphone.
            (*service)->m_microphoneError = failure->description();
            plan->microphone.reset();
        }
        plan->microphoneStarted = !failure;
        (*service)->setUpRecording(plan);
    });
}

void ScreenCaptureService::setUpRecording(std::shared_ptr<StartPlan> plan)
{
    Shared* shared = m_shared.get();
    std::weak_ptr<ScreenCaptureService*> alive = m_alive;
    auto startFrames = m_backend.startFrames;
    auto systemLoad = m_backend.systemLoad;
    shared->queue.post([shared, alive, plan, startFrames, systemLoad, context = &m_context] {
        auto report = [&](Result<QString> outcome) {
            postToMainThread(context, [alive, plan, outcome = std::move(outcome)] {
                if (auto service = alive.lock())
                    (*service)->finishStart(plan, outcome);
            });
        };
        auto writer = shared->writer;
        // The sound opens first and the grab right after it, so the first picture already has
        // sound: the movie's sound starts with its picture. The movie and its encoders, the slow
        // part, are made after both; what comes meanwhile is kept.
        if (plan->systemAudio) {
            AudioRecordSettings settings;
            settings.deviceID = plan->systemAudioSource;
            settings.sampleRate = 48000;
            settings.channelCount = 2;
            settings.streamName = QStringLiteral("Kelvara system audio");
            auto opened = AudioRecordStream::open(settings, [writer](const AudioBuffer& buffer) { writer->appendSystemAudio(buffer); });
            if (opened) {
                shared->systemAudio = std::move(opened).value();
                // A stream delivers its first sound a fragment or two after it opens; a picture
                // grabbed before then would have none. An output that sends nothing (suspended)
                // holds the grab up no longer than this.
                writer->waitForSystemAudio(firstSoundLimit);
            } else {
                plan->systemAudio = false;
                plan->warnings.push_back(systemAudioMissingText(opened.error().message));
            }
        }
        ScreenGrabSettings grab;
        grab.target = plan->target;
        grab.framesPerSecond = plan->framesPerSecond;
        grab.abandoned = plan->abandoned;
        if (plan->request.source.kind != CaptureSource::Kind::window)
            grab.display = plan->request.source.display;
        auto frames = startFrames(grab, blurredFrames(plan->target, [writer](const ScreenFrame& frame) { writer->appendVideo(frame); }),
                                  [alive, context](const Error& error) {
            postToMainThread(context, [alive, error] {
                if (auto service = alive.lock())
                    (*service)->handleSourceEnd(error);
            });
        });
        if (!frames)
            return report(frames.error());
        plan->size = frames.value()->size();
        plan->recordedDisplay = frames.value()->recordedDisplay();
        for (const QString& warning : frames.value()->warnings())
            plan->warnings.push_back(warning);
        shared->frames = std::move(frames).value();

        auto path = createRecordedScreenMovieFile(QDateTime::currentSecsSinceEpoch());
        if (!path)
            return report(path.error());
        std::optional<MicrophoneFormat> microphone;
        if (plan->microphone)
            microphone = microphoneFormatOf(*plan->microphone);
        auto created = MovieWriter::create(recordedScreenMovieSettings(*path, plan->size, plan->framesPerSecond,
                                                                       plan->systemAudio, microphone));
        if (!created) {
            // Nothing was written into the name claimed for it.
            removeWithoutFollowing(*path);
            return report(created.error());
        }
        const int systemAudioTrack = plan->systemAudio ? 0 : -1;
        const int microphoneTrack = microphone ? (plan->systemAudio ? 1 : 0) : -1;
        if (systemLoad)
            shared->loadAtStart = systemLoad();
        writer->install(std::move(created).value(), systemAudioTrack, microphoneTrack);
        report(*path);
    });
}

void ScreenCaptureService::finishStart(std::shared_ptr<StartPlan> plan, Result<QString> outcome)
{
    m_startAbandoned.reset();
    if (!outcome) {
        // The captures that began for the take, and what they kept, go with it.
        Shared* shared = m_shared.get();
        const bool microphoneStarted = plan->microphoneStarted;
        shared->queue.post([shared, microphoneStarted] {
            shared->stopPictures();
            shared->windowPlacements.clear();
            shared->systemAudio.reset();
            if (microphoneStarted)
                shared->microphone.stop();
            shared->writer->forgetTake();
        });
        m_capturedMicrophone = false;
        m_capturedSystemAudio = false;
        m_state = State::idle;
    } else {
        m_outputURL = outcome.value();
        m_capturedMicrophone = plan->microphone.has_value();
        m_capturedSystemAudio = plan->systemAudio;
        m_framesPerSecond = plan->framesPerSecond;
        m_warnings.insert(m_warnings.begin(), plan->warnings.begin(), plan->warnings.end());
        m_recordedDisplay = plan->recordedDisplay;
        m_estimatedBytesPerSecond = expectedBytesPerSecond(recordedScreenMovieSettings(
            QString(), plan->size, plan->framesPerSecond, plan->systemAudio,
            plan->microphone ? std::optional<MicrophoneFormat>(microphoneFormatOf(*plan->microphone)) : std::nullopt));
        m_isRecording = true;
        m_state = State::recording;
        startMonitors();
    }
    if (plan->done && plan->caller.alive())
        plan->done(outcome);
}

void ScreenCaptureService::pauseCapture()
{
    m_shared->timeline->pause(hostSeconds());
}

void ScreenCaptureService::resumeCapture()
{
    m_shared->timeline->resume(hostSeconds());
    m_shared->writer->forgetMicrophoneTimeline();
}

void ScreenCaptureService::abandonStart()
{
    if (m_state == State::starting && m_startAbandoned)
        *m_startAbandoned = true;
}

void ScreenCaptureService::stopCapture(QObject* context, StopCompletion done)
{
    // Only a running recording is stopped; a stop asked for during the start is its caller's to
    // keep until the start has completed.
    if (m_state != State::recording) {
        if (done)
            done(CaptureStopResult{});
        return;
    }
    m_state = State::stopping;
    m_isRecording = false;
    stopMonitors();
    Shared* shared = m_shared.get();
    std::weak_ptr<ScreenCaptureService*> alive = m_alive;
    shared->queue.post([shared, alive, caller = ContextGuard(context), done = std::move(done), self = &m_context,
                        movie = m_outputURL, systemLoad = m_backend.systemLoad,
                        fromCompositor = m_backend.picturesFromCompositor]() mutable {
        // A stop right after the press can come before the source's first picture (a grab or a
        // stream slow to begin): it waits for one, on this queue, for a bounded time.
        if (shared->frames)
            (void)shared->writer->waitForFirstPicture(firstPictureLimit);
        shared->stopCapturesTogether();
        // The dropped frames are the ticks the movie has no picture for, whatever left them
        // empty: a tick the grab missed, a picture the writer dropped, a stream that sent none.
        CaptureDropCounts counts = shared->writer->counts();
        // What the machine was doing meanwhile tells why.
        if (systemLoad) {
            const SystemLoadShares load = loadBetween(shared->loadAtStart, systemLoad());
            counts.processorBusy = load.processorBusy;
            counts.diskStalled = load.diskStalled;
        }
        counts.fromCompositor = fromCompositor;
        std::vector<SourcePlacement> placements;
        for (const WindowPlacement& placement : std::exchange(shared->windowPlacements, {}))
            if (const auto time = shared->timeline->movieTime(placement.hostTime))
                placements.push_back({*time, placement.rect});
        const auto sessionStart = shared->writer->sessionStartHostTime();
        const auto grabbed = shared->writer->grabbedEnd();
        (void)shared->writer->finish();
        const auto failure = shared->writer->failure();
        std::optional<double> length;
        if (movie) {
            if (const auto info = MovieAsset::probe(*movie); info && info->duration && std::isfinite(*info->duration)) {
                length = *info->duration;
                if (failure) {
                    length = keptPictureSpan(*info);
                    if (grabbed)
                        counts.unwrittenSeconds = std::max(0.0, *grabbed - *length);
                }
            }
        }
        postToMainThread(self, [alive, caller, done = std::move(done), counts, placements, sessionStart, failure, length] {
            auto service = alive.lock();
            if (!service)
                return;
            ScreenCaptureService& s = **service;
            s.m_dropCounts = counts;
            s.m_windowPlacements = placements;
            if (counts.droppedVideoFrames > 0)
                s.m_warnings.push_back(missedFramesText(counts.droppedVideoFrames));
            s.m_sessionStartHostTime = sessionStart;
            s.m_state = State::idle;
            s.reportDrops(counts);
            s.m_estimatedBytesPerSecond = 0;
            if (done && caller.alive())
                done(CaptureStopResult{s.m_outputURL, failure, length});
        });
    });
}

void ScreenCaptureService::cancelCapture(QObject* context, CancelCompletion done)
{
    if (m_state == State::starting) {
        // The start's own queue work must not be undone under it: as for a stop, the caller
        // cancels once the start has completed.
        if (done)
            done(std::nullopt);
        return;
    }
    const bool wasRecording = m_state == State::recording;
    if (wasRecording) {
        m_state = State::stopping;
        m_isRecording = false;
        stopMonitors();
    }
    Shared* shared = m_shared.get();
    std::weak_ptr<ScreenCaptureService*> alive = m_alive;
    shared->queue.post([shared, alive, wasRecording, caller = ContextGuard(context), done = std::move(done), self = &m_context]() mutable {
        shared->stopCaptures();
        shared->writer->cancel();
        postToMainThread(self, [alive, wasRecording, caller, done = std::move(done)] {
            auto service = alive.lock();
            if (!service)
                return;
            ScreenCaptureService& s = **service;
            if (wasRecording) {
                s.m_state = State::idle;
                s.m_estimatedBytesPerSecond = 0;
            }
            const auto movie = std::exchange(s.m_outputURL, std::nullopt);
            if (done && caller.alive())
                done(movie);
        });
    });
}

void ScreenCaptureService::startMonitors()
{
    ++m_monitorGeneration;
    m_lastLowDiskWarning.reset();
    m_writerPoll.start();
    m_diskTimer.start(m_backend.diskCheckInterval);
}

void ScreenCaptureService::stopMonitors()
{
    ++m_monitorGeneration;
    m_writerPoll.stop();
    m_diskTimer.stop();
}

void ScreenCaptureService::pollWriter()
{
    if (m_state != State::recording)
        return;
    if (auto failed = m_shared->writer->failure())
        handleWriterFailure(failed);
}

void ScreenCaptureService::handleWriterFailure(const std::optional<Error>& error)
{
    if (m_writerFailedReported)
        return;
    m_writerFailedReported = true;
    stopMonitors();
    // The movie stays open, playable up to its last fragment, until the stop completes it.
    Shared* shared = m_shared.get();
    shared->queue.post([shared] { shared->stopCaptures(); });
    if (m_delegate)
        m_delegate->captureServiceWriterDidFail(error);
}

void ScreenCaptureService::handleSourceEnd(const Error& error)
{
    if (m_state != State::recording && m_state != State::starting)
        return;
    m_warnings.push_back(error.message);
    if (m_delegate)
        m_delegate->captureServiceSourceDidEnd(error);
}

void ScreenCaptureService::checkDisk()
{
    if (m_state != State::recording || !m_outputURL)
        return;
    const std::uint64_t generation = m_monitorGeneration;
    std::weak_ptr<ScreenCaptureService*> alive = m_alive;
    runInBackground([freeSpace = m_backend.freeSpace, path = *m_outputURL] { return freeSpace(path); },
                    [alive, generation](Result<std::int64_t> freeBytes) {
        if (auto service = alive.lock())
            (*service)->diskChecked(generation, freeBytes.valueOr(0));
    });
}

void ScreenCaptureService::diskChecked(std::uint64_t generation, std::int64_t freeBytes)
{
    if (generation != m_monitorGeneration || m_state != State::recording)
        return;
    const std::int64_t rate = m_estimatedBytesPerSecond;
    // No reading (0) and no estimate never warn.
    const bool low = freeBytes >= 1 && rate > 0 && freeBytes < rate * lowDiskWarningSeconds;
    if (low && freeBytes < rate * lowDiskStopSeconds) {
        stopMonitors();
        if (m_delegate)
            m_delegate->captureServiceMustStopForLowDisk(lowDiskStopText(freeBytes));
        return;
    }
    if (low) {
        const auto now = std::chrono::steady_clock::now();
        if (!m_lastLowDiskWarning || now - *m_lastLowDiskWarning >= m_backend.diskCheckInterval) {
            m_lastLowDiskWarning = now;
            if (m_delegate)
                m_delegate->captureServiceDidWarnLowDisk(lowDiskWarningText(freeBytes));
        }
    } else {
        m_lastLowDiskWarning.reset();
    }
    if (generation == m_monitorGeneration && m_state == State::recording)
        m_diskTimer.start(low ? m_backend.lowDiskCheckInterval : m_backend.diskCheckInterval);
}

void ScreenCaptureService::reportDrops(const CaptureDropCounts& counts)
{
    if (!counts.any())
        return;
    if (m_delegate)
        m_delegate->captureServiceDidReportDrops(counts);
    qInfo("%s", qPrintable(printfFormat("[ScreenCapture] Drop summary — video: %d, sysAudio: %d, mic: %d",
                                        counts.droppedVideoFrames, counts.droppedSystemAudio, counts.droppedMic)));
}

} // namespace kelvara
