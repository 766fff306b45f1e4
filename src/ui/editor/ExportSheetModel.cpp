#include "ui/editor/ExportSheetModel.h"

#include "core/Numbers.h"
#include "editor/EditorState.h"
#include "editor/TimeMap.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ExportSheet", text);
}

constexpr double kAudioBitsPerSecond = 128000;

double codecFactor(ExportFormat format)
{
    return format == ExportFormat::mov ? 3.0 : 5.0;
}

QSize movieOutputSize(ExportQuality quality, int width, int height)
{
    return outputSize(quality, width, height).value_or(QSize(width, height));
}

// Seconds to the nearest whole one (halves away from zero): the length every text of the sheet
// and its alerts names, and the one the GIF limits are judged on, so they never disagree.
long long wholeSeconds(double seconds)
{
    return std::isfinite(seconds) ? std::llround(std::clamp(seconds, -1e12, 1e12)) : 0;
}

} // namespace

QSize exportSourceSize(const EditorState& state)
{
    const QSizeF pixels = state.videoPixelSize();
    const double width = pixels.width() > 0 ? pixels.width() : state.screenWidth();
    const double height = pixels.height() > 0 ? pixels.height() : state.screenHeight();
    // Bounded before the conversion: a damaged size must not overflow an int.
    auto whole = [](double v) { return std::isfinite(v) ? static_cast<int>(std::clamp(v, 0.0, 1e6)) : 0; };
    return {whole(width), whole(height)};
}

double exportedDuration(const EditorState& state)
{
    const double speed = state.speed();
    const double factor = speed == 1 || !std::isfinite(speed) ? 1.0 : TimeMap::playableSpeed(speed);
    return state.editedDuration() / factor;
}

QString pixelSizeText(QSize size)
{
    return QString::asprintf("%d\u00d7%d", size.width(), size.height());
}

QualityCard qualityCard(ExportQuality quality, int sourceWidth, int sourceHeight)
{
    static const char* const titles[] = {QT_TRANSLATE_NOOP("ExportSheet", "Original"), "4K", "1080p", "720p"};
    QualityCard card;
    card.title = quality == ExportQuality::original ? tr(titles[0]) : QString::fromLatin1(titles[static_cast<int>(quality)]);
    card.subtitle = pixelSizeText(movieOutputSize(quality, sourceWidth, sourceHeight));
    const auto cap = heightCap(quality);
    card.enabled = !cap || sourceHeight > *cap;
    if (!card.enabled)
        card.tooltip = tr("Recording is %1 — this preset would not scale down.").arg(pixelSizeText({sourceWidth, sourceHeight}));
    return card;
}

QSize gifFrameSize(GIFSize size, int sourceWidth, int sourceHeight)
{
    const int width = std::min(sourceWidth, widthCap(size));
    if (sourceWidth < 1)
        return {std::max(width, 0), 0};
    const double height = double(width) * double(sourceHeight) / double(std::max(sourceWidth, 1));
    return {width, static_cast<int>(height)};
}

QString gifSizeTitle(GIFSize size)
{
    return size == GIFSize::hd ? QStringLiteral("HD") : tr("Standard");
}

std::int64_t estimatedBytes(const ExportChoices& c)
{
    const double d = c.duration;
    if (!(d > 0) || !std::isfinite(d) || c.sourceWidth < 1 || c.sourceHeight < 1)
        return 0;
    double bytes = 0;
    if (c.format == ExportFormat::gif) {
        const QSize frame = gifFrameSize(c.gifSize, c.sourceWidth, c.sourceHeight);
        bytes = double(std::int64_t(frame.width()) * frame.height()) * 0.1 * 10.0 * d;
    } else {
        const QSize out = movieOutputSize(c.quality, c.sourceWidth, c.sourceHeight);
        const double pixels = double(std::int64_t(out.width()) * out.height());
        bytes = d * kAudioBitsPerSecond * 0.125 + d * (codecFactor(c.format) * pixels * bitRateFactor(c.compression)) * 0.125;
    }
    return bytes >= 9e18 ? std::int64_t(9e18) : static_cast<std::int64_t>(bytes);
}

QString formatByteCount(std::int64_t bytes)
{
    const double m = double(bytes) / 1'000'000.0;
    if (m < 1)
        return printfFormat("%.0f KB", double(bytes) / 1000.0);
    if (m < 100)
        return printfFormat("%.1f MB", m);
    if (m < 1000)
        return printfFormat("%.0f MB", m);
    return printfFormat("%.2f GB", m / 1000.0);
}

