// Playing a 60 s 1080p60 recording (H.264 as the recorder writes it, with AAC sound) in the
// editor's preview in a window on the X server, beside mpv playing the same file in a window of
// the same size with its X11 output. Each side runs as a process of its own, started the same way,
// with the same sound server (or none for both); their processor seconds are the system's account
// of each finished process. Ours counts the frames shown from the preview's paints: each distinct
// frame of the recording painted once, against the frames due (every frame of the file). mpv's
// count is its frames played less those it dropped (at the output, and any its decoder left out). Prints both, the share shown (goal >= 99.5 %)
// and the processor-time ratio (goal <= 2.0), and the check that both played the same file for the
// same length. KELVARA_BENCH_PAIRS sets how many runs of each, in turn (default 1).
//
// Needs an X server (scripts/with-test-services.sh gives one, with a sound server).

#include "BenchSupport.h"
#include "ProcessorTime.h"
#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/media/MovieAsset.h"
#include "platform/player/Player.h"
#include "platform/system/TemporaryFolder.h"
#include "playback/EditorPlayback.h"
#include "playback/PreviewPlayback.h"
#include "ui/editor/EditorExport.h"
#include "ui/preview/PreviewView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kFps = 60;
constexpr int kSeconds = 60;
const QSize kWindow(1280, 720);

int frameIndex(double seconds)
{
    return int(std::lround(seconds * kFps));
}

// Notes the recording's frame in each picture the preview paints, and each picture delivered.
class PaintWatcher : public QObject {
public:
    PaintWatcher(const PreviewView& view, int frames) : painted(std::size_t(frames), false), m_view(view) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        const auto time = m_view.shownScreenFrameTime();
        lastPainted = time ? frameIndex(*time) : -1;
        if (counting && time) {
            ++paints;
            if (lastPainted >= 0 && lastPainted < int(painted.size()))
                painted[std::size_t(lastPainted)] = true;
        }
        return false;
    }

    bool counting = false;
    std::vector<bool> painted;
    std::int64_t paints = 0;
    int lastPainted = -1;

private:
    const PreviewView& m_view;
};

