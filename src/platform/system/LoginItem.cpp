#include "platform/system/LoginItem.h"

#include "core/SystemError.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/DesktopEntry.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

// The installed desktop entry as an autostart entry: the same program and icon, started without
// a file, and no claim on file types.
QByteArray autostartEntry()
{
    QByteArray entry;
    for (QByteArray line : QByteArray(kDesktopEntry).split('\n')) {
        if (line.startsWith("MimeType="))
            continue;
        if (line.startsWith("Exec=")) {
            QList<QByteArray> words = line.split(' ');
            words.removeIf([](const QByteArray& word) { return word.size() == 2 && word.startsWith('%'); });
            line = words.join(' ');
        }
        if (!line.isEmpty())
            entry += line + '\n';
    }
    return entry + "X-GNOME-Autostart-enabled=true\n";
}

} // namespace

QString loginItemPath()
{
    // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/kelvara.desktop");
}

bool loginItemExists()
{
    struct stat info {};
    return ::lstat(QFile::encodeName(loginItemPath()).constData(), &info) == 0;
}

Status setLoginItemEnabled(bool enabled)
{
    const QString path = loginItemPath();
    if (!enabled) {
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            return systemError(errno, QStringLiteral("Could not remove %1").arg(path));
        return ok();
    }
    return writeFileAtomically(path, autostartEntry());
}

} // namespace kelvara
