#pragma once

// What every benchmark prints beside its figures.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kelvara::bench {

// The machine's load average over 1, 5 and 15 minutes: figures taken on a busy machine say so.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// What ffprobe finds in a movie's first video track: the check that two runs did the same work.
struct VideoProbe {
    qint64 frames = 0;
    double duration = 0;
    int width = 0;
    int height = 0;
};

inline VideoProbe probeVideo(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                                        QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=width,height,nb_read_packets:format=duration"), QStringLiteral("-of"),
                                        QStringLiteral("default=nw=1"), path});
    p.waitForFinished(-1);
    VideoProbe probe;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QStringLiteral("nb_read_packets=")))
            probe.frames = value.toLongLong();
        else if (line.startsWith(QStringLiteral("duration=")))
            probe.duration = value.toDouble();
        else if (line.startsWith(QStringLiteral("width=")))
            probe.width = value.toInt();
        else if (line.startsWith(QStringLiteral("height=")))
            probe.height = value.toInt();
    }
    return probe;
}

} // namespace kelvara::bench
