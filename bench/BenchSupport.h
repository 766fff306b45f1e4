#pragma once

// What every benchmark prints beside its figures, and where it keeps its files.

#include "platform/system/TemporaryFolder.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace kelvara::bench {

// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
inline std::int64_t statusKilobytes(const char* field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    std::int64_t value = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0)
            value = std::strtoll(line + length, nullptr, 10);
    std::fclose(status);
    return value;
}

// Starts a fresh peak of this process's resident memory (VmHWM from here on); gives the resident
// memory now.
inline std::int64_t startPeak()
{
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    return statusKilobytes("VmRSS:");
}

// The private temporary folder, never the shared /tmp; none, with the reason printed, when it
// cannot be had.
inline std::optional<QString> temporaryBase()
{
    const Result<QString> base = privateTemporaryDirectory();
    if (!base) {
        fmt::print("no temporary folder: {}\n", base.error().message.toStdString());
        return std::nullopt;
    }
    return *base;
}

// A fresh folder inside the private temporary folder for one run's files, removed with them when
// it goes; none, with the reason printed, when it cannot be made.
inline std::optional<QTemporaryDir> temporaryFolder()
{
    const std::optional<QString> base = temporaryBase();
    if (!base)
        return std::nullopt;
    QTemporaryDir folder(QDir(*base).filePath(QStringLiteral("kelvara-bench-XXXXXX")));
    if (!folder.isValid()) {
        fmt::print("no temporary folder: {}\n", folder.errorString().toStdString());
        return std::nullopt;
    }
    return folder;
}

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

// The option string x264 stores in the stream it writes ("cabac=1 ref=1 ..."), read from the start
// of the file; empty when there is none.
inline QString x264Options(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(4 * 1024 * 1024);
    const qsizetype at = head.indexOf("options: ");
    if (at < 0)
        return {};
    const qsizetype from = at + 9;
    qsizetype end = from;
    while (end < head.size() && head[end] != '\0')
        ++end;
    return QString::fromLatin1(head.mid(from, end - from));
}

// Both encoders' option strings as read from their movies, and the settings in which they differ;
// whether both were found and are the same.
inline bool printOptionStrings(const QString& a, const QString& b, const char* encoder = "x264", const char* reference = "ffmpeg")
{
    fmt::print("Kelvara {} options: {}\n{} {} options:  {}\n", encoder, a.toStdString(), reference, encoder, b.toStdString());
    const QStringList left = a.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList right = b.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList differences;
    for (const QString& option : left)
        if (!right.contains(option))
            differences << option;
    for (const QString& option : right)
        if (!left.contains(option))
            differences << QString::fromUtf8(reference) + QLatin1Char(' ') + option;
    fmt::print("check: {} options {}\n", encoder,
               a.isEmpty() || b.isEmpty() ? std::string("not found")
               : differences.isEmpty()    ? std::string("identical")
                                          : "differ in: " + differences.join(QLatin1Char(' ')).toStdString());
    return !a.isEmpty() && !b.isEmpty() && differences.isEmpty();
}

inline bool printEncoderOptions(const QString& ours, const QString& theirs, const char* encoder = "x264", const char* reference = "ffmpeg")
{
    return printOptionStrings(x264Options(ours), x264Options(theirs), encoder, reference);
}

// ffmpeg's options for a writer's key frames: by the movie's time (x264 told of no group at all,
// as our writer does) when `keyFrameSeconds` is set and no interval is, else every `interval`
// frames. x264 turns `-g 0` into a key frame on every picture, so it is never passed.
inline QStringList keyFrameArguments(int keyFrameInterval, double keyFrameSeconds)
{
    if (keyFrameInterval <= 0 && keyFrameSeconds > 0)
        return {QStringLiteral("-g"), QStringLiteral("1073741824"), QStringLiteral("-force_key_frames"),
                QStringLiteral("expr:gte(t,n_forced*%1)").arg(keyFrameSeconds)};
    if (keyFrameInterval > 0)
        return {QStringLiteral("-g"), QString::number(keyFrameInterval)};
    return {};
}

// Runs the event loop until the condition holds; false when the time ran out first. The loop
// sleeps until an event comes, as the application's own does: processEvents with a time limit
// never waits, and looping on it would bill a busy core to the process measured. A timer wakes it
// to look at conditions that other threads change, every `lookEvery` milliseconds.
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 30'000, int lookEvery = 5)
{
    QDeadlineTimer deadline(milliseconds);
    QTimer look;
    look.start(lookEvery);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace kelvara::bench
