#pragma once

// Counts, from a movie's own frame times, the ticks of a capture rate that the movie holds a
// picture of: the one measure both screen benchmarks give, for our movies and ffmpeg's alike.
// A frame counts for the tick in whose period it was taken, so two frames grabbed back to back
// for ticks that had already passed count once, and a tick with no frame taken in its period
// counts as missing, whatever the grabber's own bookkeeping says.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace kelvara::bench {

// The presentation times of a movie's first video track, read from its packets (no decoding).
inline std::vector<double> frameTimes(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                        QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
                                        QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    p.waitForFinished(-1);
    std::vector<double> times;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double t = line.trimmed().toDouble(&ok);
        if (ok && std::isfinite(t))
            times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times;
}

struct TickCount {
    std::int64_t frames = 0;    // in the movie
    std::int64_t kept = 0;      // distinct ticks with a picture taken in their period
    std::int64_t due = 0;       // ticks from the first frame's to the last frame's, both included
    std::int64_t sameTick = 0;  // frames taken in a tick that already had one
    double percent() const { return due > 0 ? 100.0 * double(kept) / double(due) : 0.0; }
};

// The grid of ticks is placed by the frames themselves: its phase is the typical (median) offset
// of the frames from the first one, less a twentieth of a period for wake-up jitter, so a frame
// counts for its own tick while less than nineteen twentieths of a period late.
inline TickCount countTicks(const std::vector<double>& sortedTimes, double rate)
{
    TickCount count;
    count.frames = std::int64_t(sortedTimes.size());
    if (sortedTimes.empty() || rate <= 0)
        return count;
    const double t0 = sortedTimes.front();
    std::vector<double> offsets;
    offsets.reserve(sortedTimes.size());
    for (const double t : sortedTimes) {
        const double position = (t - t0) * rate;
        offsets.push_back(position - std::round(position));
    }
    std::nth_element(offsets.begin(), offsets.begin() + std::ptrdiff_t(offsets.size() / 2), offsets.end());
    const double phase = offsets[offsets.size() / 2] - 0.05;
    std::set<std::int64_t> ticks;
    for (const double t : sortedTimes) {
        const auto tick = std::int64_t(std::floor((t - t0) * rate - phase));
        if (!ticks.insert(tick).second)
            ++count.sameTick;
    }
    count.kept = std::int64_t(ticks.size());
    count.due = *ticks.rbegin() - *ticks.begin() + 1;
    return count;
}

inline TickCount countMovieTicks(const QString& path, double rate)
{
    return countTicks(frameTimes(path), rate);
}

} // namespace kelvara::bench
