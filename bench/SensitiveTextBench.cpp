// The sensitive-text scan of 5-minute 30 fps screen recordings with e-mail addresses, phone
// numbers and a keyword planted among distractors, on four kinds of page:
//  - "mixed": 1920x1080, text that changes every 3 to 6 seconds, some pages scrolling;
//  - "scroll": 1920x1080, one long page scrolling steadily under a fixed title bar;
//  - "4k": the mixed page at 3840x2160 with text twice the size (a HiDPI screen);
//  - "terminal": the mixed page's text in a dark terminal in DejaVu Sans Mono, 1920x1080;
//  - "table" (run only when named): the drawn pages' contact table, 1280x720, repainted in a
//    browser's jumps of up to 438 rows every 3.4 s.
// For each: the scan's wall time against the movie's length and against a plain decode of the same
// movie in the same run, and its recall: planted findings blurred at all, and the share of (frame,
// readable finding) pairs whose blur covers the text; and its items: the findings over each planted
// text in each stretch of frames it shows in and over all of them, findings shorter than 0.5 s and
// findings over no planted text. The machine's load is printed before and after.
// For the mixed page, the reference as well: the `tesseract` command reading the very pictures the
// scan's engines read (the parts of the frames it chose, turned grey, normalised and enlarged as the
// scan prepares them, written to PGM files first), split among as many long-running processes as
// the scan has threads, each reading its list of files, with the same page segmentation,
// resolution and no dictionaries: its wall and processor time, and how many of the planted
// findings visible in those pictures its text contains, against the scan's blurs in those frames.
// The check that it is the same work: the number of pictures and their pixels, counted on both sides.
// KELVARA_BENCH_PAGES picks pages ("mixed,scroll,4k,terminal" by default); the seed comes from
// KELVARA_BENCH_SEED when set; KELVARA_BENCH_SECONDS shortens the movies; KELVARA_BENCH_WHOLE=1 has
// the scan read every chosen frame whole; KELVARA_BENCH_REFERENCE=0 leaves the command out;
// KELVARA_BENCH_READABLE names a file that gets every (frame, finding) pair left readable;
// KELVARA_BENCH_DUMP names a text whose findings are printed keyframe by keyframe.

#include "BenchSupport.h"
#include "ProcessorTime.h"

#include "privacy/ScreenFixture.h"
#include "privacy/SensitiveTextDetector.h"
#include "privacy/SensitiveTextDriver.h"

#include "platform/media/VideoFrameReader.h"
#include "platform/ocr/TextRecognizer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

using namespace kelvara;
using namespace kelvara::test;

namespace {

bool isFinding(PlantKind kind)
{
    return kind == PlantKind::email || kind == PlantKind::phone || kind == PlantKind::keyword;
}

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}


struct Page {
    QString name;
    int width = 1920;
    int height = 1080;
    bool scrolling = false;
    ScreenLook look = ScreenLook::window;
    QString fontFamily = QStringLiteral("DejaVu Sans");
    bool table = false; // the contact table a browser repaints in jumps
};

// A wheel's notches and a flick down and back up to the top, in jumps of 40 to 438 rows, every
// 3.4 s: the page is back where it began at the end of each round.
std::vector<std::pair<int, double>> tableJumps(int seconds)
{
    const std::pair<int, double> round[] = {{15, -120}, {18, -40}, {21, -100}, {42, -200}, {43, -160},
                                            {44, -80},  {45, -40}, {72, 438},  {73, 200},  {74, 102}};
    constexpr int roundFrames = 102;
    std::vector<std::pair<int, double>> jumps;
    for (int start = 0; start + roundFrames <= seconds * 30; start += roundFrames)
        for (const auto& [frame, rows] : round)
            jumps.emplace_back(start + frame, rows);
    return jumps;
}

// A plain decode of the movie, every frame to BGRA as the scan gets them: the wall seconds.
double plainDecodeSeconds(const QString& movie)
{
    QElapsedTimer timer;
    timer.start();
    auto reader = VideoFrameReader::open(movie);
    if (!reader)
        return 0;
    while ((*reader)->nextFrame()) {
    }
    return timer.nsecsElapsed() / 1e9;
}

