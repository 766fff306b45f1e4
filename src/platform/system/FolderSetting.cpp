#include "platform/system/FolderSetting.h"

#include <QDir>

namespace kelvara {

QString expandHomeTilde(const QString& path)
{
    if (path == QStringLiteral("~"))
        return QDir::homePath();
    if (path.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString resolvedFolderSetting(const QString& setting, const QString& fallback)
{
    const QString path = expandHomeTilde(setting);
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return fallback;
    return path;
}

} // namespace kelvara