// The child process: the editor's preview plays `movie` to its end in a window of kWindow.
int playInPreview(QApplication& app, const QString& movie, int due)
{
    auto state = EditorState::create();
    // The process's mixer, as the application plays: the sound server when one is reachable.
    EditorPlayback playback = attachEditorPlayback(state);
    state->recordingURL = std::optional<QUrl>(QUrl::fromLocalFile(movie));
    state->screenWidth = 1920;
    state->screenHeight = 1080;
    state->applyRecordingInfo(QUrl::fromLocalFile(movie), MovieAsset::probe(movie));
    if (!bench::waitFor([&] { return playback.preview->isReady(); }, 120'000)) {
        fmt::print("error: the recording does not play in the editor\n");
        return 1;
    }
    PreviewView view(state, [](const EditorState& s) -> std::optional<ExportInputs> {
        return makeEditorExportJob(s, AppSettings{}, std::nullopt);
    });
    view.resize(kWindow);
    view.show();
    PaintWatcher watcher(view, due);
    view.installEventFilter(&watcher);
    std::int64_t delivered = 0;
    std::vector<bool> deliveredFrames(std::size_t(due), false);
    QObject::connect(&view, &PreviewView::pictureShown, [&] {
        if (!watcher.counting)
            return;
        ++delivered;
        if (const auto time = view.shownScreenFrameTime(); time && frameIndex(*time) >= 0 && frameIndex(*time) < due)
            deliveredFrames[std::size_t(frameIndex(*time))] = true;
    });
    playback.preview->seek(0);
    if (!bench::waitFor([&] { return watcher.lastPainted == 0 && view.isUpToDate(); }, 30'000)) {
        fmt::print("error: the preview shows no picture of the first frame\n");
        return 1;
    }
    const PlayerFrameStatistics before = state->player()->frameStatistics();
    QElapsedTimer wall;
    wall.start();
    watcher.counting = true;
    playback.preview->togglePlayback();
    const bool ended = bench::waitFor([&] { return !state->isPlaying(); }, (kSeconds + 120) * 1000);
    // The last frame's picture may still be on its way to the window.
    bench::waitFor([&] { return watcher.painted.back() || !view.isVisible(); }, 2'000);
    watcher.counting = false;
    const double seconds = wall.nsecsElapsed() / 1e9;
    const PlayerFrameStatistics after = state->player()->frameStatistics();
    const auto count = [](const std::vector<bool>& v) { return std::count(v.begin(), v.end(), true); };
    fmt::print("ours painted={} due={} delivered-frames={} pictures={} paints={} presented={} skipped={} late={} wall={:.2f} "
               "ended={} window={}x{} playhead={:.3f}\n",
               count(watcher.painted), due, count(deliveredFrames), delivered, watcher.paints, after.presented - before.presented,
               after.skipped - before.skipped, after.late - before.late, seconds, ended, view.width(), view.height(),
               state->currentTime());
    // Where frames went missing, in runs: the first few.
    int listed = 0;
    for (int i = 0; i < due && listed < 8; ++i)
        if (!watcher.painted[std::size_t(i)]) {
            int j = i;
            while (j + 1 < due && !watcher.painted[std::size_t(j + 1)])
                ++j;
            fmt::print("ours missed frames {}-{}{}\n", i, j, deliveredFrames[std::size_t(i)] ? " (drawn, not painted)" : "");
            ++listed;
            i = j;
        }
    view.hide();
    state->teardown();
    app.processEvents();
    return ended ? 0 : 1;
}

struct Side {
    bool ok = false;
    std::int64_t shown = 0;
    std::int64_t due = 0;
    double played = 0;     // seconds of the movie played
    double cpu = 0;
    double wall = 0;
    QString window;
    QString detail;
};

std::map<QString, QString> keyValues(const QString& text)
{
    std::map<QString, QString> values;
    for (const QString& line : text.split(QLatin1Char('\n')))
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (const qsizetype at = word.indexOf(QLatin1Char('=')); at > 0)
                values[word.left(at)] = word.mid(at + 1);
    return values;
}

// Runs `program` to its end; the processor seconds of the finished process come from the system's
// account of this process's children.
QByteArray runChild(const QString& program, const QStringList& arguments, Side& side, int limitSeconds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const double cpu = bench::processorSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    process.start(program, arguments);
    if (!process.waitForFinished(limitSeconds * 1000)) {
        process.kill();
        process.waitForFinished(-1);
    }
    side.wall = wall.nsecsElapsed() / 1e9;
    side.cpu = bench::processorSeconds(RUSAGE_CHILDREN) - cpu;
    side.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAll();
}

Side runOurs(const QString& movie, std::int64_t due)
{
    Side side;
    const QByteArray output = runChild(QCoreApplication::applicationFilePath(),
                                       {QStringLiteral("--play"), movie, QString::number(due)}, side, kSeconds + 240);
    const QString text = QString::fromUtf8(output);
    const auto values = keyValues(text.section(QStringLiteral("ours "), 1, 1).section(QLatin1Char('\n'), 0, 0));
    side.shown = values.count(QStringLiteral("painted")) ? values.at(QStringLiteral("painted")).toLongLong() : 0;
    side.due = due;
    side.played = values.count(QStringLiteral("playhead")) ? values.at(QStringLiteral("playhead")).toDouble() : 0;
    side.window = values.count(QStringLiteral("window")) ? values.at(QStringLiteral("window")) : QString();
    side.ok = side.ok && side.shown > 0;
    side.detail = text.trimmed();
    return side;
}

Side runMpv(const QString& movie, const QString& folder, bool sound)
{
    Side side;
    const QString stats = folder + QStringLiteral("/mpv-stats.txt");
    const QString script = folder + QStringLiteral("/mpv-stats.lua");
    QFile::remove(stats);
    {
        // Its own counters as the file unloads, while they still hold.
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return side;
        QString quoted = stats;
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        file.write(QStringLiteral("local out = \"%1\"\n"
                                  "mp.add_hook(\"on_unload\", 50, function()\n"
                                  "  local f = io.open(out, \"w\")\n"
                                  "  for _, name in ipairs({\"estimated-frame-count\", \"estimated-frame-number\", \"frame-drop-count\",\n"
                                  "      \"decoder-frame-drop-count\", \"duration\", \"time-pos\", \"osd-width\", \"osd-height\", \"current-ao\"}) do\n"
                                  "    f:write(name, \"=\", tostring(mp.get_property(name)), \"\\n\")\n"
                                  "  end\n"
                                  "  f:close()\n"
                                  "end)\n")
                       .arg(quoted)
                       .toUtf8());
    }
    const QByteArray output =
        runChild(QStringLiteral("mpv"),
                 {QStringLiteral("--no-config"), QStringLiteral("--no-terminal"), QStringLiteral("--vo=x11"),
                  sound ? QStringLiteral("--ao=pulse") : QStringLiteral("--ao=null"), QStringLiteral("--hwdec=no"),
                  QStringLiteral("--geometry=%1x%2").arg(kWindow.width()).arg(kWindow.height()), QStringLiteral("--script=") + script,
                  movie},
                 side, kSeconds + 240);
    QFile file(stats);
    if (!file.open(QIODevice::ReadOnly)) {
        side.ok = false;
        side.detail = QString::fromUtf8(output);
        return side;
    }
    const QString text = QString::fromUtf8(file.readAll());
    auto values = keyValues(text.split(QLatin1Char('\n')).join(QLatin1Char(' ')));
    const std::int64_t reached = values[QStringLiteral("estimated-frame-number")].toLongLong();
    const std::int64_t dropped =
        values[QStringLiteral("frame-drop-count")].toLongLong() + values[QStringLiteral("decoder-frame-drop-count")].toLongLong();
    side.due = values[QStringLiteral("estimated-frame-count")].toLongLong();
    side.shown = reached - dropped;
    side.played = values[QStringLiteral("time-pos")].toDouble();
    side.window = values[QStringLiteral("osd-width")] + QLatin1Char('x') + values[QStringLiteral("osd-height")];
    side.detail = text.simplified();
    side.ok = side.ok && reached > 0;
    return side;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--play") {
        // A real window on the X server, whatever the caller's platform.
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication app(argc, argv);
        return playInPreview(app, QString::fromLocal8Bit(argv[2]), std::max(1, atoi(argv[3])));
    }
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        fmt::print("no X display: run under scripts/with-test-services.sh\n");
        return 0;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() || QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) {
        fmt::print("ffmpeg or mpv not found (scripts/install-deps.sh installs both)\n");
        return 0;
    }
    auto folder = privateTemporaryDirectory();
    if (!folder) {
        fmt::print("no temporary folder: {}\n", folder.error().message.toStdString());
        return 1;
    }
    QTemporaryDir dir(*folder + QStringLiteral("/kelvara-bench-XXXXXX"));
    const QString movie = dir.filePath(QStringLiteral("recording-1080p60.mov"));
    // As the recorder writes a screen: x264 "veryfast" tuned for no latency (no B-frames), a key
    // frame every 2 s, fragmented QuickTime, with a stereo AAC track of system sound.
    QProcess make;
    make.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(kFps).arg(kSeconds), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(kSeconds), QStringLiteral("-c:v"),
                QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-tune"),
                QStringLiteral("zerolatency"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"),
                QString::number(2 * kFps), QStringLiteral("-colorspace"), QStringLiteral("bt709"), QStringLiteral("-color_primaries"),
                QStringLiteral("bt709"), QStringLiteral("-color_trc"), QStringLiteral("bt709"), QStringLiteral("-c:a"),
                QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                QStringLiteral("-movflags"), QStringLiteral("frag_keyframe+empty_moov+default_base_moof"), QStringLiteral("-f"),
                QStringLiteral("mov"), movie});
    make.waitForFinished(-1);
    if (make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        fmt::print("ffmpeg failed: {}\n", make.readAllStandardError().toStdString());
        return 1;
    }
    const bench::VideoProbe probe = bench::probeVideo(movie);
    fmt::print("movie: {:.2f} s of {}x{}, {} frames at {} frames/s, {} MB\n", probe.duration, probe.width, probe.height, probe.frames,
               kFps, QFileInfo(movie).size() / 1'000'000);
    const bool sound = !qEnvironmentVariableIsEmpty("PULSE_SERVER");
    fmt::print("sound: {} for both\n", sound ? "the PulseAudio server of PULSE_SERVER" : "none (no PULSE_SERVER)");
    int pairs = qEnvironmentVariableIntValue("KELVARA_BENCH_PAIRS");
    pairs = std::clamp(pairs, 1, 20);

    std::vector<double> ratios, oursCpu, mpvCpu, oursShare, mpvShare;
    bool same = true;
    for (int pair = 0; pair < pairs; ++pair) {
        fmt::print("load average before pair {}: {}\n", pair + 1, bench::loadAverage().toStdString());
        const Side ours = runOurs(movie, probe.frames);
        const Side mpv = runMpv(movie, dir.path(), sound);
        fmt::print("{}\n", ours.detail.toStdString());
        fmt::print("mpv {}\n", mpv.detail.toStdString());
        if (!ours.ok || !mpv.ok) {
            fmt::print("a run failed (ours {}, mpv {})\n", ours.ok, mpv.ok);
            return 1;
        }
        fmt::print("pair {}: ours {} of {} frames shown ({:.2f} %), {:.2f} processor s, {:.1f} s wall, window {}; "
                   "mpv {} of {} ({:.2f} %), {:.2f} processor s, {:.1f} s wall, window {}\n",
                   pair + 1, ours.shown, ours.due, 100.0 * ours.shown / ours.due, ours.cpu, ours.wall, ours.window.toStdString(),
                   mpv.shown, mpv.due, 100.0 * mpv.shown / std::max<std::int64_t>(1, mpv.due), mpv.cpu, mpv.wall,
                   mpv.window.toStdString());
        same = same && mpv.due == ours.due && std::abs(mpv.played - ours.played) < 0.1 && mpv.window == ours.window;
        ratios.push_back(ours.cpu / mpv.cpu);
        oursCpu.push_back(ours.cpu);
        mpvCpu.push_back(mpv.cpu);
        oursShare.push_back(100.0 * ours.shown / ours.due);
        mpvShare.push_back(100.0 * mpv.shown / std::max<std::int64_t>(1, mpv.due));
    }
    fmt::print("load average after: {}\n", bench::loadAverage().toStdString());
    fmt::print("check: same file ({} frames, ffprobe), both played to its end and both windows {}x{}: {}\n", probe.frames,
               kWindow.width(), kWindow.height(), same ? "yes" : "NO");
    fmt::print("preview: {:.2f} % of the frames due shown (goal >= 99.5), {:.2f} processor s (median of {})\n", median(oursShare),
               median(oursCpu), pairs);
    fmt::print("mpv --vo=x11: {:.2f} % shown, {:.2f} processor s\n", median(mpvShare), median(mpvCpu));
    fmt::print("ratio preview / mpv processor seconds: {:.2f} (goal <= 2.0)\n", median(ratios));
    return same ? 0 : 1;
}
