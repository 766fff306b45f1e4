// The sensitive-text scan of a 5-minute 1920x1080 30 fps screen recording whose text changes every
// 3 to 6 seconds (some pages scroll), with e-mail addresses, phone numbers and a keyword planted
// among distractors:
//  - the scan's wall time against the movie's length, and its recall: planted findings blurred at
//    all, and the share of (frame, visible finding) pairs whose blur covers the text;
//  - beside it, the `tesseract` command on the very frames the scan chose to recognise (written
//    to PNG files first, so it reads files), as many processes at once as the scan has threads,
//    with the same page segmentation and no dictionaries: its time, and how many of the planted
//    findings visible in those frames its text contains, against the scan's blurs in those frames.
// The seed comes from KELVARA_BENCH_SEED when set; KELVARA_BENCH_SECONDS shortens the movie.

#include "privacy/ScreenFixture.h"
#include "privacy/SensitiveTextDetector.h"
#include "privacy/SensitiveTextDriver.h"

#include "platform/media/VideoFrameReader.h"
#include "platform/system/TemporaryFolder.h"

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
#include <cmath>
#include <map>
#include <set>

using namespace kelvara;
using namespace kelvara::test;

namespace {

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool isFinding(PlantKind kind)
{
    return kind == PlantKind::email || kind == PlantKind::phone || kind == PlantKind::keyword;
}

// What the scan must report for a planted text.
QString expectedText(const PlantedText& text)
{
    return text.kind == PlantKind::keyword ? plantedKeyword() : text.sensitive.toLower();
}

bool covers(const SensitiveDetection& detection, double t, const QRectF& ink)
{
    if (t < detection.startTime || t >= detection.endTime)
        return false;
    BlurRegionData blur;
    blur.keyframes = detection.keyframes;
    return blur.rectAtTime(t - detection.startTime).contains(ink);
}

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const auto seed = std::uint32_t(envInt("KELVARA_BENCH_SEED", 20240615));
    const int seconds = std::max(10, envInt("KELVARA_BENCH_SECONDS", 300));
    const int threads = QThread::idealThreadCount();
    fmt::print("sensitive-text scan: {} s 1920x1080 30 fps screen, seed {}, {} threads, load average {}\n", seconds,
               seed, threads, loadAverage().toStdString());

    auto folder = privateTemporaryDirectory();
    if (!folder) {
        fmt::print("no temporary folder: {}\n", folder.error().message.toStdString());
        return 1;
    }
    const QString work = *folder + QStringLiteral("/bench-sensitive-text-%1").arg(seed);
    QDir().mkpath(work);
    const ScreenScript script = longScreenScript(seconds, 1920, 1080, seed);
    const QString movie = work + QStringLiteral("/screen-%1s.mp4").arg(seconds);
    QElapsedTimer timer;
    if (!QFile::exists(movie)) {
        timer.start();
        if (!writeScreenMovie(script, movie)) {
            fmt::print("the fixture movie could not be written\n");
            return 1;
        }
        fmt::print("fixture written in {:.1f} s: {}\n", timer.nsecsElapsed() / 1e9, movie.toStdString());
    }

    // The scan.
    SensitiveTextDetector detector(sensitiveScanOptions(true, plantedKeyword()));
    TaskHandle task;
    SensitiveTextDetector::Statistics statistics;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    timer.start();
    auto result = detector.detect(movie, {}, task, &statistics);
    const double scanSeconds = timer.nsecsElapsed() / 1e9;
    const double scanCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    if (!result) {
        fmt::print("scan failed: {}\n", result.error().message.toStdString());
        return 1;
    }
    const auto& detections = *result;

    // Recall over every frame of the movie.
    std::map<int, bool> instanceFound; // planted text index -> blurred in some frame showing it
    long pairs = 0;
    long coveredPairs = 0;
    const int frames = int(std::lround(script.duration * script.fps));
    for (int f = 0; f < frames; ++f) {
        const double t = double(f) / script.fps;
        for (const auto& shown : visibleTexts(script, t)) {
            const auto& planted = script.texts[std::size_t(shown.index)];
            if (!isFinding(planted.kind))
                continue;
            ++pairs;
            const bool covered = std::any_of(detections.begin(), detections.end(), [&](const SensitiveDetection& d) {
                return d.text == expectedText(planted) && covers(d, t, shown.sensitiveRect);
            });
            coveredPairs += covered ? 1 : 0;
            instanceFound[shown.index] = instanceFound[shown.index] || covered;
        }
    }
    const long found = std::count_if(instanceFound.begin(), instanceFound.end(), [](const auto& e) { return e.second; });
    std::set<QString> plantedTexts;
    for (const auto& text : script.texts)
        if (isFinding(text.kind))
            plantedTexts.insert(expectedText(text));
    const long strays = std::count_if(detections.begin(), detections.end(),
                                      [&](const SensitiveDetection& d) { return !plantedTexts.count(d.text); });