QString formatDuration(double seconds)
{
    const long long s = wholeSeconds(seconds);
    const long long m = s / 60;
    const long long r = s - 60 * m;
    if (s > 59 || s < -59)
        return QString::asprintf("%lldm %llds", m, r);
    return QString::asprintf("%llds", r);
}

QString estimateText(const ExportChoices& c, std::optional<std::int64_t> measuredBytes, bool measuring)
{
    if (!(c.duration > 0))
        return tr("Calculating…");
    const bool gif = c.format == ExportFormat::gif;
    const QSize pixels = gif ? gifFrameSize(c.gifSize, c.sourceWidth, c.sourceHeight)
                             : movieOutputSize(c.quality, c.sourceWidth, c.sourceHeight);
    // A GIF's computed size can be many times off, so it is not shown as a figure while a
    // measurement is on its way.
    const QString size = gif && measuring && !measuredBytes
                             ? tr("Measuring size…")
                             : QStringLiteral("~") + formatByteCount(measuredBytes.value_or(estimatedBytes(c)));
    return size + QStringLiteral(" \u2022 ") + formatDuration(c.duration) +
           QStringLiteral(" \u2022 ") + pixelSizeText(pixels) +
           (!gif ? tr("  (estimate ±30%)")
                 : measuredBytes ? tr("  (estimate ±%1%)").arg(kGifMeasuredEstimatePercent)
                                 : tr("  (varies by motion)"));
}

GifLengthVerdict gifLengthVerdict(double duration)
{
    const double shown = double(wholeSeconds(duration));
    if (kGifMaxSeconds < shown)
        return GifLengthVerdict::refuse;
    if (kGifWarnSeconds < shown)
        return GifLengthVerdict::warn;
    return GifLengthVerdict::fine;
}

QString gifLengthMessage(GifLengthVerdict verdict)
{
    switch (verdict) {
    case GifLengthVerdict::refuse:
        return tr("Clip Too Long for GIF");
    case GifLengthVerdict::warn:
        return tr("Long GIF");
    case GifLengthVerdict::fine:
        break;
    }
    return {};
}

QString gifLengthInformativeText(GifLengthVerdict verdict, double duration)
{
    switch (verdict) {
    case GifLengthVerdict::refuse:
        return tr("GIFs are capped at %1 seconds — this clip is %2. Long GIFs routinely exceed the upload limits of "
                  "chat and code-hosting sites. Trim the clip or export as MP4 instead.")
            .arg(static_cast<long long>(kGifMaxSeconds))
            .arg(formatDuration(duration));
    case GifLengthVerdict::warn:
        return tr("This clip is %1. GIFs over %2s can get large quickly — consider MP4 for easier sharing, or continue anyway.")
            .arg(formatDuration(duration))
            .arg(static_cast<long long>(kGifWarnSeconds));
    case GifLengthVerdict::fine:
        break;
    }
    return {};
}

QString displayPath(const QString& folder, const QString& home)
{
    // Only a whole leading component is the home folder: "/home/ann2" is not inside "/home/ann".
    if (!home.isEmpty() && home != QLatin1String("/") &&
        (folder == home || folder.startsWith(home + QLatin1Char('/'))))
        return QStringLiteral("~") + folder.mid(home.size());
    return folder;
}

QString formatDescription(ExportFormat format)
{
    switch (format) {
    case ExportFormat::mov:
        return tr("HEVC — smaller files at matching quality. Good for archives or editor handoff.");
    case ExportFormat::mp4:
        return tr("Plays everywhere. Best default for sharing.");
    case ExportFormat::gif:
        return tr("Muted autoplay loops at ~10 fps. Edits bake in; files grow fast past 15 s.");
    }
    return {};
}

QString qualityDescription(ExportQuality quality)
{
    switch (quality) {
    case ExportQuality::original:
        return tr("Native source resolution. Pick when handing off to another editor.");
    case ExportQuality::uhd4k:
        return tr("Best for video sites — gets better bitrate allocation even at 1080p playback.");
    case ExportQuality::fhd1080:
        return tr("Safe default for the web. Sharp enough for screen content, light to upload.");
    case ExportQuality::hd720:
        return tr("Smaller files, faster uploads. Text in dense UIs may soften.");
    }
    return {};
}

QString gifSizeDescription(GIFSize size)
{
    return size == GIFSize::hd ? tr("960 px wide — sharper for docs and tutorials. Files can be 3–4× larger.")
                               : tr("640 px wide — uploads under most chat limits. Safe default.");
}

} // namespace kelvara