int benchPage(const Page& page, int seconds, std::uint32_t seed, bool reference)
{
    const int threads = QThread::idealThreadCount();
    fmt::print("\n== {} page: {} s {}x{} 30 fps screen, seed {}, {} threads, load average {}\n", page.name.toStdString(),
               seconds, page.width, page.height, seed, threads, bench::loadAverage().toStdString());

    const auto folder = bench::temporaryBase();
    if (!folder)
        return 1;
    const QString work = *folder + QStringLiteral("/bench-sensitive-text-%1").arg(seed);
    QDir().mkpath(work);
    ScreenScript script = page.table       ? contactTableScript(tableJumps(seconds), 30, seconds)
                          : page.scrolling ? scrollingScreenScript(seconds, page.width, page.height, seed)
                                           : longScreenScript(seconds, page.width, page.height, seed);
    if (!page.table) {
        script.look = page.look;
        script.fontFamily = page.fontFamily;
    }
    const QString movie = work + QStringLiteral("/screen-%1-%2s.mp4").arg(page.name).arg(seconds);
    QElapsedTimer timer;
    if (!QFile::exists(movie)) {
        timer.start();
        if (!writeScreenMovie(script, movie)) {
            fmt::print("the fixture movie could not be written\n");
            return 1;
        }
        fmt::print("fixture written in {:.1f} s: {}\n", timer.nsecsElapsed() / 1e9, movie.toStdString());
    }
    const double decodeSeconds = plainDecodeSeconds(movie);

    // The scan.
    SensitiveTextDetector detector(sensitiveScanOptions(true, plantedKeyword()));
    const bool whole = envInt("KELVARA_BENCH_WHOLE", 0) != 0;
    detector.setPartialReading(!whole);
    TaskHandle task;
    SensitiveTextDetector::Statistics statistics;
    // Text is read in a worker process: its peak memory is looked at while it runs (a child's own
    // resource use would count this process's, which it shared until its start).
    std::atomic<bool> scanning{true};
    std::atomic<long> workerPeakKilobytes{0};
    std::thread watcher([&] {
        while (scanning.load()) {
            for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
                if (!children.open(QIODevice::ReadOnly))
                    continue;
                for (const QByteArray& child : children.readAll().split(' ')) {
                    QFile status(QStringLiteral("/proc/%1/status").arg(QString::fromLatin1(child.trimmed())));
                    if (child.trimmed().isEmpty() || !status.open(QIODevice::ReadOnly))
                        continue;
                    for (const QByteArray& line : status.readAll().split('\n'))
                        if (line.startsWith("VmHWM:"))
                            workerPeakKilobytes = std::max(workerPeakKilobytes.load(), line.mid(6).trimmed().split(' ').value(0).toLong());
                }
            }
            QThread::msleep(100);
        }
    });
    // Its processor time counts once the scan has ended it.
    const double cpuBefore = bench::processorSeconds(RUSAGE_SELF) + bench::processorSeconds(RUSAGE_CHILDREN);
    timer.start();
    auto result = detector.detect(movie, {}, task, &statistics);
    const double scanSeconds = timer.nsecsElapsed() / 1e9;
    const double scanCpu = bench::processorSeconds(RUSAGE_SELF) + bench::processorSeconds(RUSAGE_CHILDREN) - cpuBefore;
    scanning = false;
    watcher.join();
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    fmt::print("peak memory: {:.0f} MB the scan's process (so far in this run), {:.0f} MB its worker, {:.0f} MB together "
               "at most\n",
               self.ru_maxrss / 1024.0, workerPeakKilobytes.load() / 1024.0,
               (double(self.ru_maxrss) + double(workerPeakKilobytes.load())) / 1024.0);
    if (!result) {
        fmt::print("scan failed: {}\n", result.error().message.toStdString());
        return 1;
    }
    const auto& detections = *result;

    // Recall over every frame of the movie.
    const Coverage covered = coverage(script, detections);
    std::set<QString> plantedTexts;
    for (const auto& text : script.texts)
        if (isFinding(text.kind))
            plantedTexts.insert(expectedText(text));
    const long strays = std::count_if(detections.begin(), detections.end(),
                                      [&](const SensitiveDetection& d) { return !plantedTexts.count(d.text); });

    fmt::print("{}\n", whole ? "every chosen frame read whole" : "only the changed rows of a chosen frame read");
    // Cores busy on average: a scan that waits on one of its own stages keeps few of them busy.
    fmt::print("scan: {:.1f} s for {} s of movie = {:.3f}x its length ({:.1f} CPU seconds, {:.1f} cores busy); a plain "
               "decode {:.1f} s, the scan {:.2f}x that; {} frames decoded, {} readings, {} of them by the engines, {:.1f} "
               "megapixels read, {} findings\n",
               scanSeconds, seconds, scanSeconds / seconds, scanCpu, scanCpu / std::max(1e-9, scanSeconds), decodeSeconds,
               scanSeconds / std::max(1e-9, decodeSeconds), statistics.decodedFrames, statistics.recognisedTimes.size(),
               statistics.engineTimes.size(), statistics.preparedPixels / 1e6, detections.size());
    fmt::print("recall: {} of {} planted findings blurred ({:.1f} %); {:.2f} % of {} (frame, finding) pairs covered by a "
               "finding that read the text, {:.2f} % under the blur of any finding; {} findings that were not planted "
               "(misread or false)\n",
               covered.found.size(), covered.seen.size(),
               100.0 * double(covered.found.size()) / double(std::max<std::size_t>(1, covered.seen.size())),
               100.0 * covered.share(), covered.pairs, 100.0 * covered.blurredShare(), strays);
    // Items: a planted text should be one finding for as long as it shows, through scrolls and
    // jumps that take it out of sight and back.
    const ItemSplit items = itemSplit(script, detections);
    const auto median = []<typename T>(std::vector<T> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? T{} : values[values.size() / 2];
    };
    std::vector<int> perSecret;
    std::vector<int> stretchesPerSecret;
    for (const ItemSplit::Secret& s : items.secrets) {
        perSecret.push_back(s.items);
        stretchesPerSecret.push_back(s.stretches);
    }
    std::vector<double> lengths;
    for (const SensitiveDetection& d : detections)
        lengths.push_back(d.endTime - d.startTime);
    const auto shortItems = std::count_if(lengths.begin(), lengths.end(), [](double l) { return l < 0.5; });
    std::set<int> readableFrames;
    for (const Coverage::Readable& r : covered.unblurred)
        readableFrames.insert(int(std::lround(r.time * script.fps)));
    fmt::print("items: {} planted texts shown in {} stretches ({} each at the median); items per stretch {} at the "
               "median, {} at most; items per planted text {} at the median, {} at most, {} in all\n",
               items.secrets.size(), items.stretches, median(stretchesPerSecret), median(items.perStretch), items.largest,
               median(perSecret), perSecret.empty() ? 0 : *std::max_element(perSecret.begin(), perSecret.end()),
               std::accumulate(perSecret.begin(), perSecret.end(), 0));
    fmt::print("findings: {}, {} shorter than 0.5 s, {:.2f} s the median; {} false blurs (over no planted text); "
               "{} readable (frame, finding) pairs in {} frames\n",
               detections.size(), shortItems, median(lengths), items.falseBlurs.size(), covered.unblurred.size(),
               readableFrames.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(3, items.split.size()); ++i)
        fmt::print("  {}\n", items.split[i].toStdString());
    // KELVARA_BENCH_READABLE names a file for every readable pair, one a line.
    if (const QString list = qEnvironmentVariable("KELVARA_BENCH_READABLE"); !list.isEmpty()) {
        QFile file(list);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            for (const Coverage::Readable& r : covered.unblurred)
                file.write(QStringLiteral("%1 at %2 s, ink %3-%4 of the height\n")
                               .arg(r.text)
                               .arg(r.time, 0, 'f', 3)
                               .arg(r.ink.top(), 0, 'f', 3)
                               .arg(r.ink.bottom(), 0, 'f', 3)
                               .toUtf8());
    }
    // KELVARA_BENCH_DUMP names a text whose findings are printed with their keyframes, and the
    // readings made over them.
    if (const QString dump = qEnvironmentVariable("KELVARA_BENCH_DUMP"); !dump.isEmpty()) {
        for (const SensitiveDetection& d : detections) {
            if (d.text != dump)
                continue;
            fmt::print("finding \"{}\" {:.3f}-{:.3f} s\n", d.text.toStdString(), d.startTime, d.endTime);
            for (const BlurKeyframe& k : d.keyframes)
                fmt::print("  at {:.3f} s: x {:.4f} y {:.4f} w {:.4f} h {:.4f}\n", d.startTime + k.time, k.x, k.y, k.width,
                           k.height);
            std::string readings;
            for (const double t : statistics.recognisedTimes)
                if (t >= d.startTime - 1 && t <= d.endTime + 1)
                    readings += fmt::format(" {:.3f}", t);
            fmt::print("  readings:{}\n", readings);
        }
    }
    // The pairs left readable, by text: how many frames, from when to when.
    struct Span {
        int frames = 0;
        double from = 0;
        double to = 0;
    };
    std::map<QString, Span> missed;
    for (const Coverage::Readable& r : covered.unblurred) {
        auto [it, fresh] = missed.try_emplace(r.text, Span{0, r.time, r.time});
        ++it->second.frames;
        it->second.from = std::min(it->second.from, r.time);
        it->second.to = std::max(it->second.to, r.time);
    }
    std::map<QString, int> strayTexts;
    for (const SensitiveDetection& d : detections)
        if (!plantedTexts.count(d.text))
            ++strayTexts[d.text];
    for (const auto& [text, count] : strayTexts)
        fmt::print("  not planted: \"{}\" {} times\n", text.toStdString(), count);
    for (const auto& [text, span] : missed)
        fmt::print("  readable: {} in {} frames between {:.3f} and {:.3f} s\n", text.toStdString(), span.frames, span.from,
                   span.to);
    // Planted texts whose blur comes only from findings that read something else.
    for (const int index : covered.seen)
        if (std::find(covered.found.begin(), covered.found.end(), index) == covered.found.end())
            fmt::print("  blurred under another reading only: \"{}\"\n", expectedText(script.texts[std::size_t(index)]).toStdString());
    fmt::print("load average after the scan: {}\n", bench::loadAverage().toStdString());
    if (!reference) {
        if (qEnvironmentVariableIsEmpty("KELVARA_BENCH_KEEP"))
            QFile::remove(movie);
        return 0;
    }

    // The same pictures for the tesseract command, as files: the parts of the chosen frames the
    // scan's engines read, prepared as the engines get them.
    const std::vector<SensitiveTextDetector::Statistics::EnginePicture> given = [&] {
        auto sorted = statistics.enginePictures;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
        return sorted;
    }();
    auto reader = VideoFrameReader::open(movie);
    if (!reader) {
        fmt::print("cannot reread the movie\n");
        return 1;
    }
    const TextRecognizerSettings recognition;
    QStringList pictures;
    std::vector<std::pair<QString, QImage>> pending;
    double preparedPixels = 0;
    std::size_t next = 0;
    auto flush = [&] {
        QtConcurrent::blockingMap(pending, [&](std::pair<QString, QImage>& p) {
            p.second = TextRecognizer::preparedPicture(p.second.convertToFormat(QImage::Format_Grayscale8), recognition);
            p.second.save(p.first, "PGM");
        });
        for (const auto& p : pending)
            preparedPixels += double(p.second.width()) * p.second.height();
        pending.clear();
    };
    while (next < given.size()) {
        auto frame = (*reader)->nextFrame();
        if (!frame)
            break;
        while (next < given.size() && given[next].time == frame->time) {
            const QString path = work + QStringLiteral("/frame-%1.pgm").arg(next, 5, 10, QLatin1Char('0'));
            pending.emplace_back(path, frame->image.copy(given[next].area));
            pictures << path;
            ++next;
        }
        if (pending.size() >= std::size_t(threads))
            flush();
    }
    flush();

    // One list per process, the pictures dealt out in turn; each process reads its whole list.
    const int processes = std::max(1, std::min<int>(threads, int(pictures.size())));
    std::vector<QStringList> lists(static_cast<std::size_t>(processes));
    for (qsizetype i = 0; i < pictures.size(); ++i)
        lists[std::size_t(i % processes)] << pictures[i];
    QStringList environment = QProcess::systemEnvironment();
    environment << QStringLiteral("OMP_THREAD_LIMIT=1");
    const QString resolution = QString::number(std::lround(96 * recognition.scale));
    std::vector<std::unique_ptr<QProcess>> commands;
    const double childCpuBefore = bench::processorSeconds(RUSAGE_CHILDREN);
    timer.start();
    for (int k = 0; k < processes; ++k) {
        const QString list = work + QStringLiteral("/list-%1.txt").arg(k);
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        file.write(lists[std::size_t(k)].join(QLatin1Char('\n')).toUtf8() + '\n');
        file.close();
        auto process = std::make_unique<QProcess>();
        process->setEnvironment(environment);
        process->start(QStringLiteral("tesseract"),
                       {list, work + QStringLiteral("/out-%1").arg(k), QStringLiteral("--psm"), QStringLiteral("11"),
                        QStringLiteral("--oem"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("eng"),
                        QStringLiteral("--dpi"), resolution, QStringLiteral("-c"), QStringLiteral("load_system_dawg=0"),
                        QStringLiteral("-c"), QStringLiteral("load_freq_dawg=0"), QStringLiteral("quiet")});
        commands.push_back(std::move(process));
    }
    for (auto& process : commands)
        process->waitForFinished(-1);
    const double commandSeconds = timer.nsecsElapsed() / 1e9;
    const double commandCpu = bench::processorSeconds(RUSAGE_CHILDREN) - childCpuBefore;

    // Each process's output holds its pages in list order, separated by form feeds.
    std::vector<QString> pageText(std::size_t(pictures.size()));
    int outputs = 0;
    for (int k = 0; k < processes; ++k) {
        QFile output(work + QStringLiteral("/out-%1.txt").arg(k));
        if (!output.open(QIODevice::ReadOnly))
            continue;
        const QStringList pages = QString::fromUtf8(output.readAll()).split(QLatin1Char('\f'));
        for (qsizetype j = 0; j < lists[std::size_t(k)].size() && j < pages.size(); ++j) {
            pageText[std::size_t(j * processes + k)] = pages[j].toLower();
            ++outputs;
        }
        output.remove();
        QFile::remove(work + QStringLiteral("/list-%1.txt").arg(k));
    }
    const double scanPixels = statistics.preparedPixels;

    // Findings count where they lie wholly in a picture given to both.
    long visibleInFrames = 0;
    long commandRead = 0;
    long scanCovered = 0;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        const QString& text = pageText[std::size_t(i)];
        const double time = given[std::size_t(i)].time;
        const QRect area = given[std::size_t(i)].area;
        const QRectF part(double(area.x()) / script.width, double(area.y()) / script.height,
                          double(area.width()) / script.width, double(area.height()) / script.height);
        for (const auto& shown : visibleTexts(script, time)) {
            const auto& planted = script.texts[std::size_t(shown.index)];
            if (!isFinding(planted.kind) || !part.contains(shown.sensitiveRect))
                continue;
            ++visibleInFrames;
            commandRead += text.contains(planted.sensitive.toLower()) ? 1 : 0;
            scanCovered += std::any_of(detections.begin(), detections.end(), [&](const SensitiveDetection& d) {
                return d.text == expectedText(planted) && covers(d, time, shown.sensitiveRect);
            });
        }
    }
    fmt::print("same work: the scan's engines read {} pictures of {:.1f} megapixels; the command was given {} "
               "pictures of {:.1f} megapixels\n",
               statistics.enginePictures.size(), scanPixels / 1e6, pictures.size(), preparedPixels / 1e6);
    fmt::print("tesseract command: {} of {} pictures read in {:.1f} s ({:.1f} CPU seconds), {} long-running processes\n",
               outputs, pictures.size(), commandSeconds, commandCpu, processes);
    fmt::print("findings visible in those pictures: {}; the command's text holds {} ({:.1f} %), the scan blurs {} "
               "({:.1f} %)\n",
               visibleInFrames, commandRead, 100.0 * double(commandRead) / double(std::max(1L, visibleInFrames)),
               scanCovered, 100.0 * double(scanCovered) / double(std::max(1L, visibleInFrames)));
    fmt::print("ratio: scan / command = {:.2f} in wall time, {:.2f} in processor time (the scan also decodes and "
               "compares all {} frames)\n",
               scanSeconds / std::max(1e-9, commandSeconds), scanCpu / std::max(1e-9, commandCpu),
               statistics.decodedFrames);
    fmt::print("load average after: {}\n", bench::loadAverage().toStdString());

    for (const auto& picture : pictures)
        QFile::remove(picture);
    if (qEnvironmentVariableIsEmpty("KELVARA_BENCH_KEEP")) {
        QFile::remove(movie);
        QDir().rmdir(work);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const auto seed = std::uint32_t(envInt("KELVARA_BENCH_SEED", 20240615));
    const int seconds = std::max(10, envInt("KELVARA_BENCH_SECONDS", 300));
    const bool reference = envInt("KELVARA_BENCH_REFERENCE", 1) != 0;
    const QStringList chosen = qEnvironmentVariable("KELVARA_BENCH_PAGES", QStringLiteral("mixed,scroll,4k,terminal"))
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts);
    const Page pages[] = {{QStringLiteral("mixed"), 1920, 1080, false},
                          {QStringLiteral("scroll"), 1920, 1080, true},
                          {QStringLiteral("4k"), 3840, 2160, false},
                          {QStringLiteral("terminal"), 1920, 1080, false, ScreenLook::darkTerminal,
                           QStringLiteral("DejaVu Sans Mono")},
                          {QStringLiteral("table"), 1280, 720, false, ScreenLook::lightTerminal, QStringLiteral("DejaVu Sans"), true}};
    int status = 0;
    for (const Page& page : pages)
        if (chosen.contains(page.name))
            status |= benchPage(page, seconds, seed, reference && page.name == QLatin1String("mixed"));
    return status;
}
