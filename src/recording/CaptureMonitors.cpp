#include "recording/ScreenCapturing.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace kelvara {

std::int64_t bytesPerSecondEstimate(int width, int height, int framesPerSecond)
{
    constexpr std::int64_t mebibyte = 1024 * 1024;
    const bool high = framesPerSecond >= 60;
    std::int64_t perMinute = 0;
    if (width >= 3840 || height >= 2160)
        perMinute = (high ? 500 : 300) * mebibyte;
    else if (width >= 1920 || height >= 1080)
        perMinute = (high ? 200 : 100) * mebibyte;
    else
        perMinute = (high ? 120 : 80) * mebibyte;
    return static_cast<std::int64_t>(double(perMinute) / 60.0);
}

std::int64_t volumeFreeSpace(const QString& path)
{
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    if (!storage.isValid() || !storage.isReady())
        return 0;
    return std::max<std::int64_t>(0, storage.bytesAvailable());
}

} // namespace kelvara
