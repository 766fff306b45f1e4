#pragma once

// Records a display, a window or an area of the X session, with the system audio (the default
// output's monitor) and one microphone, into one temporary movie (see RecordedScreenMovie.h and
// ScreenWriterState.h). It lists the displays and windows for the pickers, starts, pauses,
// resumes, stops and cancels the recording, and reports drops, low disk space and a writer
// failure to its delegate. Without a sound output to record (or a sound server) it records the
// screen without system audio and says so in the warnings; the ticks of the frame rate the movie
// has no picture for (the grab ran late, the writer dropped one, the stream sent none) are its
// dropped frames.
//
// The service belongs to the main thread. Devices open and close, and the movie finishes, on the
// service's own queue; samples go from the capture threads straight to the writer state.
//
// Two monitors watch a running recording: a writer poll that ends the capture once the writer
// has failed (the movie so far is kept; `stopCapture` reports the failure), and a free-space
// check that warns while less than two minutes of recording fit on the movie's volume, checks
// every second from then on, and asks the delegate to stop while a few seconds still fit, so the
// movie is completed before the disk is full.

#include "capture/MicrophoneCapture.h"
#include "platform/capture/AudioDevices.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/system/SystemLoad.h"
#include "recording/ScreenCapturing.h"
#include "recording/ScreenWriterState.h"

#include <QObject>
#include <QSize>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

// Where the pictures of a recording come from: the X server's grabber, or synthetic pictures in
// tests. Destroying it stops it; no handler runs afterwards.
class ScreenFrameSource {
public:
    virtual ~ScreenFrameSource() = default;
    virtual QSize size() const = 0;
    virtual std::vector<QString> warnings() const = 0;
    // A window source: where the window lay, in host time.
    virtual std::vector<WindowPlacement> windowPlacements() const { return {}; }
    // Display and area: the display the pictures come from, in desktop pixels, where the source
    // picks it itself (the desktop's screen-sharing dialog).
    virtual std::optional<QRect> recordedDisplay() const { return std::nullopt; }
};

// What the service uses of the system; tests replace parts of it.
struct ScreenCaptureBackend {
    using FrameSourceStart = std::function<Result<std::unique_ptr<ScreenFrameSource>>(
        const ScreenGrabSettings&, ScreenGrabber::FrameHandler, ScreenGrabber::EndHandler)>;

    std::function<Result<ScreenContent>()> fetchContent;  // blocking
    FrameSourceStart startFrames;                           // blocking
    std::function<Result<AudioDeviceSnapshot>()> audioDevices = readAudioDevices;  // blocking
    std::function<std::int64_t(const QString&)> freeSpace = volumeFreeSpace;     // blocking
    std::function<SystemLoadSample()> systemLoad = readSystemLoad;               // blocking
    // The pictures come from the compositor's stream (Wayland), not from grabs of our own.
    bool picturesFromCompositor = false;

    std::chrono::milliseconds writerPollInterval{1000};
    std::chrono::milliseconds diskCheckInterval{30000};
    std::chrono::milliseconds lowDiskCheckInterval{1000};
};

// The X server's displays, windows and grabber.
ScreenCaptureBackend systemScreenCaptureBackend();

class ScreenCaptureService final : public ScreenCapturing {
public:
    // Below this many seconds of recording at the estimated rate the delegate is warned; below
    // the floor it is asked to stop.
    static constexpr std::int64_t lowDiskWarningSeconds = 120;
    static constexpr std::int64_t lowDiskStopSeconds = 15;

    // `timeline` is the recording's, which its owner resets before each recording; without one the
    // service keeps its own and resets it at each start.
    explicit ScreenCaptureService(ScreenCaptureBackend backend = systemScreenCaptureBackend(),
                                  std::shared_ptr<CaptureTimeline> timeline = nullptr);
    // Stops a running recording and completes its movie (blocking).
    ~ScreenCaptureService() override;
    ScreenCaptureService(const ScreenCaptureService&) = delete;
    ScreenCaptureService& operator=(const ScreenCaptureService&) = delete;

    void setDelegate(ScreenCaptureServiceDelegate* delegate) override { m_delegate = delegate; }

