// Opens and saves the project document of a one-hour recording (pointer samples at the recorder's
// rate, clicks, drags, zooms, key presses) and compares time and peak memory with reading the same
// file into a whole tree (the library's own parser and the record tables) and with Python's json
// module. Every measurement runs in a fresh child process; peak memory is the rise of the peak
// resident size over what the process held just before the work.
//
//   bench_project_document [seconds of recording]     (KELVARA_BENCH_SEED overrides the seed)

#include "BenchSupport.h"

#include "platform/system/AtomicFile.h"
#include "platform/system/OwnFiles.h"
#include "project/MediaPaths.h"
#include "project/ProjectOpening.h"
#include "project/ProjectSaving.h"
#include "project/ProjectSnapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace kelvara;

namespace {

constexpr double kSampleRate = 60; // pointer samples per second, as the recorder takes them
constexpr unsigned kDefaultSeed = 20250303;

// One recording's document: the pointer wanders and rests, clicks every few seconds, drags now and
// then, changes shape over text and links; typing comes in bursts; a zoom every minute or so.
ProjectSnapshot makeRecording(double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    ProjectSnapshot s;
    s.name = QStringLiteral("Kelvara 2025-03-03 at 14.05.09");
    s.savedAt = QDateTime(QDate(2025, 3, 3), QTime(13, 5, 9), Qt::UTC);
    s.screenWidth = 3024;
    s.screenHeight = 1964;
    s.duration = seconds;
    s.hasMicrophone = true;

    const auto samples = static_cast<std::size_t>(seconds * kSampleRate);
    s.cursorEvents.reserve(samples);
    double x = 1500;
    double y = 900;
    double vx = 0;
    double vy = 0;
    CursorType shape = CursorType::arrow;
    bool dragging = false;
    for (std::size_t i = 0; i < samples; ++i) {
        vx = 0.9 * vx + (unit(random) - 0.5) * 6;
        vy = 0.9 * vy + (unit(random) - 0.5) * 6;
        x = std::clamp(x + vx, 0.0, s.screenWidth);
        y = std::clamp(y + vy, 0.0, s.screenHeight);
        if (unit(random) < 0.002)
            shape = cursorTypeAtIndex(static_cast<unsigned>(unit(random) * 4));
        if (unit(random) < 0.0005)
            dragging = !dragging;
        const bool click = unit(random) < 1.0 / (4 * kSampleRate);
        // The recorder's clock: sample times carry the jitter of the event tap.
        const double time = i / kSampleRate + unit(random) * 1e-4;
        s.cursorEvents.push_back(CursorEvent{time, x, y, click, shape, dragging});
    }
    std::vector<KeyPressEvent> keys;
    for (double t = 0; t < seconds;) {
        // A burst of typing, then a pause.
        const int burst = 5 + static_cast<int>(unit(random) * 60);
        for (int k = 0; k < burst && t < seconds; ++k) {
            t += 0.08 + unit(random) * 0.2;
            const double r = unit(random);
            keys.push_back(KeyPressEvent{t, r < 0.15 ? KeyPressClass::space
                                               : r < 0.18 ? KeyPressClass::enter
                                               : r < 0.22 ? KeyPressClass::backspace
                                               : r < 0.25 ? KeyPressClass::modifier
                                                          : KeyPressClass::normal});
        }
        t += 5 + unit(random) * 30;
    }
    s.keyPressEvents = std::move(keys);
    for (double t = 10; t + 6 < seconds; t += 40 + unit(random) * 40)
        s.zoomRegions.push_back(ZoomRegion{t, t + 0.6, t + 4.4, t + 5, 2, unit(random), unit(random)});
    s.videoClips = std::vector<VideoClipSnap>{{QStringLiteral("./recording.mov"), 0, seconds, QStringLiteral("recording")}};
    s.speed = 1;
    return s;
}

std::int64_t peakSince(std::int64_t startKilobytes)
{
    return bench::statusKilobytes("VmHWM:") - startKilobytes;
}

// Child modes. Each prints "<seconds> <peak kB> <samples> <keys>".
int child(const std::string& mode, const QString& folder, const QString& output)
{
    const Project project = Project::forFolder(folder);
    QElapsedTimer timer;
    if (mode == "open") {
        const std::int64_t start = bench::startPeak();
        timer.start();
        const OpenedProjectDocument opened = openProjectDocument(project);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!opened.snapshot)
            return 1;
        fmt::print("{} {} {} {}\n", seconds, peakSince(start), opened.snapshot->cursorEvents.size(),
                   opened.snapshot->keyPressEvents ? opened.snapshot->keyPressEvents->size() : 0);
        return 0;
    }
    if (mode == "open-tree") {
        const std::int64_t start = bench::startPeak();
        timer.start();
        const Result<QByteArray> bytes = readOwnFile(project.documentPath(), std::int64_t(1) << 40);
        if (!bytes)
            return 1;
        const Json json = Json::parse(bytes->constData(), bytes->constData() + bytes->size());
        const Result<ProjectSnapshot> snapshot = ProjectSnapshot::fromJson(json);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!snapshot)
            return 1;
        fmt::print("{} {} {} {}\n", seconds, peakSince(start), snapshot->cursorEvents.size(),
                   snapshot->keyPressEvents ? snapshot->keyPressEvents->size() : 0);
        return 0;
    }
    if (mode == "save" || mode == "save-tree") {
        OpenedProjectDocument opened = openProjectDocument(project);
        if (!opened.snapshot)
            return 1;
        relativizeProjectMediaPaths(*opened.snapshot, project.folderURL);
        const std::size_t samples = opened.snapshot->cursorEvents.size();
        const std::size_t keys = opened.snapshot->keyPressEvents ? opened.snapshot->keyPressEvents->size() : 0;
        const std::int64_t start = bench::startPeak();
        timer.start();
        if (mode == "save") {
            if (!writeProjectDocument(std::move(*opened.snapshot), output))
                return 1;
        } else {
            // The former writer: the whole document as one tree, then its text, then the bytes.
            const Result<Json> json = opened.snapshot->toJson();
            if (!json)
                return 1;
            const std::string text = json->dump(-1, ' ', false, Json::error_handler_t::replace);
            if (!writeFileAtomically(output, QByteArray(text.data(), static_cast<qsizetype>(text.size()))))
                return 1;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        fmt::print("{} {} {} {}\n", seconds, peakSince(start), samples, keys);
        return 0;
    }
    return 2;
}

