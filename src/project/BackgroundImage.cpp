#include "project/BackgroundImage.h"

#include "core/SystemError.h"
#include "platform/media/StillImage.h"
#include "platform/system/AtomicFile.h"
#include "project/MediaPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

Error imageError(ErrorKind kind, const QString& reason)
{
    return Error(kind, QStringLiteral("The image could not be used: %1").arg(reason));
}

// The whole file, read through one descriptor that is checked to be a regular file.
Result<QByteArray> readChosenFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return systemError(errno, path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return systemError(errno, path);
    if (!S_ISREG(info.st_mode))
        return imageError(ErrorKind::unsupported, QStringLiteral("it is not a regular file."));
    if (info.st_size > maximumBackgroundImageBytes)
        return imageError(ErrorKind::tooLarge, QStringLiteral("the file is larger than 256 MB."));
    QByteArray bytes;
    bytes.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemError(errno, path);
        if (n == 0)
            break;
        done += n;
    }
    bytes.resize(done);
    return bytes;
}

bool isInside(const QString& path, const QString& folder)
{
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

} // namespace

Result<QString> keepBackgroundImage(const QString& chosenPath, const QString& projectFolderPath)
{
    if (chosenPath.isEmpty() || !chosenPath.startsWith(QLatin1Char('/')) || chosenPath.contains(QChar(0)))
        return imageError(ErrorKind::invalidArgument, QStringLiteral("the path is not absolute."));
    const Result<QSize> size = stillImageSize(chosenPath);
    if (!size)
        return imageError(size.error().kind, size.error().message);
    if (projectFolderPath.isEmpty())
        return chosenPath;

    const QString folder = canonicalizePath(projectFolderPath);
    const QString real = canonicalizePath(chosenPath);
    if (isInside(real, folder))
        return chosenPath;

    Result<QByteArray> bytes = readChosenFile(chosenPath);
    if (!bytes)
        return imageError(bytes.error().kind, bytes.error().message);

    // The folder is made by us; a link or file put in its place is not written through.
    const QString target = folder + QLatin1Char('/') + QLatin1String(kBackgroundImagesFolder);
    struct stat info {};
    if (::lstat(QFile::encodeName(target).constData(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            return imageError(ErrorKind::alreadyExists,
                              QStringLiteral("\"%1\" in the project folder is not a folder.").arg(kBackgroundImagesFolder));
    } else if (::mkdir(QFile::encodeName(target).constData(), 0755) != 0 && errno != EEXIST) {
        const Error failed = systemError(errno, target);
        return imageError(failed.kind, failed.message);
    }

    const QFileInfo chosen(chosenPath);
    const QString base = chosen.completeBaseName().isEmpty() ? QStringLiteral("Background") : chosen.completeBaseName();
    const QString suffix = chosen.suffix().isEmpty() ? QString() : QLatin1Char('.') + chosen.suffix();
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? base + suffix : QStringLiteral("%1 %2%3").arg(base).arg(n).arg(suffix);
        const QString path = target + QLatin1Char('/') + name;
        struct stat existing {};
        if (::lstat(QFile::encodeName(path).constData(), &existing) == 0) {
            // The same picture chosen again is the copy already kept.
            if (S_ISREG(existing.st_mode) && existing.st_size == bytes->size()) {
                Result<QByteArray> kept = readChosenFile(path);
                if (kept && *kept == *bytes)
                    return path;
            }
            continue;
        }
        if (Status written = writeFileAtomically(path, *bytes); !written)
            return imageError(written.error().kind, written.error().message);
        if (isSensitivePath(path, folder))
            return imageError(ErrorKind::permissionDenied, QStringLiteral("the copy lies outside the project folder."));
        return path;
    }
    return imageError(ErrorKind::alreadyExists, QStringLiteral("too many images of that name are in the project."));
}

} // namespace kelvara