    void refreshContent(QObject* context, Completion done) override;
    std::vector<ScreenDisplay> availableDisplays() const override { return m_displays; }
    std::vector<ScreenWindow> availableWindows() const override { return m_windows; }

    // `framesPerSecond` of the request, when 0: the quick-export frame rate setting (30 or 60).
    void startCapture(const CaptureStartRequest& request, QObject* context, StartCompletion done) override;
    void pauseCapture() override;
    void resumeCapture() override;
    void stopCapture(QObject* context, StopCompletion done) override;
    void cancelCapture(QObject* context, CancelCompletion done) override;
    void abandonStart() override;

    bool isRecording() const override { return m_isRecording; }
    std::optional<QString> outputURL() const override { return m_outputURL; }
    bool lastRecordingCapturedMicrophone() const override { return m_capturedMicrophone; }
    bool lastRecordingCapturedSystemAudio() const override { return m_capturedSystemAudio; }
    std::optional<QString> lastMicrophoneError() const override { return m_microphoneError; }
    bool lastRecordingVoiceIsolation() const override { return false; }  // no such system mode here
    CaptureDropCounts lastDropCounts() const override { return m_dropCounts; }
    std::optional<double> lastRecordingSessionStartHostPTS() const override { return m_sessionStartHostTime; }
    std::vector<QString> lastRecordingWarnings() const override { return m_warnings; }
    std::vector<SourcePlacement> lastRecordingWindowPlacements() const override { return m_windowPlacements; }
    std::optional<QRect> lastRecordingDisplay() const override { return m_recordedDisplay; }

    std::int64_t estimatedBytesPerSecond() const { return m_estimatedBytesPerSecond; }
    int framesPerSecond() const { return m_framesPerSecond; }
    const std::shared_ptr<CaptureTimeline>& timeline() const;
    const std::shared_ptr<ScreenWriterState>& writerState() const;

    static QString lowDiskWarningText(std::int64_t freeBytes);
    static QString systemAudioMissingText(const QString& reason);
    static QString missedFramesText(std::int64_t frames);
    static QString lowDiskStopText(std::int64_t freeBytes);
    // The source as the grabber takes it.
    static ScreenGrabTarget grabTarget(const CaptureSource& source);

private:
    enum class State { idle, starting, recording, stopping };
    struct Shared;
    struct StartPlan;

    void continueStart(std::shared_ptr<StartPlan> plan);
    void setUpRecording(std::shared_ptr<StartPlan> plan);
    void finishStart(std::shared_ptr<StartPlan> plan, Result<QString> outcome);
    void startMonitors();
    void stopMonitors();
    void pollWriter();
    void checkDisk();
    void diskChecked(std::uint64_t generation, std::int64_t freeBytes);
    void handleWriterFailure(const std::optional<Error>& error);
    void handleSourceEnd(const Error& error);
    void reportDrops(const CaptureDropCounts& counts);

    ScreenCaptureBackend m_backend;
    bool m_ownsTimeline;
    std::shared_ptr<Shared> m_shared;
    ScreenCaptureServiceDelegate* m_delegate = nullptr;
    QObject m_context;  // guards what the queues hand back

    State m_state = State::idle;
    // The start under way gives up once set.
    std::shared_ptr<std::atomic<bool>> m_startAbandoned;
    std::vector<ScreenDisplay> m_displays;
    std::vector<ScreenWindow> m_windows;
    bool m_isRecording = false;
    std::optional<QString> m_outputURL;
    bool m_capturedMicrophone = false;
    bool m_capturedSystemAudio = false;
    std::optional<QString> m_microphoneError;
    CaptureDropCounts m_dropCounts;
    std::optional<double> m_sessionStartHostTime;
    std::vector<QString> m_warnings;
    std::vector<SourcePlacement> m_windowPlacements;
    std::optional<QRect> m_recordedDisplay;
    std::int64_t m_estimatedBytesPerSecond = 0;
    int m_framesPerSecond = 0;
    bool m_writerFailedReported = false;

    QTimer m_writerPoll;
    QTimer m_diskTimer;
    std::uint64_t m_monitorGeneration = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastLowDiskWarning;

    std::shared_ptr<ScreenCaptureService*> m_alive;  // weakly held by what reports back
};

} // namespace kelvara
