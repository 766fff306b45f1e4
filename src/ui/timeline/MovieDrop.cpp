#include "ui/timeline/MovieDrop.h"

#include <QCoreApplication>

#include <cmath>

namespace kelvara::timeline {

std::optional<QString> movieRefusal(const Result<MovieInfo>& probe)
{
    if (!probe)
        return QCoreApplication::translate("Timeline", "it is not a movie Kelvara can read (%1)").arg(probe.error().message);
    const QString format = probe->formatName;
    if (format == QLatin1String("gif") || format.startsWith(QLatin1String("image2")) || format.endsWith(QLatin1String("_pipe")))
        return QCoreApplication::translate("Timeline", "it is an image, not a movie");
    if (!probe->firstVideoTrack())
        return QCoreApplication::translate("Timeline", "it has no video");
    const auto duration = probe->duration;
    if (!duration || !std::isfinite(*duration) || *duration <= 0)
        return QCoreApplication::translate("Timeline", "it has no readable duration");
    return std::nullopt;
}

} // namespace kelvara::timeline
