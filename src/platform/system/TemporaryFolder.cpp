#include "platform/system/TemporaryFolder.h"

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

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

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

Result<QString> privateTemporaryDirectory()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return Error(QStringLiteral("No cache folder is available for temporary files."));
    const QString parent = cache + QStringLiteral("/kelvara");
    const QString folder = parent + QStringLiteral("/tmp");
    if (!QDir().mkpath(parent))
        return Error(QStringLiteral("Could not create %1").arg(parent));

    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return Error(QStringLiteral("Could not create %1: %2").arg(folder, errnoText()));
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return Error(QStringLiteral("Could not inspect %1: %2").arg(folder, errnoText()));
    if (!S_ISDIR(st.st_mode))
        return Error(QStringLiteral("%1 is not a folder.").arg(folder));
    if (st.st_uid != geteuid())
        return Error(QStringLiteral("%1 belongs to another user.").arg(folder));
    if ((st.st_mode & 07777) != 0700 && chmod(path.constData(), 0700) != 0)
        return Error(QStringLiteral("Could not make %1 private: %2").arg(folder, errnoText()));
    return folder;
}

Result<QString> createExclusiveTemporaryFile(const QString& name)
{
    if (!isPlainFileName(name))
        return Error(QStringLiteral("\"%1\" is not a file name.").arg(name));
    auto folder = privateTemporaryDirectory();
    if (!folder)
        return folder.error();
    const QString path = *folder + u'/' + name;
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error(QStringLiteral("Could not create %1: %2").arg(path, errnoText()));
    close(fd);
    return path;
}

Result<QString> createUniqueTemporaryFile(const QString& prefix, const QString& suffix)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString random = QUuid::createUuid().toString(QUuid::Id128).left(12);
        auto created = createExclusiveTemporaryFile(prefix + random + suffix);
        if (created || errno != EEXIST)
            return created;
    }
    return Error(QStringLiteral("Could not create a temporary file."));
}

bool removeWithoutFollowing(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    return removeTreeAt(AT_FDCWD, encoded.constData());
}

} // namespace kelvara
