#include "project/Project.h"

#include <QFileInfo>

namespace kelvara {

Project Project::forFolder(const QString& folderPath)
{
    QString path = folderPath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QString name = QFileInfo(path).fileName();
    const QString suffix = QLatin1Char('.') + QString::fromLatin1(kProjectExtension);
    if (name.endsWith(suffix))
        name.chop(suffix.size());
    return Project{QUrl::fromLocalFile(path), name};
}

} // namespace kelvara