    fmt::print("scan: {:.1f} s for {} s of movie = {:.3f}x its length ({:.1f} CPU seconds); {} frames decoded, {} "
               "recognised, {} findings\n",
               scanSeconds, seconds, scanSeconds / seconds, scanCpu, statistics.decodedFrames,
               statistics.recognisedTimes.size(), detections.size());
    fmt::print("recall: {} of {} planted findings blurred ({:.1f} %); {:.1f} % of {} (frame, finding) pairs covered; "
               "{} findings that were not planted\n",
               found, instanceFound.size(), 100.0 * double(found) / double(std::max<std::size_t>(1, instanceFound.size())),
               100.0 * double(coveredPairs) / double(std::max(1L, pairs)), pairs, strays);

    // The same frames for the tesseract command, as files.
    const std::vector<double> times = [&] {
        auto sorted = statistics.recognisedTimes;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    auto reader = VideoFrameReader::open(movie);
    if (!reader) {
        fmt::print("cannot reread the movie\n");
        return 1;
    }
    QStringList pictures;
    std::vector<std::pair<QString, QImage>> pending;
    std::size_t next = 0;
    auto flush = [&] {
        QtConcurrent::blockingMap(pending, [](const std::pair<QString, QImage>& p) { p.second.save(p.first, "PNG", 80); });
        pending.clear();
    };
    while (next < times.size()) {
        auto frame = (*reader)->nextFrame();
        if (!frame)
            break;
        while (next < times.size() && times[next] == frame->time) {
            const QString path = work + QStringLiteral("/frame-%1.png").arg(next, 5, 10, QLatin1Char('0'));
            pending.emplace_back(path, frame->image);
            pictures << path;
            ++next;
        }
        if (pending.size() >= std::size_t(threads))
            flush();
    }
    flush();

    const QString list = work + QStringLiteral("/frames.txt");
    {
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        file.write(pictures.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    QProcess tesseract;
    QStringList environment = QProcess::systemEnvironment();
    environment << QStringLiteral("OMP_THREAD_LIMIT=1");
    tesseract.setEnvironment(environment);
    const QString command =
        QStringLiteral("xargs -a '%1' -P %2 -I{} tesseract {} {} --psm 11 --oem 1 -l eng -c load_system_dawg=0 -c "
                       "load_freq_dawg=0 quiet")
            .arg(list)
            .arg(threads);
    const double childCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    timer.start();
    tesseract.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    tesseract.waitForFinished(-1);
    const double commandSeconds = timer.nsecsElapsed() / 1e9;
    const double commandCpu = cpuSeconds(RUSAGE_CHILDREN) - childCpuBefore;

    long visibleInFrames = 0;
    long commandRead = 0;
    long scanCovered = 0;
    int outputs = 0;
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        QFile output(pictures[i] + QStringLiteral(".txt"));
        if (!output.open(QIODevice::ReadOnly))
            continue;
        ++outputs;
        const QString text = QString::fromUtf8(output.readAll()).toLower();
        const double time = times[std::size_t(i)];
        for (const auto& shown : visibleTexts(script, time)) {
            const auto& planted = script.texts[std::size_t(shown.index)];
            if (!isFinding(planted.kind))
                continue;
            ++visibleInFrames;
            commandRead += text.contains(planted.sensitive.toLower()) ? 1 : 0;
            scanCovered += std::any_of(detections.begin(), detections.end(), [&](const SensitiveDetection& d) {
                return d.text == expectedText(planted) && covers(d, time, shown.sensitiveRect);
            });
        }
    }
    fmt::print("tesseract command: {} of {} frames read in {:.1f} s ({:.1f} CPU seconds), {} at once\n", outputs,
               pictures.size(), commandSeconds, commandCpu, threads);
    fmt::print("findings visible in those frames: {}; the command's text holds {} ({:.1f} %), the scan blurs {} "
               "({:.1f} %)\n",
               visibleInFrames, commandRead, 100.0 * double(commandRead) / double(std::max(1L, visibleInFrames)),
               scanCovered, 100.0 * double(scanCovered) / double(std::max(1L, visibleInFrames)));
    fmt::print("ratio: scan / command = {:.2f} in time, {:.2f} in CPU (the scan also decodes and compares all {} "
               "frames)\n",
               scanSeconds / std::max(1e-9, commandSeconds), scanCpu / std::max(1e-9, commandCpu),
               statistics.decodedFrames);
    fmt::print("load average after: {}\n", loadAverage().toStdString());

    for (const auto& picture : pictures) {
        QFile::remove(picture);
        QFile::remove(picture + QStringLiteral(".txt"));
    }
    QFile::remove(list);
    if (qEnvironmentVariableIsEmpty("KELVARA_BENCH_KEEP")) {
        QFile::remove(movie);
        QDir().rmdir(work);
    }
    return 0;
}
