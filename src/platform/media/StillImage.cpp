#include "platform/media/StillImage.h"

#include "core/FileDescriptor.h"
#include "core/SystemError.h"
#include "platform/media/HeifImage.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelvara {

namespace {

// A FIFO or a device would block or never end.
Status checkRegularFile(const QFileInfo& info)
{
    if (!info.isFile())
        return Error(info.exists() ? ErrorKind::unsupported : ErrorKind::notFound,
                     QStringLiteral("“%1” is not a picture file.").arg(info.fileName()));
    return {};
}

// The file opened for libheif when its content is HEIF; an invalid descriptor for any other picture.
Result<FileDescriptor> openIfHeif(const QFileInfo& info)
{
    FileDescriptor fd(::open(QFile::encodeName(info.absoluteFilePath()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return systemError(errno, info.fileName());
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return Error(ErrorKind::unsupported, QStringLiteral("“%1” is not a picture file.").arg(info.fileName()));
    QByteArray head(256, Qt::Uninitialized);
    ssize_t got = -1;
    do
        got = ::pread(fd.get(), head.data(), std::size_t(head.size()), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return systemError(errno, info.fileName());
    head.truncate(got);
    if (!media::hasHeifBrand(head))
        return FileDescriptor();
    return fd;
}

// Points the reader at a regular file and reads the picture's size from its header.
Result<QSize> openAndSize(QImageReader& reader, const QString& path)
{
    const QFileInfo info(path);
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
    const QFileInfo info(path);
    if (Status regular = checkRegularFile(info); !regular)
        return regular.error();
    auto heif = openIfHeif(info);
    if (!heif)
        return heif.error();
    if (heif->valid())
        return media::heifImageSize(heif->get(), info.fileName());
    QImageReader reader;
    return openAndSize(reader, path);
}

Result<QImage> readStillImage(const QString& path, int maximumSide)
{
    const QFileInfo info(path);
    if (Status regular = checkRegularFile(info); !regular)
        return regular.error();
    auto heif = openIfHeif(info);
    if (!heif)
        return heif.error();
    if (heif->valid()) {
        auto image = media::readHeifImage(heif->get(), info.fileName());
        if (!image)
            return image.error();
        if (image->width() > maximumSide || image->height() > maximumSide)
            return image->scaled(image->size().scaled(maximumSide, maximumSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)),
                                 Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return image;
    }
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

const QStringList& stillImageExtensions()
{
    static const QStringList extensions = [] {
        QStringList result{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
        const auto formats = QImageReader::supportedImageFormats();
        for (const char* optional : {"webp", "tif", "tiff"})
            if (formats.contains(optional))
                result.append(QString::fromLatin1(optional));
        result << QStringLiteral("heic") << QStringLiteral("heif");
        return result;
    }();
    return extensions;
}

} // namespace kelvara
