#include "platform/system/OwnFiles.h"

#include "core/FileDescriptor.h"
#include "core/SystemError.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

Error openError(const QString& path, int code)
{
    if (code == ELOOP)
        return Error(ErrorKind::unsupported, QStringLiteral("%1 is a symbolic link, which is never followed").arg(path));
    return systemError(code, QStringLiteral("%1 cannot be opened").arg(path));
}

} // namespace

Result<QByteArray> readOwnFile(const QString& path, std::int64_t maxBytes)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    // Judged before opening: opening a device can have effects of its own.
    if (::lstat(encoded.constData(), &info) != 0)
        return openError(path, errno);
    if (S_ISLNK(info.st_mode))
        return openError(path, ELOOP);
    if (!S_ISREG(info.st_mode))
        return Error(ErrorKind::unsupported, QStringLiteral("%1 is not a regular file").arg(path));
    // Something swapped in meanwhile is caught by O_NOFOLLOW and fstat; non-blocking, so a FIFO
    // put there never waits for a writer.
    FileDescriptor fd(::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        return openError(path, errno);
    if (::fstat(fd.get(), &info) != 0)
        return systemError(errno, QStringLiteral("%1 cannot be inspected").arg(path));
    if (!S_ISREG(info.st_mode))
        return Error(ErrorKind::unsupported, QStringLiteral("%1 is not a regular file").arg(path));
    const auto tooLarge = [&] {
        return Error(ErrorKind::tooLarge, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes));
    };
    if (info.st_size > maxBytes)
        return tooLarge();

    QByteArray bytes;
    try {
        // One byte more than the size shows a file that grew after fstat.
        bytes.resize(static_cast<qsizetype>(info.st_size) + 1);
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::outOfMemory, QStringLiteral("%1 does not fit in memory").arg(path));
    }
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > maxBytes)
                return tooLarge();
            try {
                bytes.resize(std::min<qsizetype>(bytes.size() * 2, static_cast<qsizetype>(maxBytes) + 1));
            } catch (const std::bad_alloc&) {
                return Error(ErrorKind::outOfMemory, QStringLiteral("%1 does not fit in memory").arg(path));
            }
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno, QStringLiteral("%1 cannot be read").arg(path));
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes)
        return tooLarge();
    bytes.truncate(got);
    return bytes;
}

LinkTarget ownLinkTarget(const QString& path)
{
    // As many links as the kernel follows in one path.
    constexpr int kMaxLinks = 40;
    const auto refused = [&path](const QString& why, bool dangling = false) {
        return LinkTarget{path, QStringLiteral("%1 is a symbolic link %2").arg(path, why), dangling};
    };
    QString current = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(QFile::encodeName(current).constData(), &info) != 0) {
            if (hop == 0)
                return {path, {}, false};
            if (errno != ENOENT)
                return refused(QStringLiteral("to %1, which cannot be inspected").arg(current));
            // Nothing at the end yet: it is made there when the folder is the user's own.
            struct stat folder {};
            const QString parent = QFileInfo(current).absolutePath();
            if (::stat(QFile::encodeName(parent).constData(), &folder) == 0 && S_ISDIR(folder.st_mode)
                && folder.st_uid == ::geteuid())
                return {current, {}, false};
            return refused(QStringLiteral("that leads nowhere (to %1)").arg(current), true);
        }
        if (info.st_uid != ::geteuid()) {
            if (hop == 0)
                return S_ISLNK(info.st_mode) ? refused(QStringLiteral("of another user's, which is not followed"))
                                             : LinkTarget{path, {}, false};
            return refused(S_ISLNK(info.st_mode) ? QStringLiteral("through another user's link %1, which is not followed").arg(current)
                                                 : QStringLiteral("to another user's file %1, which is not followed").arg(current));
        }
        if (S_ISREG(info.st_mode))
            return {current, {}, false};
        if (!S_ISLNK(info.st_mode)) {
            if (hop == 0)
                return {path, {}, false};
            return refused(S_ISDIR(info.st_mode) ? QStringLiteral("to a folder (%1)").arg(current)
                                                 : QStringLiteral("to something other than a file (%1)").arg(current));
        }
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlink(QFile::encodeName(current).constData(), target.data(), std::size_t(target.size()));
        if (n <= 0 || n >= target.size())
            return refused(QStringLiteral("whose target cannot be read"));
        target.truncate(n);
        const QString next = QFile::decodeName(target);
        current = next.startsWith(u'/') ? next : QFileInfo(current).path() + u'/' + next;
    }
    return refused(QStringLiteral("in a chain of more than %1 links").arg(kMaxLinks));
}

} // namespace kelvara
