#pragma once

// The screen capture service's asynchronous calls, each waited for on the event loop.

#include "recording/ScreenCaptureService.h"

#include <optional>

namespace kelvara::test {

Result<QString> startCapture(ScreenCapturing& service, const CaptureStartRequest& request, QObject* context);
CaptureStopResult stopCapture(ScreenCapturing& service, QObject* context);
std::optional<QString> cancelCapture(ScreenCapturing& service, QObject* context);

// Waits for the movie's first frame and returns its host time.
std::optional<double> waitForFirstFrame(const ScreenCaptureService& service);

} // namespace kelvara::test
