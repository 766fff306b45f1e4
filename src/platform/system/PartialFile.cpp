#include "platform/system/PartialFile.h"

#include "core/SystemError.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

constexpr std::string_view kMarker = ".kelvara.partial-";
constexpr std::size_t kRandomDigits = 16;

bool isPartialName(std::string_view name)
{
    if (name.size() < 2 + kMarker.size() + kRandomDigits || name.front() != '.')
        return false;
    const std::string_view digits = name.substr(name.size() - kRandomDigits);
    for (const char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return name.substr(name.size() - kRandomDigits - kMarker.size(), kMarker.size()) == kMarker;
}

// ".<target name>.kelvara.partial-<random>", the target name shortened to fit a file name.
QByteArray partialNameFor(QString targetName)
{
    const QByteArray tail = QByteArray(kMarker.data(), qsizetype(kMarker.size()))
                            + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                                  .rightJustified(qsizetype(kRandomDigits), '0');
    QByteArray encoded = QFile::encodeName(targetName);
    while (1 + encoded.size() + tail.size() > NAME_MAX && !targetName.isEmpty()) {
        targetName.chop(targetName.size() >= 2 && targetName.back().isLowSurrogate() ? 2 : 1);
        encoded = QFile::encodeName(targetName);
    }
    return '.' + encoded + tail;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void lockExclusively(int fd)
{
    // A file system without locks leaves the file unlocked; the cleaner cannot lock it either.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

int removeStaleAt(int folderFd)
{
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
        return 0;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return 0;
    }
    ::rewinddir(dir);
    int removed = 0;
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (!isPartialName(name))
            continue;
        struct stat named {};
        if (::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) || named.st_uid != me)
            continue;
        const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat opened {};
        // Taking the lock proves its writer is gone; the name must still be the file we locked.
        if (::fstat(fd, &opened) == 0 && sameFile(named, opened) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, opened)
            && ::unlinkat(folderFd, name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

} // namespace

bool isPartialFileName(const QString& fileName)
{
    const QByteArray encoded = QFile::encodeName(fileName);
    return isPartialName(std::string_view(encoded.constData(), size_t(encoded.size())));
}

int removeStalePartialFiles(const QString& folder)
{
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return 0;
    const int removed = removeStaleAt(folderFd);
    ::close(folderFd);
    return removed;
}

Result<PartialFile> PartialFile::create(const QString& targetPath, mode_t mode)
{
    const QFileInfo target(targetPath);
    if (target.fileName().isEmpty())
        return Error(ErrorKind::invalidArgument, QStringLiteral("“%1” is not a file name.").arg(targetPath));
    const QString folder = target.absolutePath();
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return systemError(errno);
    removeStaleAt(folderFd);

    Result<PartialFile> made = Error(ErrorKind::alreadyExists, QStringLiteral("No free temporary name was found."));
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = partialNameFor(target.fileName());
        const int fd = ::openat(folderFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            made = systemError(errno);
            break;
        }
        lockExclusively(fd);
        // A cleaner may have taken the file in the moment before it was locked: then try again.
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) != 0 || ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
            || !sameFile(opened, named)) {
            ::close(fd);
            continue;
        }
        made = PartialFile(folder + u'/' + QFile::decodeName(name), target.absoluteFilePath(), fd);
        break;
    }
    ::close(folderFd);
    return made;
}

PartialFile::PartialFile(QString path, QString target, int fd)
    : m_path(std::move(path)), m_target(std::move(target)), m_fd(fd)
{
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_target(std::move(other.m_target)), m_fd(std::exchange(other.m_fd, -1))
{
}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_path = std::move(other.m_path);
        m_target = std::move(other.m_target);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

PartialFile::~PartialFile()
{
    discard();
}

void PartialFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void PartialFile::discard()
{
    // Removed while still locked, so no cleaner can meet it half-gone.
    if (m_fd >= 0)
        ::unlink(QFile::encodeName(m_path).constData());
    close();
}

Status PartialFile::commit(Durability durability)
{
    if (m_fd < 0)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The file is already closed."));
    // Reach the disk before the name points at the new file.
    if (durability == Durability::onDisk && ::fsync(m_fd) != 0) {
        const int error = errno;
        discard();
        return systemError(error);
    }
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(m_target).constData()) != 0) {
        const int error = errno;
        discard();
        return systemError(error);
    }
    close();
    if (durability == Durability::cache)
        return ok();
    const int folderFd = ::open(QFile::encodeName(QFileInfo(m_target).absolutePath()).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return ok();
}

} // namespace kelvara
