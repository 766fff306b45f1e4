#pragma once

// What a sound server's listeners heard of a steady tone while a player played it: the stream its
// default sink plays, recorded by `parec` from the sink's monitor, and where the tone broke off.
// A break is silence in the middle of the tone (a buffer that ran dry); the drift is how much
// longer the tone took to play than it lasts in the file.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvara::bench {

inline constexpr int heardSampleRate = 48000;

struct HeardTone {
    bool heard = false;
    double seconds = 0;        // from the tone's first sound to its last
    double longestGap = 0;     // seconds
    double totalGaps = 0;      // seconds
    int gaps = 0;              // breaks of 2 ms and more
    double drift = 0;          // seconds later than the tone's length in the file
};

// `samples`: mono at `heardSampleRate`. A tone of 100 Hz or more never stays under a tenth of its
// peak for 2 ms, so a run that does is a break.
inline HeardTone measureTone(const std::vector<std::int16_t>& samples, double toneSeconds)
{
    HeardTone tone;
    int peak = 0;
    for (std::int16_t s : samples)
        peak = std::max(peak, std::abs(int(s)));
    if (peak < 300)   // nothing but noise
        return tone;
    const int floor = peak / 10;
    const auto loud = [&](std::size_t i) { return std::abs(int(samples[i])) > floor; };
    std::size_t first = 0;
    while (!loud(first))
        ++first;
    std::size_t last = samples.size() - 1;
    while (!loud(last))
        --last;
    constexpr std::size_t kBreak = heardSampleRate / 500;
    for (std::size_t i = first; i <= last;) {
        if (loud(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end <= last && !loud(end))
            ++end;
        if (end - i >= kBreak) {
            const double length = double(end - i) / heardSampleRate;
            ++tone.gaps;
            tone.totalGaps += length;
            tone.longestGap = std::max(tone.longestGap, length);
        }
        i = end;
    }
    tone.heard = true;
    tone.seconds = double(last - first + 1) / heardSampleRate;
    tone.drift = tone.seconds - toneSeconds;
    return tone;
}

// Records the default sink's monitor into a file while it lives (PULSE_SERVER names the server).
class MonitorRecording {
public:
    explicit MonitorRecording(const QString& path) : m_path(path)
    {
        QFile::remove(path);
        m_process.setStandardOutputFile(path);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("--device=@DEFAULT_MONITOR@"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                         QStringLiteral("--rate=%1").arg(heardSampleRate), QStringLiteral("--channels=1"),
                         QStringLiteral("--latency-msec=20")});
    }
    ~MonitorRecording() { stop(); }

    bool started() { return m_process.state() == QProcess::Running; }
    // Samples recorded so far (a null sink's monitor runs on in silence).
    std::int64_t recorded() const { return QFileInfo(m_path).size() / 2; }

    // Stops recording; the processor seconds the recorder took (so that a side that records in
    // its own process can leave them out of its account).
    double stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return 0;
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        const auto seconds = [](const rusage& u) {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        return seconds(after) - seconds(before);
    }

    HeardTone measure(double toneSeconds) const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray data = file.readAll();
        std::vector<std::int16_t> samples(std::size_t(data.size()) / 2);
        std::memcpy(samples.data(), data.constData(), samples.size() * 2);
        return measureTone(samples, toneSeconds);
    }

private:
    QString m_path;
    QProcess m_process;
};

} // namespace kelvara::bench
