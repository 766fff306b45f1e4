#pragma once

// What a sound server's listeners heard of a steady tone while a player played it: the stream its
// default sink plays, recorded by `parec` from the sink's monitor, and where the tone broke off.
// A break is silence in the middle of the tone (a buffer that ran dry); the drift is how much
// longer the tone took to play than it lasts in the file. A tone whose pitch rises through the
// movie also says, every 5 ms, which moment of the movie was heard.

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

// A tone that names its moment: its pitch rises steadily through the movie, chirpStartHz at its
// start and chirpHzPerSecond more each second, so the pitch heard says which moment is playing.
inline constexpr double chirpStartHz = 300;
inline constexpr double chirpHzPerSecond = 20;

// ffmpeg's lavfi source of that tone, `seconds` long, at -10 dBFS.
inline QString chirpSource(int seconds)
{
    return QStringLiteral("aevalsrc=exprs=0.3*sin(2*PI*(%1*t+%2*t*t)):s=%3:d=%4")
        .arg(chirpStartHz)
        .arg(chirpHzPerSecond / 2)
        .arg(heardSampleRate)
        .arg(seconds);
}

// What a recording of that tone says every `step` samples (5 ms): the moment of the movie that
// sounded in the 20 ms from there, from the pitch between its first and last rising zero crossing;
// none (NaN) where the window holds part of a break or too little of the tone.
struct HeardMoments {
    static constexpr int step = heardSampleRate / 200;
    static constexpr int window = 4 * step;
    std::vector<std::int16_t> samples;
    std::vector<std::int64_t> quietBefore;   // samples in a break before each sample (prefix count)
    std::vector<double> moments;             // per step
    bool heard = false;

    bool quiet(std::int64_t from, std::int64_t to) const
    {
        from = std::clamp<std::int64_t>(from, 0, std::int64_t(samples.size()));
        to = std::clamp<std::int64_t>(to, from, std::int64_t(samples.size()));
        return quietBefore[std::size_t(to)] > quietBefore[std::size_t(from)];
    }
    bool quietAt(std::int64_t i) const { return quiet(i, i + 1); }
    // A moment that the next or the previous window, 20 ms on, carries on from: a window across a
    // cut from one sound to another has a pitch between the two and is not one.
    bool steady(std::int64_t g) const
    {
        const auto at = [&](std::int64_t k) { return k >= 0 && k < std::int64_t(moments.size()) ? moments[std::size_t(k)] : NAN; };
        const double m = at(g);
        return !std::isnan(m) && (std::abs(at(g + 4) - m - 0.02) < 0.005 || std::abs(m - at(g - 4) - 0.02) < 0.005);
    }
    double moment(std::int64_t g) const { return moments[std::size_t(g)]; }
    // Where window `g`'s moment sounded: its middle.
    static std::int64_t middle(std::int64_t g) { return g * step + window / 2; }
};

inline HeardMoments momentsHeard(std::vector<std::int16_t> samples)
{
    HeardMoments h;
    h.samples = std::move(samples);
    const std::vector<std::int16_t>& s = h.samples;
    h.quietBefore.assign(s.size() + 1, 0);
    if (s.empty())
        return h;
    // The tone's level: what most of the loud part reaches, so that a click does not set it.
    std::vector<int> levels(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        levels[i] = std::abs(int(s[i]));
    const std::size_t at = levels.size() - 1 - levels.size() / 1000;
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(at), levels.end());
    const int peak = levels[at];
    h.heard = peak >= 300;
    const int floor = std::max(peak / 10, 30);
    std::vector<char> quiet(s.size(), 0);
    constexpr std::size_t kBreak = heardSampleRate / 500;
    for (std::size_t i = 0; i < s.size();) {
        if (std::abs(int(s[i])) > floor) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && std::abs(int(s[end])) <= floor)
            ++end;
        if (end - i >= kBreak)
            std::fill(quiet.begin() + std::ptrdiff_t(i), quiet.begin() + std::ptrdiff_t(end), 1);
        i = end;
    }
    for (std::size_t i = 0; i < s.size(); ++i)
        h.quietBefore[i + 1] = h.quietBefore[i] + quiet[i];
    const std::int64_t steps = std::max<std::int64_t>(0, (std::int64_t(s.size()) - HeardMoments::window) / HeardMoments::step + 1);
    h.moments.assign(std::size_t(steps), NAN);
    for (std::int64_t g = 0; g < steps; ++g) {
        const std::int64_t from = g * HeardMoments::step;
        const std::int64_t to = from + HeardMoments::window;
        if (h.quiet(from, to))
            continue;
        double first = -1, last = -1;
        int crossings = 0;
        for (std::int64_t i = from + 1; i < to; ++i) {
            const int a = s[std::size_t(i - 1)];
            const int b = s[std::size_t(i)];
            if (a < 0 && b >= 0) {
                const double x = double(i - 1) + double(a) / double(a - b);
                if (crossings == 0)
                    first = x;
                last = x;
                ++crossings;
            }
        }
        if (crossings < 2)
            continue;
        const double hz = (crossings - 1) * double(heardSampleRate) / (last - first);
        h.moments[std::size_t(g)] = (hz - chirpStartHz) / chirpHzPerSecond;
    }
    return h;
}

// A recording of the monitor as MonitorRecording writes it; empty when it cannot be read.
inline std::vector<std::int16_t> readHeard(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    std::vector<std::int16_t> samples(std::size_t(data.size()) / 2);
    std::memcpy(samples.data(), data.constData(), samples.size() * 2);
    return samples;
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

    HeardTone measure(double toneSeconds) const { return measureTone(readHeard(m_path), toneSeconds); }

private:
    QString m_path;
    QProcess m_process;
};

} // namespace kelvara::bench
