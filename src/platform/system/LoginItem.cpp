#include "platform/system/LoginItem.h"

#include "core/SystemError.h"
#include "platform/system/AtomicFile.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

namespace kelvara {

namespace {

constexpr char kEntry[] = "[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=Kelvara\n"
                          "Comment=Screen recorder and video editor\n"
                          "Exec=kelvara\n"
                          "Icon=kelvara\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n";

} // namespace

QString loginItemPath()
{
    // GenericConfigLocation honours XDG_CONFIG_HOME and falls back to ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/kelvara.desktop");
}

Status setLoginItemEnabled(bool enabled)
{
    const QString path = loginItemPath();
    if (!enabled) {
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
            return systemError(errno, QStringLiteral("Could not remove %1").arg(path));
        return ok();
    }
    return writeFileAtomically(path, QByteArray(kEntry, sizeof(kEntry) - 1));
}

} // namespace kelvara
