#include "platform/system/WriterLock.h"

#include "core/SystemError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace kelvara {

namespace {

// O_NONBLOCK: a FIFO put in the file's place does not hold up the open.
int openRegularFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

WriterLock::~WriterLock()
{
    release();
}

WriterLock::WriterLock(WriterLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Result<WriterLock> WriterLock::take(const QString& path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return systemError(errno, QStringLiteral("Could not open %1").arg(path));
    while (::flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            return systemError(error, QStringLiteral("Could not lock %1").arg(path));
        }
    }
    return WriterLock(fd);
}

void WriterLock::release()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

bool isBeingWritten(const QString& path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return false;
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool busy = result != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also drops the lock just taken
    return busy;
}

} // namespace kelvara
