#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace kelvara::test {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes)
{
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_saved);
    rlimit small = m_saved;
    small.rlim_cur = bytes;
    m_inForce = setrlimit(RLIMIT_FSIZE, &small) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_previousHandler);
}

ScopedSmallVolume::ScopedSmallVolume(const QString& path, std::int64_t bytes) : m_path(QFile::encodeName(path))
{
    QDir().mkpath(path);
    const QByteArray options = "size=" + QByteArray::number(qlonglong(bytes)) + ",mode=0700,uid="
                               + QByteArray::number(getuid()) + ",gid=" + QByteArray::number(getgid());
    m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0;
}

ScopedSmallVolume::~ScopedSmallVolume()
{
    if (m_mounted)
        ::umount2(m_path.constData(), MNT_DETACH);
}

bool ScopedSmallVolume::fill()
{
    const QByteArray filler = m_path + "/filler";
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> block(std::size_t(1) << 20, 'x');
    bool full = false;
    for (;;) {
        const ssize_t written = ::write(fd, block.data(), block.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            full = errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

} // namespace kelvara::test
