#include "platform/system/TemporaryFolder.h"

#include "core/SystemError.h"

#include <QDir>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

bool removeTreeAt(int parentFd, const char* name)
{
    struct stat st {};
    if (fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(parentFd, name, 0) == 0;
    const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        ok = removeTreeAt(dirfd(dir), entry->d_name) && ok;
    }
    closedir(dir);
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && ok;
}

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/')
        && !name.contains(QChar(0));
}

} // namespace

Result<QString> privateCacheDirectory(const QString& name)
{
    if (!isPlainFileName(name))
        return Error(ErrorKind::invalidArgument, QStringLiteral("\"%1\" is not a folder name.").arg(name));
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return Error(ErrorKind::notFound, QStringLiteral("No cache folder is available."));
    const QString parent = cache + QStringLiteral("/kelvara");
    const QString folder = parent + QLatin1Char('/') + name;
    errno = 0;
    if (!QDir().mkpath(parent))
        return systemError(errno, QStringLiteral("Could not create %1").arg(parent));

    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return systemError(errno, QStringLiteral("Could not create %1").arg(folder));
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return systemError(errno, QStringLiteral("Could not inspect %1").arg(folder));
    if (!S_ISDIR(st.st_mode))
        return Error(ErrorKind::unsupported, QStringLiteral("%1 is not a folder.").arg(folder));
    if (st.st_uid != geteuid())
        return Error(ErrorKind::permissionDenied, QStringLiteral("%1 belongs to another user.").arg(folder));
    if ((st.st_mode & 07777) != 0700 && chmod(path.constData(), 0700) != 0)
        return systemError(errno, QStringLiteral("Could not make %1 private").arg(folder));
    return folder;
}

Result<QString> privateTemporaryDirectory()
{
    return privateCacheDirectory(QStringLiteral("tmp"));
}

Result<QString> createExclusiveTemporaryFile(const QString& name)
{
    if (!isPlainFileName(name))
        return Error(ErrorKind::invalidArgument, QStringLiteral("\"%1\" is not a file name.").arg(name));
    auto folder = privateTemporaryDirectory();
    if (!folder)
        return folder.error();
    const QString path = *folder + u'/' + name;
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError(errno, QStringLiteral("Could not create %1").arg(path));
    close(fd);
    return path;
}

Result<QString> createNumberedTemporaryFile(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    Result<QString> created = createExclusiveTemporaryFile(name);
    for (int number = 2; number <= 1000 && !created && created.error().is(ErrorKind::alreadyExists); ++number)
        created = createExclusiveTemporaryFile(QStringLiteral("%1-%2%3").arg(stem).arg(number).arg(extension));
    return created;
}

Result<QString> createUniqueTemporaryFile(const QString& prefix, const QString& suffix)
{
    // Only a name that is taken is worth another try; every other failure keeps its reason.
    Result<QString> created = Error(ErrorKind::alreadyExists, QString());
    for (int attempt = 0; attempt < 16 && !created && created.error().is(ErrorKind::alreadyExists); ++attempt) {
        const QString random = QUuid::createUuid().toString(QUuid::Id128).left(12);
        created = createExclusiveTemporaryFile(prefix + random + suffix);
    }
    return created;
}

bool removeWithoutFollowing(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    return removeTreeAt(AT_FDCWD, encoded.constData());
}

} // namespace kelvara
