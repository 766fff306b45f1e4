#include "editor/MediaFileReading.h"

#include <QFile>
#include <QImageReader>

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
    if (!isRegularFile(path))
        return std::nullopt;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid() && (stored.width() > maximumSide || stored.height() > maximumSide))
        reader.setScaledSize(stored.scaled(maximumSide, maximumSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

} // namespace kelvara
