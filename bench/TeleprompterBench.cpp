// One frame of the teleprompter's scrolling display, for a 100,000-word script beside the same
// frames of a 2,000-word script (the reference). The long script is the short one's 1,000-word
// unit repeated, and its frames are taken 50 units in, so both paint the same rows at the same
// places: the check is that every frame's pixels are the same. A ratio near 1 says a frame costs
// nothing that grows with the script's length; the median is also given against the 2 ms budget.
//
//   bench_teleprompter [frames]

#include "BenchSupport.h"
#include "ProcessorTime.h"

#include "teleprompter/TeleprompterState.h"
#include "ui/teleprompter/ScriptColumn.h"
#include "ui/teleprompter/TeleprompterView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace kelvara;

namespace {

// 1,000 words in paragraphs of 50, a cue after every second paragraph.
QString unitOfScript()
{
    static const char* words[] = {"we", "read", "this", "line", "aloud", "then", "breathe", "and", "the",
                                  "next", "one", "waits", "for", "its", "turn", "slowly"};
    QStringList paragraphs;
    int n = 0;
    for (int p = 0; p < 20; ++p) {
        QStringList paragraph;
        for (int w = 0; w < 50; ++w)
            paragraph << QString::fromLatin1(words[n++ % 16]);
        paragraphs << paragraph.join(QLatin1Char(' ')) + QLatin1Char('.');
        if (p % 2 == 1)
            paragraphs << QStringLiteral("[PAUSE]");
    }
    return paragraphs.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n");
}

struct Run {
    std::vector<double> seconds;
    std::vector<QImage> frames;
};

// `frames` frames from `offset` on, a 60th of a second of scrolling apart.
Run scroll(TeleprompterState& state, double offset, int frames)
{
    ScrollingDisplay display(state);
    display.resize(320, 330);
    QImage image(display.size(), QImage::Format_ARGB32_Premultiplied);
    const double step = std::max(1.0, state.pointsPerSecond() / TeleprompterState::kTicksPerSecond);
    Run run;
    // The first frame lays out the rows down to the offset; the scrolling frames follow it.
    state.scrollOffset = offset - step;
    {
        QPainter painter(&image);
        display.paintFrame(painter);
    }
    for (int i = 0; i < frames; ++i) {
        const double start = bench::threadSeconds();
        // What a tick reads, then the frame.
        (void)state.pointsPerSecond();
        (void)state.progress();
        state.scrollOffset = offset + i * step;
        image.fill(Qt::transparent);
        QPainter painter(&image);
        display.paintFrame(painter);
        painter.end();
        run.seconds.push_back(bench::threadSeconds() - start);
        if (i % 10 == 0)
            run.frames.push_back(image.copy());
    }
    return run;
}

// Median seconds of what one scroll tick reads, after the same text was set again from another
// buffer (as an editor writing back its unchanged text does).
double tickSeconds(TeleprompterState& state, int ticks)
{
    state.scriptText = QString(state.scriptText().constData(), state.scriptText().size());
    (void)state.pointsPerSecond();
    std::vector<double> seconds;
    for (int i = 0; i < ticks; ++i) {
        const double start = bench::threadSeconds();
        (void)state.pointsPerSecond();
        (void)state.progress();
        seconds.push_back(bench::threadSeconds() - start);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
    fmt::print("load average: {}\n", bench::loadAverage().toStdString());

    const QString unit = unitOfScript();
    TeleprompterState shortState;
    shortState.scriptText = unit + unit;
    TeleprompterState longState;
    QString longText;
    for (int i = 0; i < 100; ++i)
        longText += unit;
    longState.scriptText = longText;

    // Where the second unit begins in the column; the long script's frames start 50 units in.
    ScriptColumn column;
    column.setSegments(parseSegments(unit));
    column.setFontSize(18);
    column.setWidth(320 - 2 * 14);
    const double unitHeight = column.totalHeight();
    const double within = unitHeight * 0.3;

    // The same words per character, so both scroll by the same step at the same speed.
    const Run reference = scroll(shortState, within, frames);
    const Run ours = scroll(longState, 50 * unitHeight + within, frames);

    std::size_t same = 0;
    for (std::size_t i = 0; i < std::min(ours.frames.size(), reference.frames.size()); ++i)
        same += ours.frames[i] == reference.frames[i] ? 1 : 0;
    const double oursMedian = percentile(ours.seconds, 0.5);
    const double referenceMedian = percentile(reference.seconds, 0.5);
    fmt::print("words: {} against {}; frames: {}\n", longState.wordCount(), shortState.wordCount(), frames);
    fmt::print("frame, 100,000 words: median {:.3f} ms, p99 {:.3f} ms (budget: median 2 ms)\n", oursMedian * 1e3,
               percentile(ours.seconds, 0.99) * 1e3);
    fmt::print("frame,   2,000 words: median {:.3f} ms, p99 {:.3f} ms\n", referenceMedian * 1e3,
               percentile(reference.seconds, 0.99) * 1e3);
    fmt::print("ratio (long / short): {:.2f}\n", referenceMedian > 0 ? oursMedian / referenceMedian : 0.0);
    fmt::print("check: {} of {} sampled frames have the same pixels\n", same, reference.frames.size());
    const double longTick = tickSeconds(longState, frames);
    const double shortTick = tickSeconds(shortState, frames);
    fmt::print("tick after the same script was set again: 100,000 words {:.2f} us, 2,000 words {:.2f} us, ratio {:.2f}; "
               "check: {:.4f} and {:.4f} points a second (the same reading speed)\n",
               longTick * 1e6, shortTick * 1e6, shortTick > 0 ? longTick / shortTick : 0.0, longState.pointsPerSecond(),
               shortState.pointsPerSecond());
    return same == reference.frames.size() ? 0 : 1;
}
