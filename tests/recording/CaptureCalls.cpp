#include "CaptureCalls.h"

#include "support/EventLoop.h"

#include <gtest/gtest.h>

namespace kelvara::test {

Result<QString> startCapture(ScreenCapturing& service, const CaptureStartRequest& request, QObject* context)
{
    std::optional<Result<QString>> result;
    service.startCapture(request, context, [&](Result<QString> outcome) { result = std::move(outcome); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
    return result.value_or(Error(QStringLiteral("no answer")));
}

CaptureStopResult stopCapture(ScreenCapturing& service, QObject* context)
{
    std::optional<CaptureStopResult> result;
    service.stopCapture(context, [&](CaptureStopResult outcome) { result = std::move(outcome); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    return result.value_or(CaptureStopResult{});
}

std::optional<QString> cancelCapture(ScreenCapturing& service, QObject* context)
{
    std::optional<std::optional<QString>> result;
    service.cancelCapture(context, [&](std::optional<QString> movie) { result = std::move(movie); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    return result.value_or(std::nullopt);
}

std::optional<double> waitForFirstFrame(const ScreenCaptureService& service)
{
    EXPECT_TRUE(waitUntil([&] { return service.writerState()->sessionStartHostTime().has_value(); }));
    return service.writerState()->sessionStartHostTime();
}

} // namespace kelvara::test
