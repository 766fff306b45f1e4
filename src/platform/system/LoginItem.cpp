#include "platform/system/LoginItem.h"

#include "platform/system/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return ok();
        if (!QFile::remove(path))
            return Error(QStringLiteral("Could not remove %1").arg(path));
        return ok();
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return Error(QStringLiteral("Could not create %1").arg(QFileInfo(path).absolutePath()));
    return writeFileAtomically(path, QByteArray(kEntry, sizeof(kEntry) - 1));
}

} // namespace kelvara
