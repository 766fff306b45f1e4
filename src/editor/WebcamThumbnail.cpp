#include "editor/WebcamThumbnail.h"


#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvara {

std::vector<double> thumbnailCandidateTimes(double d)
{
    if (!std::isfinite(d) || d <= 0.05)
        return {0.6, 0.35, 0.2, 0.0};
    double e = d - 0.05;
    if (!(e > 0))
        e = 0;
    const double raw[] = {0.3 * d, 0.5 * d, 0.7 * d, std::min(e, 0.6), std::min(e, 1.2), e};
    std::vector<double> kept;
    kept.reserve(6);
    for (const double c : raw) {
        const bool farFromAll = std::all_of(kept.begin(), kept.end(),
                                            [c](double k) { return std::abs(c - k) >= 0.04; });
        if (farFromAll)
            kept.push_back(c);
    }
    return kept;
}

double averageBrightness(const QImage& frame)
{
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0)
        return 1.0;
    const QImage rgb = frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32
                           ? frame
                           : frame.convertToFormat(QImage::Format_RGB32);
    std::uint64_t sumR = 0;
    std::uint64_t sumG = 0;
    std::uint64_t sumB = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            sumR += static_cast<std::uint64_t>(qRed(line[x]));
            sumG += static_cast<std::uint64_t>(qGreen(line[x]));
            sumB += static_cast<std::uint64_t>(qBlue(line[x]));
        }
    }
    // The average is one 8-bit pixel, as an area-average filter rendered into bytes gives it.
    const double count = static_cast<double>(rgb.width()) * rgb.height();
    const auto toByte = [count](std::uint64_t sum) { return std::round(static_cast<double>(sum) / count) / 255.0; };
    return 0.2126 * toByte(sumR) + 0.7152 * toByte(sumG) + 0.0722 * toByte(sumB);
}

std::optional<QImage> chooseWebcamThumbnail(double duration, const ThumbnailFrameRequest& requestFrame)
{
    double d = duration;
    if (std::isnan(d) || d < 0)
        d = 0;
    std::optional<QImage> best;
    double bestBrightness = -1.0;
    for (const double c : thumbnailCandidateTimes(d)) {
        double t = std::min(std::max(d - 0.001, 0.0), c);
        t = std::max(t, 0.0);
        std::optional<QImage> frame = requestFrame(t, false);
        if (!frame || frame->isNull())
            continue;
        const double b = averageBrightness(*frame);
        if (b > bestBrightness) {
            best = *frame;
            bestBrightness = b;
        }
        if (b >= webcamThumbnailBrightEnough)
            return frame;
    }
    if (best)
        return best;
    std::optional<QImage> last = requestFrame(0, true);
    if (last && !last->isNull())
        return last;
    return std::nullopt;
}

} // namespace kelvara