struct Run {
    bool ok = false;
    std::string output;
    double seconds = 0;      // wall time of the whole child
    std::int64_t maxRss = 0; // kB, the child's peak resident size
};

Run run(const std::vector<std::string>& arguments)
{
    Run result;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            result.seconds = timer.nsecsElapsed() / 1e9;
            result.maxRss = usage.ru_maxrss;
            result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    ::close(pipeFds[0]);
    return result;
}

struct Figures {
    double seconds = 0;
    double peakMegabytes = 0;
    long samples = 0;
    long keys = 0;
};

std::optional<Figures> measure(const std::vector<std::string>& arguments)
{
    const Run r = run(arguments);
    Figures f;
    long long peak = 0;
    if (!r.ok || std::sscanf(r.output.c_str(), "%lf %lld %ld %ld", &f.seconds, &peak, &f.samples, &f.keys) != 4)
        return std::nullopt;
    f.peakMegabytes = peak / 1024.0;
    return f;
}

// Python reads the same file with its json module; its peak is measured against Python alone.
std::optional<Figures> measurePython(const QString& document)
{
    const std::string path = QFile::encodeName(document).toStdString();
    const Run idle = run({"python3", "-c", "import json, sys"});
    const Run loaded = run({"python3", "-c",
                            "import json, sys, time\n"
                            "t = time.perf_counter()\n"
                            "d = json.load(open(sys.argv[1], 'rb'))\n"
                            "print(time.perf_counter() - t, len(d['cursorEvents']), len(d.get('keyPressEvents', [])))",
                            path});
    Figures f;
    if (!idle.ok || !loaded.ok || std::sscanf(loaded.output.c_str(), "%lf %ld %ld", &f.seconds, &f.samples, &f.keys) != 3)
        return std::nullopt;
    f.peakMegabytes = (loaded.maxRss - idle.maxRss) / 1024.0;
    return f;
}

