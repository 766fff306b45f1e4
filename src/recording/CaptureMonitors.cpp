#include "recording/ScreenCapturing.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// What the encoder wrote for takes of ordinary desktops (H.264, its fast preset, its default
// quality): at most 0.39 MB a second at 1920 × 1080 and 60 frames a second, 0.0031 bytes a pixel
// and frame. A busier screen (scrolling, a playing video) writes more, so the estimate is twice
// that; the take itself is watched and ends cleanly if it still runs out of room.
constexpr double kMeasuredBytesPerPixelFrame = 0.0031;
constexpr double kRateMargin = 2.0;
// However small the picture: key frames and the movie's own bookkeeping.
constexpr std::int64_t kLeastVideoBytesPerSecond = 64 * 1024;

} // namespace

std::int64_t bytesPerSecondEstimate(int width, int height, int framesPerSecond)
{
    const double pixels = double(std::max(width, 0)) * double(std::max(height, 0));
    const double rate = framesPerSecond > 0 ? framesPerSecond : 60;
    return std::max(kLeastVideoBytesPerSecond, std::int64_t(std::llround(pixels * rate * kMeasuredBytesPerPixelFrame * kRateMargin)));
}

std::int64_t volumeFreeSpace(const QString& path)
{
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    if (!storage.isValid() || !storage.isReady())
        return 0;
    return std::max<std::int64_t>(0, storage.bytesAvailable());
}

} // namespace kelvara
