#include "recording/RecordingSession.h"

#include "core/Numbers.h"

#include <QFileInfo>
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

namespace {

// Above these shares the machine, not the recording, is what was short.
constexpr double kBusyProcessor = 0.85;
constexpr double kStalledDisk = 0.2;

QString percentText(double share)
{
    return qFormat("{:.0f} %", std::clamp(share, 0.0, 1.0) * 100);
}

} // namespace

QString dropCause(const CaptureDropCounts& c)
{
    // Lost on the writer's side: pictures the encoder could not take, sound the writer had no room
    // for. Lost before it: ticks the source brought no picture for.
    const std::int64_t writerLost = c.picturesEncoderLost + c.droppedSystemAudio + c.droppedMic;
    const std::int64_t sourceLost = std::max<std::int64_t>(0, c.droppedVideoFrames - c.picturesEncoderLost);
    const bool busy = c.processorBusy && *c.processorBusy >= kBusyProcessor;
    const QString busyText =
        c.processorBusy ? QStringLiteral(" (the processor was %1 busy)").arg(percentText(*c.processorBusy)) : QString();
    if (writerLost >= sourceLost || c.reducedFrameRate) {
        if (c.diskStalled && *c.diskStalled >= kStalledDisk)
            return QStringLiteral("a slow disk: writing the movie waited for it %1 of the time.").arg(percentText(*c.diskStalled));
        return QStringLiteral("processor load: the encoder could not keep up%1.").arg(busyText);
    }
    if (c.fromCompositor && !busy)
        return QStringLiteral("the compositor, which sent no new picture for them.");
    if (busy)
        return QStringLiteral("processor load: the screen's pictures were taken late%1.").arg(busyText);
    return QStringLiteral("the display server, which was late with the screen's pictures%1.").arg(busyText);
}

std::optional<QString> dropSummary(const CaptureDropCounts& c)
{
    QStringList sentences;
    if (c.reducedFrameRate)
        sentences << qFormat("a lower frame rate: the encoder could not keep up, so {:g} s of the recording were written "
                             "at {:g} frames per second.",
                             std::max(0.1, std::round(c.reducedFrameRateSeconds * 10) / 10), *c.reducedFrameRate);
    if (c.droppedVideoFrames > 0 || c.droppedSystemAudio > 0 || c.droppedMic > 0)
        sentences << qFormat("{} dropped frame(s) (video: {}, system audio: {}, mic: {}). Likely cause: ",
                             c.droppedVideoFrames + c.droppedSystemAudio + c.droppedMic, c.droppedVideoFrames,
                             c.droppedSystemAudio, c.droppedMic)
                         + dropCause(c);
    if (c.micTimelineGaps >= 1)
        sentences << qFormat("{} break(s) in the microphone timeline, which can sound like brief clicks or crackle.",
                             c.micTimelineGaps);
    if (sentences.isEmpty())
        return std::nullopt;
    return QStringLiteral("Recording finished with ") + sentences.join(QStringLiteral(" Also "));
}

bool lossIsNoticeable(const CaptureDropCounts& c, std::optional<double> movieSeconds, double frameRate)
{
    if (c.droppedSystemAudio > 0 || c.droppedMic > 0 || c.micTimelineGaps > 0 || c.reducedFrameRate)
        return true;
    if (c.droppedVideoFrames <= 0)
        return false;
    if (!movieSeconds || !std::isfinite(*movieSeconds) || *movieSeconds <= 0 || !(frameRate > 0))
        return true;
    return double(c.droppedVideoFrames) * 100.0 > *movieSeconds * frameRate;
}

QString writerFailureMessage(const std::optional<Error>& error)
{
    return QStringLiteral("Recording stopped: the writer failed (")
           + (error ? error->message : QStringLiteral("Unknown writer failure"))
           + QStringLiteral("). The output file may be truncated.");
}

QString keptAfterWriterFailureMessage(const std::optional<Error>& error, double keptSeconds, const QString& takeName,
                                      const QString& where, double unwrittenSeconds)
{
    QString reason = error ? error->message : QStringLiteral("Unknown writer failure");
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    const QString kept = qFormat("{:.1f}", std::max(0.0, keptSeconds));
    // Under a twentieth of a second is the last picture's own length, nothing a viewer misses.
    if (!(unwrittenSeconds >= 0.05))
        return QStringLiteral("Recording stopped: the movie could not be written any further (%1). The %2 s recorded "
                              "until then are kept in \u201c%3\u201d (%4).")
            .arg(reason, kept, takeName, where);
    return QStringLiteral("Recording stopped: the movie could not be written any further (%1). The first %2 s are kept "
                          "in \u201c%3\u201d (%4); the %5 s recorded after them could not be written.")
        .arg(reason, kept, takeName, where, qFormat("{:.1f}", std::max(0.1, unwrittenSeconds)));
}

std::optional<QString> keptTakeNotice(const std::optional<Error>& failure, std::optional<double> movieLength,
                                      double unwrittenSeconds, const std::optional<Project>& project,
                                      const std::optional<QString>& movie)
{
    if (!movie || !movieLength || !std::isfinite(*movieLength) || *movieLength <= 0)
        return std::nullopt;
    if (project)
        return keptAfterWriterFailureMessage(failure, *movieLength, project->name, project->folderPath(), unwrittenSeconds);
    return keptAfterWriterFailureMessage(failure, *movieLength, QFileInfo(*movie).fileName(), *movie, unwrittenSeconds);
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

std::int64_t requiredRecordingBytes(const CaptureSource& source, int framesPerSecond, bool systemAudio,
                                    std::optional<MicrophoneFormat> microphone)
{
    // As the take's movie will be written.
    const std::int64_t perSecond = expectedBytesPerSecond(
        recordedScreenMovieSettings(QString(), capturePixelSize(source), framesPerSecond, systemAudio, microphone));
    return perSecond * requiredRecordingSeconds;
}

CaptureSource recordedCaptureSource(const CaptureSource& asked, const std::optional<QRect>& recordedDisplay)
{
    CaptureSource recorded = asked;
    if (recorded.kind == CaptureSource::Kind::display && recordedDisplay && !recordedDisplay->isEmpty())
        recorded.display.geometry = *recordedDisplay;
    return recorded;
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
