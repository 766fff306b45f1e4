#include "platform/system/AtomicFile.h"

#include "core/SystemError.h"
#include "platform/system/PartialFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

mode_t modeOf(QFileDevice::Permissions permissions)
{
    struct Bit {
        QFileDevice::Permission permission;
        mode_t mode;
    };
    static constexpr Bit bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH},
    };
    mode_t mode = 0;
    for (const Bit& bit : bits)
        if (permissions.testFlag(bit.permission))
            mode |= bit.mode;
    return mode;
}

} // namespace

Status writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                           Durability durability)
{
    const QFileInfo info(path);
    errno = 0;
    if (!QDir().mkpath(info.absolutePath()))
        return systemError(errno, QStringLiteral("Could not create the folder %1").arg(info.absolutePath()));

    const auto failed = [&path](const Error& reason) {
        return Error(reason.kind, QStringLiteral("Could not write %1: %2").arg(path, reason.message));
    };
    auto partial = PartialFile::create(path, S_IRUSR | S_IWUSR);
    if (!partial)
        return failed(partial.error());
    const int fd = partial->descriptor();
    if (::fchmod(fd, modeOf(permissions)) != 0)
        return failed(systemError(errno));
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(systemError(n < 0 ? errno : EIO));
        written += n;
    }
    if (Status committed = partial->commit(durability); !committed)
        return failed(committed.error());
    return ok();
}

} // namespace kelvara
