#include "export/ExportRenderSetup.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {

namespace {

int wholePixels(double v)
{
    if (!(v > 0))
        return 0;
    return static_cast<int>(std::min(std::trunc(v), static_cast<double>(std::numeric_limits<int>::max() - 1)));
}

int evenUp(int v)
{
    return std::max(2, v % 2 != 0 ? v + 1 : v);
}

} // namespace

QSize exportCanvasSize(QSizeF sourceSize, ExportQuality quality, AspectRatio aspectRatio)
{
    int w = wholePixels(sourceSize.width());
    int h = wholePixels(sourceSize.height());
    if (const auto capped = outputSize(quality, w, h))
        w = capped->width(), h = capped->height();
    if (const auto r = ratio(aspectRatio); r && w > 0 && h > 0) {
        if (static_cast<double>(w) / static_cast<double>(h) > *r)
            w = wholePixels(h * *r);
        else
            h = wholePixels(w / *r);
    }
    return QSize(evenUp(w), evenUp(h));
}

QRectF screenContentRect(bool fitNeeded, double padding, QSizeF canvas, QSizeF source)
{
    if (!fitNeeded || !(source.width() > 0) || !(source.height() > 0))
        return QRectF(QPointF(0, 0), canvas);
    const double divisor = padding > 0 ? 1 + 2 * padding : 1.0;
    const QSizeF inner(canvas.width() / divisor, canvas.height() / divisor);
    const double s = std::min(inner.width() / source.width(), inner.height() / source.height());
    const QSizeF size(source.width() * s, source.height() * s);
    return QRectF(QPointF((canvas.width() - size.width()) * 0.5, (canvas.height() - size.height()) * 0.5), size);
}

double webcamAspectRatio(const QString& aspect, QSizeF cameraSize)
{
    if (aspect == QLatin1String("1:1"))
        return 1.0;
    if (aspect == QLatin1String("4:5"))
        return 0.8;
    if (aspect == QLatin1String("16:9"))
        return 16.0 / 9.0;
    if (cameraSize.width() > 0 && cameraSize.height() > 0)
        return cameraSize.width() / cameraSize.height();
    return 1.0;
}

ExportRenderSetup makeExportRenderSetup(const ExportConfig& config, QSizeF sourceSize, double screenWidth,
                                        double screenHeight, std::optional<QUrl> recordingURL)
{
    ExportRenderSetup s;
    s.source = QSizeF(wholePixels(sourceSize.width()), wholePixels(sourceSize.height()));
    s.canvas = exportCanvasSize(sourceSize, config.quality, config.aspectRatio);
    s.fitNeeded = s.canvas.width() != static_cast<int>(s.source.width())
                  || s.canvas.height() != static_cast<int>(s.source.height()) || config.padding > 0;
    s.fitted = screenContentRect(s.fitNeeded, config.padding, QSizeF(s.canvas), s.source);
    s.screenWidth = screenWidth;
    s.screenHeight = screenHeight;
    s.recordingURL = std::move(recordingURL);
    s.backgroundVisible = config.background != BackgroundStyle::none && config.padding > 0;
    s.cameraRegionsEmpty = config.cameraRegions.empty();
    s.staticCameraIsIdentity = config.cameraTransform.isIdentity();
    return s;
}

std::optional<BakedCursorMotion> exportCursorMotion(std::optional<BakedCursorMotion> baked, const ExportConfig& config,
                                                    std::span<const CursorEvent> events, double recordingDuration,
                                                    double screenWidth, double screenHeight)
{
    if (baked)
        return baked;
    if (!config.cursorSmoothing || events.empty())
        return std::nullopt;
    return bakeRecordingCursorMotion(events, recordingDuration, QSizeF(screenWidth, screenHeight));
}

CameraTransform exportCameraTransform(bool useRegions, const ExportConfig& config, double t)
{
    return useRegions ? cameraTransformAtTime(config.cameraRegions, t) : config.cameraTransform;
}

QColor exportColour(double red, double green, double blue, double alpha)
{
    const auto c = [](double v) { return static_cast<float>(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0); };
    return QColor::fromRgbF(c(red), c(green), c(blue), c(alpha));
}

double regionStrengthForWidth(double strength, double width)
{
    return strength * width / 1920.0;
}

} // namespace kelvara
