// Cuts teleprompter scripts of 1 MB (the largest an import takes) and 8 MB into segments, beside
// one regular-expression scan that finds the same markers and cuts the same segments (the
// reference). The check: both give the same segments. The reference's work is linear, so a ratio
// that stays put from 1 MB to 8 MB says ours is too (a search per marker kind from each marker on,
// as before, grows with the square of the size).
//
//   bench_script_segments [rounds]

#include "BenchSupport.h"
#include "ProcessorTime.h"

#include "teleprompter/Script.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace kelvara;

namespace {

std::vector<ScriptSegment> segmentsByExpression(const QString& text)
{
    static const QRegularExpression markers(QStringLiteral("\\[(PAUSE|CUT|B-ROLL|SLOW|EMPHASIS)\\]"),
                                            QRegularExpression::CaseInsensitiveOption);
    std::vector<ScriptSegment> segments;
    qsizetype from = 0;
    for (auto it = markers.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        if (match.capturedStart() > from)
            segments.push_back(ScriptSegment::text(text.mid(from, match.capturedStart() - from)));
        segments.push_back(ScriptSegment::cue(*fromRaw<CueMarker>(match.captured(0).toUpper())));
        from = match.capturedEnd();
    }
    if (from < text.size())
        segments.push_back(ScriptSegment::text(text.mid(from)));
    return segments;
}

QString repeated(const QString& unit, qsizetype bytes)
{
    QString text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes)
        text += unit;
    return text;
}

// Median processor seconds of `rounds` runs.
double medianSeconds(int rounds, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const double start = bench::processorSeconds(RUSAGE_SELF);
        work();
        times.push_back(bench::processorSeconds(RUSAGE_SELF) - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    fmt::print("load average: {}\n", bench::loadAverage().toStdString());
    const QString prose = QStringLiteral("We read this line aloud [1], then breathe; the next line waits for it ")
                              .leftJustified(81, QLatin1Char('.'));
    struct Script {
        const char* name;
        QString unit;
    };
    const Script scripts[] = {
        {"prose, a pause every 88 characters", prose + QStringLiteral("[PAUSE]")},
        {"cue-dense, two kinds of marker", QStringLiteral("[PAUSE] go [slow]")},
        {"cue-dense, every kind of marker", QStringLiteral("[PAUSE]go[cut][b-roll][Slow][EMPHASIS]")},
    };
    bool allSame = true;
    for (const Script& script : scripts) {
        for (int i = 0; i < 2; ++i) {
            const qsizetype bytes = i == 0 ? 1024 * 1024 : 8 * 1024 * 1024;
            const QString text = repeated(script.unit, bytes);
            const auto mine = parseSegments(text);
            const auto reference = segmentsByExpression(text);
            const bool same = mine == reference;
            allSame = allSame && same;
            const double ours = medianSeconds(rounds, [&] { (void)parseSegments(text); });
            const double theirs = medianSeconds(rounds, [&] { (void)segmentsByExpression(text); });
            fmt::print("{:<36} {:>5} KB: parseSegments {:8.2f} ms, expression scan {:8.2f} ms, ratio {:5.2f}; check: {} segments, {}\n",
                       script.name, bytes / 1024, ours * 1e3, theirs * 1e3, theirs > 0 ? ours / theirs : 0.0,
                       mine.size(), same ? "the same as the reference's" : "DIFFERENT from the reference's");
        }
    }
    return allSame ? 0 : 1;
}
