#include "platform/system/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace kelvara {

Status writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return Error(QStringLiteral("Could not create the folder %1.").arg(info.absolutePath()));

    QSaveFile file(path);
    // Unbuffered: a buffered write reports success and a failing flush inside commit() goes
    // unnoticed, which would put a truncated file in place of the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Error(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    file.setPermissions(permissions);
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return Error(QStringLiteral("Could not write %1: %2").arg(path, reason));
        }
        written += n;
    }
    if (!file.commit())
        return Error(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    return ok();
}

} // namespace kelvara
