#pragma once

// The screen capture service as the recording controller sees it: `ScreenCaptureService` is the
// real one; the controller's tests use a fake. Everything here belongs to the main thread, and
// completions run there (unless `context` is gone by then).

#include "core/Result.h"
#include "platform/capture/AudioDevices.h"
#include "platform/capture/ScreenContent.h"
#include "recording/CaptureSource.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

struct CaptureDropCounts {
    std::int64_t droppedVideoFrames = 0;
    std::int64_t droppedSystemAudio = 0;
    std::int64_t droppedMic = 0;
    std::int64_t micTimelineGaps = 0;
    // The frame rate parts of the take were written at while the encoder was behind, and for how
    // many seconds in all.
    std::optional<double> reducedFrameRate;
    double reducedFrameRateSeconds = 0;
    // What the cause of the losses is judged by: the pictures the source delivered that the
    // encoder could not take (the lower rate's leaving out is no loss), how busy the
    // machine was over the take, and whether the pictures came from the compositor's stream.
    std::int64_t picturesEncoderLost = 0;
    std::optional<double> processorBusy = std::nullopt;  // share of the processor's time, 0…1
    std::optional<double> diskStalled = std::nullopt;    // share of the take some task waited for the disk, 0…1
    bool fromCompositor = false;
    // A writer that failed: seconds grabbed after the last picture the movie holds, which it
    // could not write.
    double unwrittenSeconds = 0;
    // Each stretch written at the lower rate, from the last picture written before it to its own
    // last (movie seconds): the gaps after those pictures are counted in that rate's ticks.
    std::vector<std::pair<double, double>> reducedFrameRateSpans = {};

    bool any() const
    {
        return droppedVideoFrames > 0 || droppedSystemAudio > 0 || droppedMic > 0 || micTimelineGaps > 0 || reducedFrameRate;
    }
    bool operator==(const CaptureDropCounts&) const = default;
};

// Reports of the service to the controller, always on the main thread.
class ScreenCaptureServiceDelegate {
public:
    virtual ~ScreenCaptureServiceDelegate() = default;
    virtual void captureServiceDidReportDrops(const CaptureDropCounts& counts) = 0;
    // Once per recording. The capture has stopped; the movie so far is kept.
    virtual void captureServiceWriterDidFail(const std::optional<Error>& error) = 0;
    virtual void captureServiceDidWarnLowDisk(const QString& warning) = 0;
    // Free space fell below what a few more seconds need: the controller stops the recording now,
    // so the movie is completed before the disk is full.
    virtual void captureServiceMustStopForLowDisk(const QString& message) = 0;
    // The picture cannot go on (the recorded window was closed, the display went away); the movie
    // so far is kept and the controller stops the recording. Once per recording.
    virtual void captureServiceSourceDidEnd(const Error& error) { (void)error; }
};

struct CaptureStartRequest {
    CaptureSource source;
    bool captureAudio = false;
    bool captureMic = false;
    std::optional<AudioInputDevice> microphone;  // none: the default input
    int framesPerSecond = 0;  // 0: the quick-export frame rate setting (30 or 60)
};

// What a stop hands on: the movie (kept even when the writer failed: it plays up to its last
// fragment) and, when the recording ended badly, why.
struct CaptureStopResult {
    std::optional<QString> movieURL;
    std::optional<Error> failure;
    // Seconds, as the finished movie states it; after a failed writer, up to its last picture
    // (the sound may run on past it).
    std::optional<double> movieLength;
};

class ScreenCapturing {
public:
    using Completion = std::function<void(Status)>;
    using StartCompletion = std::function<void(Result<QString>)>;  // the movie being written
    using StopCompletion = std::function<void(CaptureStopResult)>;
    using CancelCompletion = std::function<void(std::optional<QString>)>;

    virtual ~ScreenCapturing() = default;

    virtual void setDelegate(ScreenCaptureServiceDelegate* delegate) = 0;

    virtual void refreshContent(QObject* context, Completion done) = 0;
    virtual std::vector<ScreenDisplay> availableDisplays() const = 0;
    virtual std::vector<ScreenWindow> availableWindows() const = 0;

    virtual void startCapture(const CaptureStartRequest& request, QObject* context, StartCompletion done) = 0;
    virtual void pauseCapture() = 0;
    virtual void resumeCapture() = 0;
    // A running recording only: while a start is under way both complete at once with nothing,
    // and whoever asked keeps the request until the start has completed.
    virtual void stopCapture(QObject* context, StopCompletion done) = 0;
    virtual void cancelCapture(QObject* context, CancelCompletion done) = 0;
    // A start still waiting on the desktop (its screen-sharing dialog unanswered) gives up: it
    // ends with a cancelled error and the dialog closes. Nothing otherwise.
    virtual void abandonStart() {}

    virtual bool isRecording() const = 0;
    virtual std::optional<QString> outputURL() const = 0;
    virtual bool lastRecordingCapturedMicrophone() const = 0;
    // Whether the movie holds a system-audio track (asked for, and a sound output was there).
    virtual bool lastRecordingCapturedSystemAudio() const = 0;
    virtual std::optional<QString> lastMicrophoneError() const = 0;
    virtual bool lastRecordingVoiceIsolation() const = 0;
    virtual CaptureDropCounts lastDropCounts() const = 0;
    virtual std::optional<double> lastRecordingSessionStartHostPTS() const = 0;
    // Non-fatal notes of the running or last recording (our windows left visible, …).
    virtual std::vector<QString> lastRecordingWarnings() const = 0;
    // A window recording: where the window lay during the last recording, in time order.
    virtual std::vector<SourcePlacement> lastRecordingWindowPlacements() const { return {}; }
    // The display the running or last recording's pictures come from, where the desktop picked it
    // (its screen-sharing dialog) rather than the source asked for.
    virtual std::optional<QRect> lastRecordingDisplay() const { return std::nullopt; }
};

// Bytes per second the pictures of a recording of this size and rate are expected to take: what
// the encoder was measured to write for desktops, with a margin.
std::int64_t bytesPerSecondEstimate(int width, int height, int framesPerSecond);
// Free bytes of the volume holding `path`'s folder; 0 when it cannot be read.
std::int64_t volumeFreeSpace(const QString& path);

} // namespace kelvara