void printRow(const char* what, const std::optional<Figures>& f, double fileMegabytes)
{
    if (!f) {
        fmt::print("  {:<44} failed\n", what);
        return;
    }
    fmt::print("  {:<44} {:7.3f} s   peak +{:8.1f} MB ({:5.2f}x the file)   {} samples, {} key presses\n", what,
               f->seconds, f->peakMegabytes, f->peakMegabytes / fileMegabytes, f->samples, f->keys);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return child(argv[2], QString::fromLocal8Bit(argv[3]), argc >= 5 ? QString::fromLocal8Bit(argv[4]) : QString());

    const double seconds = argc >= 2 ? std::atof(argv[1]) : 3600;
    const char* seedText = std::getenv("KELVARA_BENCH_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : kDefaultSeed;

    const auto dir = bench::temporaryFolder();
    if (!dir)
        return 1;
    const QString folder = dir->filePath(QStringLiteral("Bench.kelvara"));
    QDir().mkpath(folder);
    const QString document = folder + QStringLiteral("/project.json");
    {
        ProjectSnapshot recording = makeRecording(seconds, seed);
        fmt::print("A recording of {:.0f} s (seed {}): {} pointer samples at {:.0f} Hz, {} key presses, {} zooms\n", seconds,
                   seed, recording.cursorEvents.size(), kSampleRate, recording.keyPressEvents->size(),
                   recording.zoomRegions.size());
        if (Status written = writeProjectDocument(std::move(recording), document); !written) {
            fmt::print("could not write the document: {}\n", written.error().message.toStdString());
            return 1;
        }
    }
    const double fileMegabytes = QFileInfo(document).size() / (1024.0 * 1024.0);
    fmt::print("project.json: {:.1f} MB\n\n", fileMegabytes);

    const std::string self = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).toStdString();
    const std::string folderArgument = QFile::encodeName(folder).toStdString();
    const std::string savedByUs = QFile::encodeName(dir->filePath(QStringLiteral("saved.json"))).toStdString();
    const std::string savedAsTree = QFile::encodeName(dir->filePath(QStringLiteral("saved-tree.json"))).toStdString();

    fmt::print("Open (read, decode, check paths):\n");
    const auto open = measure({self, "--child", "open", folderArgument});
    const auto openTree = measure({self, "--child", "open-tree", folderArgument});
    const auto python = measurePython(document);
    printRow("this reader (streamed lists)", open, fileMegabytes);
    printRow("reference: whole tree (library parse + tables)", openTree, fileMegabytes);
    printRow("reference: python3 json.load", python, fileMegabytes);
    const bool sameWork = open && openTree && python && open->samples == openTree->samples
                          && open->samples == python->samples && open->keys == openTree->keys && open->keys == python->keys;
    fmt::print("  same samples and key presses read by all three: {}\n", sameWork ? "yes" : "NO");
    if (open && openTree && python)
        fmt::print("  ratios: time {:.2f}x the whole tree, {:.2f}x python; memory {:.2f}x the whole tree, {:.2f}x python\n",
                   open->seconds / openTree->seconds, open->seconds / python->seconds,
                   open->peakMegabytes / openTree->peakMegabytes, open->peakMegabytes / python->peakMegabytes);

    fmt::print("\nSave (encode, write atomically):\n");
    const auto save = measure({self, "--child", "save", folderArgument, savedByUs});
    const auto saveTree = measure({self, "--child", "save-tree", folderArgument, savedAsTree});
    printRow("this writer (streamed lists)", save, fileMegabytes);
    printRow("reference: whole tree, then its text", saveTree, fileMegabytes);
    const QByteArray original = readAll(document);
    const bool sameBytes = original == readAll(QString::fromStdString(savedByUs)) && original == readAll(QString::fromStdString(savedAsTree));
    fmt::print("  both wrote the opened document's bytes exactly: {}\n", sameBytes ? "yes" : "NO");
    if (save && saveTree)
        fmt::print("  ratios: time {:.2f}x the whole tree; memory {:.2f}x the whole tree\n", save->seconds / saveTree->seconds,
                   save->peakMegabytes / saveTree->peakMegabytes);
    return sameWork && sameBytes ? 0 : 1;
}
