#pragma once

// What every benchmark prints beside its figures.

#include <QFile>
#include <QString>

namespace kelvara::bench {

// The machine's load average over 1, 5 and 15 minutes: figures taken on a busy machine say so.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

} // namespace kelvara::bench
