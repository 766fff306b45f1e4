#include "platform/media/StillImage.h"

#include <QFileInfo>
#include <QImageReader>

namespace kelvara {

namespace {

// Points the reader at a regular file (a FIFO or a device would block or never end) and reads the
// picture's size from its header.
Result<QSize> openAndSize(QImageReader& reader, const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return Error(info.exists() ? ErrorKind::unsupported : ErrorKind::notFound,
                     QStringLiteral("“%1” is not a picture file.").arg(info.fileName()));
    reader.setFileName(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return Error(ErrorKind::unreadable, QStringLiteral("The picture “%1” cannot be read.").arg(info.fileName()));
    if (qint64(size.width()) * size.height() > maximumStillImagePixels)
        return Error(ErrorKind::tooLarge, QStringLiteral("The picture “%1” is too large: %2 × %3 pixels, at most %4 million are read.")
                                              .arg(info.fileName(), QString::number(size.width()), QString::number(size.height()),
                                                   QString::number(maximumStillImagePixels / 1'000'000)));
    return size;
}

} // namespace

Result<QSize> stillImageSize(const QString& path)
{
    QImageReader reader;
    return openAndSize(reader, path);
}

Result<QImage> readStillImage(const QString& path, int maximumSide)
{
    QImageReader reader;
    const auto stored = openAndSize(reader, path);
    if (!stored)
        return stored.error();
    if (stored->width() > maximumSide || stored->height() > maximumSide)
        reader.setScaledSize(stored->scaled(maximumSide, maximumSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return Error(ErrorKind::unreadable, QStringLiteral("The picture “%1” cannot be read.").arg(QFileInfo(path).fileName()));
    return image;
}

} // namespace kelvara
