#include "recording/RecordingSession.h"

#include "core/Numbers.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kelvara {

QString elapsedText(double elapsedSeconds)
{
    const auto n = static_cast<long long>(std::isfinite(elapsedSeconds) ? std::trunc(elapsedSeconds) : 0.0);
    return printfFormat("%02d:%02d", n / 60, n % 60);
}

QString byteCountText(std::int64_t bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString RecordingPreflightError::message() const
{
    return QStringLiteral("Not enough free disk space to record safely. Need at least ") + byteCountText(requiredBytes)
           + QStringLiteral(" available, only ") + byteCountText(std::max<std::int64_t>(availableBytes, 0))
           + QStringLiteral(" free on the output volume. Free up space and try again.");
}

std::optional<QString> dropSummary(const CaptureDropCounts& c)
{
    QStringList sentences;
    if (c.reducedFrameRate)
        sentences << qFormat("a lower frame rate: the encoder could not keep up, so {:g} s of the recording were written "
                             "at {:g} frames per second.",
                             std::max(0.1, std::round(c.reducedFrameRateSeconds * 10) / 10), *c.reducedFrameRate);
    if (c.droppedVideoFrames > 0 || c.droppedSystemAudio > 0 || c.droppedMic > 0)
        sentences << qFormat("{} dropped frame(s) (video: {}, system audio: {}, mic: {}). Likely cause: slow disk or "
                             "thermal throttle.",
                             c.droppedVideoFrames + c.droppedSystemAudio + c.droppedMic, c.droppedVideoFrames,
                             c.droppedSystemAudio, c.droppedMic);
    if (c.micTimelineGaps >= 1)
        sentences << qFormat("{} break(s) in the microphone timeline, which can sound like brief clicks or crackle.",
                             c.micTimelineGaps);
    if (sentences.isEmpty())
        return std::nullopt;
    return QStringLiteral("Recording finished with ") + sentences.join(QStringLiteral(" Also "));
}

QString writerFailureMessage(const std::optional<Error>& error)
{
    return QStringLiteral("Recording stopped: the writer failed (")
           + (error ? error->message : QStringLiteral("Unknown writer failure"))
           + QStringLiteral("). The output file may be truncated.");
}

namespace {

QRect sourceRect(const CaptureSource& source)
{
    switch (source.kind) {
    case CaptureSource::Kind::display:
        return source.display.geometry;
    case CaptureSource::Kind::window:
        return source.window.recordedRect();
    case CaptureSource::Kind::area:
        return source.area;
    }
    return {};
}

} // namespace

QSize capturePixelSize(const CaptureSource& source)
{
    const QRect rect = sourceRect(source);
    return {std::max(rect.width(), 0), std::max(rect.height(), 0)};
}

int recordingFrameRate(const AppSettings& settings)
{
    return settings.quickExportFrameRate() == QuickExportFrameRate::fps30 ? 30 : 60;
}

std::int64_t requiredRecordingBytes(const CaptureSource& source, int framesPerSecond)
{
    const QSize pixels = capturePixelSize(source);
    const std::int64_t perSecond = bytesPerSecondEstimate(pixels.width(), pixels.height(), framesPerSecond);
    return perSecond * requiredRecordingSeconds;
}

QSizeF sourcePointSize(const std::optional<CaptureSource>& source)
{
    if (!source)
        return {1512, 982};
    const QRect rect = sourceRect(*source);
    return {double(rect.width()), double(rect.height())};
}

std::vector<CursorEvent> mapCursorEventsToSource(const std::vector<CursorEvent>& events,
                                                 const std::optional<CaptureSource>& source, const QRect& primaryMonitor,
                                                 const std::vector<SourcePlacement>& placements)
{
    if (!source)
        return events;
    const QRect rect = sourceRect(*source);
    if (rect.width() <= 0 || rect.height() <= 0)
        return events;
    const double width = rect.width();
    const double height = rect.height();
    const bool followed = source->kind == CaptureSource::Kind::window && !placements.empty();
    std::vector<CursorEvent> mapped = events;
    for (CursorEvent& e : mapped) {
        QRect at = rect;
        if (followed) {
            auto after = std::upper_bound(placements.begin(), placements.end(), e.timestamp,
                                          [](double t, const SourcePlacement& p) { return t < p.time; });
            at = after == placements.begin() ? placements.front().rect : std::prev(after)->rect;
            if (at.width() <= 0 || at.height() <= 0)
                at = rect;
        }
        // A window of another size than the recording's is scaled to fit it and centred.
        const double scale = std::min(width / at.width(), height / at.height());
        const double left = (width - at.width() * scale) / 2;
        const double bottom = (height - at.height() * scale) / 2;
        // The window's bottom-left corner in the samples' space.
        const double originX = at.x() - primaryMonitor.x();
        const double originY = primaryMonitor.y() + primaryMonitor.height() - (at.y() + at.height());
        // Samples outside the source keep where they lie: the pointer left the picture there.
        e.x = left + (e.x - originX) * scale;
        e.y = bottom + (e.y - originY) * scale;
    }
    return mapped;
}

double cameraStartOffset(const CaptureTimeline& timeline, std::optional<double> cameraFirstFrameHostTime,
                         double recordedSeconds)
{
    if (!timeline.origin() || !cameraFirstFrameHostTime)
        return 0;
    const std::optional<double> d = timeline.movieTime(*cameraFirstFrameHostTime);
    if (!d || !std::isfinite(*d) || *d < 0)
        return 0;
    // A camera may start late, however late, but not after the recording.
    return *d > recordedSeconds ? 0 : *d;
}

ExportConfig quickExportConfig(const AppSettings& settings, const std::vector<double>& cameraStartOffsets)
{
    ExportConfig config;
    config.format = settings.quickExportFormat();
    config.quality = settings.quickExportResolution();
    config.compression = settings.quickExportCompression();
    config.frameRate = settings.quickExportFrameRate() == QuickExportFrameRate::fps60 ? 60 : 30;
    config.webcamStartOffset = cameraStartOffsets.empty() ? 0.0 : cameraStartOffsets.front();
    return config;
}

AudioTrackIndices recordedAudioTrackIndices(bool includesSystemAudio, bool includesMicrophone)
{
    AudioTrackIndices indices;
    if (includesSystemAudio)
        indices.systemAudio = 0;
    if (includesMicrophone)
        indices.microphone = includesSystemAudio ? 1 : 0;
    return indices;
}

} // namespace kelvara
