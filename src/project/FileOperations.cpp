#include "project/FileOperations.h"

#include "core/FileDescriptor.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool readFully(int fd, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Copies source to a new file at target, verifies the copy and, when asked, removes the source.
Status copyAndVerify(const QByteArray& source, const QByteArray& target, bool removeSource)
{
    FileDescriptor in(::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return Error(QStringLiteral("Cannot open %1: %2").arg(QFile::decodeName(source), systemError(errno)));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Error(QStringLiteral("%1 is not a regular file").arg(QFile::decodeName(source)));

    FileDescriptor out(::open(target.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              info.st_mode & 0777));
    if (!out.valid())
        return Error(QStringLiteral("Cannot create %1: %2").arg(QFile::decodeName(target), systemError(errno)));

    auto fail = [&](const QString& message) -> Status {
        out.reset();
        ::unlink(target.constData()); // ours: created exclusively above
        return Error(message);
    };

    std::array<char, 1 << 16> buffer{};
    for (;;) {
        std::size_t got = 0;
        if (!readFully(in.get(), buffer.data(), buffer.size(), got))
            return fail(QStringLiteral("Cannot read %1: %2").arg(QFile::decodeName(source), systemError(errno)));
        if (got == 0)
            break;
        if (!writeFully(out.get(), buffer.data(), got))
            return fail(QStringLiteral("Cannot write %1: %2").arg(QFile::decodeName(target), systemError(errno)));
    }
    if (::fsync(out.get()) != 0)
        return fail(QStringLiteral("Cannot write %1: %2").arg(QFile::decodeName(target), systemError(errno)));

    // Verify: both files read back identical before the only other copy is removed.
    if (::lseek(in.get(), 0, SEEK_SET) != 0 || ::lseek(out.get(), 0, SEEK_SET) != 0)
        return fail(QStringLiteral("Cannot verify the copy of %1").arg(QFile::decodeName(source)));
    std::array<char, 1 << 16> check{};
    for (;;) {
        std::size_t a = 0;
        std::size_t b = 0;
        if (!readFully(in.get(), buffer.data(), buffer.size(), a) || !readFully(out.get(), check.data(), check.size(), b)
            || a != b || std::memcmp(buffer.data(), check.data(), a) != 0)
            return fail(QStringLiteral("The copy of %1 differs from the original").arg(QFile::decodeName(source)));
        if (a == 0)
            break;
    }
    if (out.release() != 0) {
        ::unlink(target.constData());
        return Error(QStringLiteral("Cannot write %1: %2").arg(QFile::decodeName(target), systemError(errno)));
    }
    if (removeSource && ::unlink(source.constData()) != 0) {
        // Two copies are better than none: keep the source and give up the new one.
        const int code = errno;
        ::unlink(target.constData());
        return Error(QStringLiteral("Cannot remove %1: %2").arg(QFile::decodeName(source), systemError(code)));
    }
    return ok();
}

} // namespace

Status moveFileWithoutReplacing(const QString& source, const QString& target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);

    struct stat info {};
    if (::lstat(from.constData(), &info) != 0)
        return Error(QStringLiteral("Cannot move %1: %2").arg(source, systemError(errno)));
    if (!S_ISREG(info.st_mode))
        return Error(QStringLiteral("%1 is not a regular file").arg(source));

    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return ok();
    int code = errno;
    if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        // The file system has no no-replace rename: a hard link fails on an existing target too.
        if (::link(from.constData(), to.constData()) == 0) {
            if (::unlink(from.constData()) != 0) {
                const int unlinkCode = errno;
                ::unlink(to.constData());
                return Error(QStringLiteral("Cannot move %1: %2").arg(source, systemError(unlinkCode)));
            }
            return ok();
        }
        code = errno;
        if (code == EPERM || code == ENOTSUP || code == EOPNOTSUPP)
            code = EXDEV; // no hard links here: copy instead
    }
    if (code == EXDEV)
        return copyAndVerify(from, to, true);
    return Error(QStringLiteral("Cannot move %1 to %2: %3").arg(source, target, systemError(code)));
}

namespace {

ErrorKind renameErrorKind(int code)
{
    switch (code) {
    case EEXIST:
    case ENOTEMPTY:
        return ErrorKind::alreadyExists;
    case ENOENT:
        return ErrorKind::notFound;
    case EACCES:
    case EPERM:
        return ErrorKind::permissionDenied;
    default:
        return ErrorKind::ioFailed;
    }
}

} // namespace

Status renameFolderWithoutReplacing(const QString& source, const QString& target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    struct stat info {};
    if (::lstat(from.constData(), &info) != 0)
        return Error(renameErrorKind(errno), QStringLiteral("Cannot rename %1").arg(source) + QStringLiteral(": ") + systemError(errno));
    if (!S_ISDIR(info.st_mode))
        return Error(ErrorKind::unreadable, QStringLiteral("%1 is not a folder").arg(source));
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return ok();
    int code = errno;
    if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        // No no-replace rename here: claim the name with a new empty folder, which rename(2) may
        // replace; anything put into it meanwhile makes the rename fail instead of being lost.
        if (::mkdir(to.constData(), 0700) != 0)
            return Error(renameErrorKind(errno), QStringLiteral("Cannot rename %1 to %2").arg(source, target) + QStringLiteral(": ") + systemError(errno));
        if (::rename(from.constData(), to.constData()) == 0)
            return ok();
        code = errno;
        ::rmdir(to.constData());
    }
    return Error(renameErrorKind(code), QStringLiteral("Cannot rename %1 to %2").arg(source, target) + QStringLiteral(": ") + systemError(code));
}

Status copyFileWithoutReplacing(const QString& source, const QString& target)
{
    return copyAndVerify(QFile::encodeName(source), QFile::encodeName(target), false);
}

Status createDirectoryExclusively(const QString& path, bool* alreadyExists)
{
    if (alreadyExists)
        *alreadyExists = false;
    if (::mkdir(QFile::encodeName(path).constData(), 0755) == 0)
        return ok();
    if (alreadyExists)
        *alreadyExists = (errno == EEXIST);
    return Error(QStringLiteral("Cannot create %1: %2").arg(path, systemError(errno)));
}

} // namespace kelvara
