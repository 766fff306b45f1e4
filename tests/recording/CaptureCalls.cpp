#include "CaptureCalls.h"

#include "support/ChildProcess.h"
#include "support/EventLoop.h"
#include "support/Files.h"

#include <gtest/gtest.h>


namespace kelvara::test {

Result<QString> startCapture(ScreenCapturing& service, const CaptureStartRequest& request, QObject* context,
                             std::chrono::milliseconds timeout)
{
    std::optional<Result<QString>> result;
    service.startCapture(request, context, [&](Result<QString> outcome) { result = std::move(outcome); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, timeout));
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

std::optional<KilledRecording> recordAndKill(const std::function<ScreenCaptureService*()>& makeService,
                                             const CaptureStartRequest& request, double after, const QString& notesPath)
{
    WaitingChild child([&] {
        ScreenCaptureService* service = makeService();  // never torn down: killed
        const auto movie = startCapture(*service, request, nullptr);
        const auto origin = movie ? waitForFirstFrame(*service) : std::nullopt;
        if (!origin)
            return false;
        // The kill comes `after` seconds into the recording, counted from its first frame on the
        // clock the recording itself uses; the parent kills as soon as this returns.
        if (!waitUntil([&] { return hostSeconds() >= *origin + after; }, std::chrono::seconds(60)))
            return false;
        const std::int64_t appended = service->writerState()->framesAppended();
        writeFile(notesPath, (movie.value() + u'\n' + QString::number(*origin, 'f', 6) + u'\n' + QString::number(appended)).toUtf8());
        return true;
    });
    EXPECT_TRUE(child.isReady());
    if (!child.isReady())
        return std::nullopt;
    child.kill();
    const double killedAt = hostSeconds();
    const QStringList lines = QString::fromUtf8(readFile(notesPath)).split(u'\n');
    EXPECT_EQ(lines.size(), 3);
    if (lines.size() != 3)
        return std::nullopt;
    return KilledRecording{lines[0], killedAt - lines[1].toDouble(), lines[2].toLongLong()};
}

} // namespace kelvara::test
