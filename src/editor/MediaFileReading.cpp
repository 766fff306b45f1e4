#include "editor/MediaFileReading.h"

#include "platform/media/StillImage.h"

#include <QFile>

#include <sys/stat.h>

namespace kelvara {

bool isRegularFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<QImage> readImageFile(const QString& path, int maximumSide)
{
    auto image = readStillImage(path, maximumSide);
    if (!image)
        return std::nullopt;
    return std::move(*image);
}

} // namespace kelvara
