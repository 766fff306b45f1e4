#include "platform/media/MediaErrors.h"

#include <QFileInfo>

#include <algorithm>

namespace kelvara::media {

Error cutOffError(const QString& path, std::optional<double> dataEnd)
{
    const QString name = QFileInfo(path).fileName();
    if (!dataEnd)
        return Error(ErrorKind::cutOff, QStringLiteral("The file “%1” is cut off (an incomplete copy or download) and cannot be read.").arg(name));
    return Error(ErrorKind::cutOff, QStringLiteral("The file “%1” is cut off (an incomplete copy or download): its data ends after %2 s.")
                                        .arg(name, QString::number(std::max(0.0, *dataEnd), 'f', 1)));
}

} // namespace kelvara::media
