#pragma once

// The screen capture service's asynchronous calls, each waited for on the event loop.

#include "recording/ScreenCaptureService.h"

#include <chrono>
#include <functional>
#include <optional>

namespace kelvara::test {

// `timeout`: longer where a desktop's chooser must first be answered.
Result<QString> startCapture(ScreenCapturing& service, const CaptureStartRequest& request, QObject* context,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
CaptureStopResult stopCapture(ScreenCapturing& service, QObject* context);
std::optional<QString> cancelCapture(ScreenCapturing& service, QObject* context);

// Waits for the movie's first frame and returns its host time.
std::optional<double> waitForFirstFrame(const ScreenCaptureService& service);

// A recording made in a child process that is killed with SIGKILL `after` seconds past its first
// frame: the movie, how many seconds of it had been recorded at the kill, and how many frames the
// child had handed to the writer just before it (on a busy machine the capture and the encoder may
// fall behind the clock; this is what the recording had actually been given).
struct KilledRecording {
    QString movie;
    double secondsRecorded = 0;
    std::int64_t framesAppended = 0;
};
std::optional<KilledRecording> recordAndKill(const std::function<ScreenCaptureService*()>& makeService,
                                             const CaptureStartRequest& request, double after, const QString& notesPath);

} // namespace kelvara::test
