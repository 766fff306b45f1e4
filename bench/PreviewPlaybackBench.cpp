// Playing a 60 s 1080p60 recording (H.264 as the recorder writes it, with AAC sound) on the X
// server two ways, the editor's preview alone in a window and the whole editor window (preview,
// timeline with its moving playhead, inspector, toolbar) opened on the movie as the application
// opens one, each beside mpv playing the same file in a window of the same size with its X11
// output. Each side runs as a process of its own, started the same way, with the same sound server
// (or none for all); their processor seconds are the system's account of each finished process.
// Ours counts the frames shown from the preview's paints: each distinct frame of the recording
// painted once, against the frames due (every frame of the file). mpv's count is its frames played
// less those it dropped (at the output, and any its decoder left out). Prints the share shown (goal
// >= 99.5 %), both processor-time ratios pair by pair (goal <= 1.1 for the whole editor) and the
// check that all played the same file for the same length in windows of the same size.
// With a sound server, what its sink played is recorded from its monitor for every run (ours from
// the press of play, mpv from before it starts): the longest break in the movie's tone, the breaks'
// number and total, and the drift, how much longer than the movie's 60 s of tone its playing took
// (goal: no break over 50 ms, also with --burner: half the cores kept busy for the whole run).
// KELVARA_BENCH_PAIRS sets how many runs of each, in turn (default 1).
//
// Needs an X server (scripts/with-test-services.sh gives one, with a sound server).

#include "BenchSupport.h"
#include "ChildProcess.h"
#include "HeardSound.h"
#include "ProcessorTime.h"
#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "model/AppSettings.h"
#include "platform/media/MovieAsset.h"
#include "platform/player/Player.h"
#include "platform/system/TemporaryFolder.h"
#include "playback/EditorPlayback.h"
#include "playback/PreviewPlayback.h"
#include "ui/editor/EditorExport.h"
#include "ui/editor/EditorWindow.h"
#include "ui/editor/EditorWindowController.h"
#include "ui/preview/PreviewView.h"
#include "ui/timeline/TimelineView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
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

// Where a child records what the sound server plays; none without a server.
QString heardPath(const QString& movie)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return {};
    return QFileInfo(movie).absolutePath() + QStringLiteral("/ours-heard.raw");
}

// What a child plays with: the model, the preview showing it, the transport and the window.
struct Playing {
    EditorState& state;
    PreviewView& view;
    QWidget& window;
    std::function<void(double)> seek;
    std::function<void()> togglePlayback;
};

// Plays the recording from its start to its end and prints what the preview painted.
int playAndCount(QApplication& app, const Playing& playing, int due, const QString& soundPath)
{
    PreviewView& view = playing.view;
    EditorState& state = playing.state;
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
    playing.seek(0);
    view.update();
    if (!bench::waitFor([&] { return watcher.lastPainted == 0 && view.isUpToDate(); }, 30'000)) {
        fmt::print("error: the preview shows no picture of the first frame\n");
        return 1;
    }
    // What the sound server plays, from the press of play on.
    std::optional<bench::MonitorRecording> heard;
    if (!soundPath.isEmpty()) {
        heard.emplace(soundPath);
        if (!bench::waitFor([&] { return heard->recorded() > bench::heardSampleRate / 10; }, 10'000)) {
            fmt::print("error: the sink's monitor cannot be recorded (parec)\n");
            return 1;
        }
    }
    const PlayerFrameStatistics before = state.player()->frameStatistics();
    QElapsedTimer wall;
    wall.start();
    watcher.counting = true;
    playing.togglePlayback();
    // Looks seldom: the waiting itself is no part of playing.
    const bool ended = bench::waitFor([&] { return !state.isPlaying(); }, (kSeconds + 120) * 1000, 250);
    // The last frame's picture may still be on its way to the window.
    bench::waitFor([&] { return watcher.painted.back() || !view.isVisible(); }, 2'000);
    watcher.counting = false;
    const double seconds = wall.nsecsElapsed() / 1e9;
    std::string sound;
    if (heard) {
        // The end of the sound reaches the monitor a little after the player's time does.
        const std::int64_t now = heard->recorded();
        bench::waitFor([&] { return heard->recorded() > now + bench::heardSampleRate / 2; }, 10'000, 50);
        const double recorderCpu = heard->stop();
        const bench::HeardTone tone = heard->measure(kSeconds);
        sound = fmt::format(" heard={} heard-longest-gap-ms={:.1f} heard-gaps={} heard-gaps-ms={:.1f} heard-drift-ms={:.1f} "
                            "recorder-cpu={:.3f}",
                            tone.heard, tone.longestGap * 1000, tone.gaps, tone.totalGaps * 1000, tone.drift * 1000, recorderCpu);
    }
    const PlayerFrameStatistics after = state.player()->frameStatistics();
    const auto count = [](const std::vector<bool>& v) { return std::count(v.begin(), v.end(), true); };
    fmt::print("ours painted={} due={} delivered-frames={} pictures={} paints={} presented={} skipped={} late={} wall={:.2f} "
               "ended={} window={}x{} preview={}x{} playhead={:.3f}{}\n",
               count(watcher.painted), due, count(deliveredFrames), delivered, watcher.paints, after.presented - before.presented,
               after.skipped - before.skipped, after.late - before.late, seconds, ended, playing.window.width(),
               playing.window.height(), view.width(), view.height(), state.currentTime(), sound);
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
    view.removeEventFilter(&watcher);
    app.processEvents();
    return ended ? 0 : 1;
}

// The child process: the editor's preview alone plays `movie` to its end in a window of kWindow.
int playInPreview(QApplication& app, const QString& movie, int due)
{
    auto state = EditorState::create();
    // The process's mixer, as the application plays: the sound server when one is reachable.
    EditorPlayback playback = attachEditorPlayback(state);
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(movie)));
    DocumentRestore::set(state->screenWidth, 1920);
    DocumentRestore::set(state->screenHeight, 1080);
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
    const int result = playAndCount(app, Playing{*state, view, view, [&](double t) { playback.preview->seek(t); },
                                                 [&] { playback.preview->togglePlayback(); }},
                                    due, heardPath(movie));
    view.hide();
    state->teardown();
    app.processEvents();
    return result;
}

// The child process: the whole editor window, opened on `movie` as the application opens a movie,
// plays it to its end at the size of kWindow, started from its timeline's transport.
int playInEditor(QApplication& app, const QString& movie, int due)
{
    EditorPrompts prompts;
    prompts.saveFailed = [](QWidget*, const Error&) { return SaveFailureChoice::closeAnyway; };
    prompts.unsavedMovie = [](QWidget*, const QString&) { return UnsavedMovieChoice::discard; };
    prompts.stopRunningWork = [](QWidget*, bool, bool) { return true; };
    prompts.problem = [](QWidget*, const QString& text, const QString& detail) {
        fmt::print("editor reports: {} {}\n", text.toStdString(), detail.toStdString());
    };
    prompts.missingRecording = [](QWidget*, const QString&, const QObject*) { return std::optional<QString>(); };
    EditorWindowController controller(prompts);
    controller.openVideoFile(movie);
    if (!bench::waitFor([&] { return controller.isOpen(); }, 120'000)) {
        fmt::print("error: the editor does not open the recording\n");
        return 1;
    }
    EditorWindow* window = controller.window();
    auto* view = qobject_cast<PreviewView*>(window->previewArea());
    auto state = controller.currentState();
    if (!view || !state) {
        fmt::print("error: the editor window has no preview\n");
        return 1;
    }
    window->resize(kWindow);
    const auto ready = [&] { return state->player() && state->player()->status() == PlayerStatus::readyToPlay; };
    if (!bench::waitFor([&] { return window->size() == kWindow && ready() && !state->autoPlayOnReady() && state->editedDuration() > 0; }, 120'000)) {
        fmt::print("error: the editor window is {}x{}, its recording {} s\n", window->width(), window->height(), state->editedDuration());
        return 1;
    }
    const timeline::TimelinePlayback& transport = window->timelineView()->playback();
    // A movie starts playing once it is ready, as it opens; it plays again from its start below.
    if (state->isPlaying())
        transport.togglePlayback();
    const int result = playAndCount(app, Playing{*state, *view, *window, transport.seek, transport.togglePlayback}, due,
                                    heardPath(movie));
    bool closed = false;
    controller.requestClose([&](bool) { closed = true; });
    bench::waitFor([&] { return closed && controller.isIdle(); }, 30'000);
    app.processEvents();
    return result;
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
    bench::HeardTone heard;   // with a sound server
};

double number(const std::map<QString, QString>& values, const char* key)
{
    const auto found = values.find(QString::fromLatin1(key));
    return found == values.end() ? 0 : found->second.toDouble();
}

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

// `mode`: "--play" for the preview alone, "--editor" for the whole editor window.
Side runOurs(const QString& mode, const QString& movie, std::int64_t due)
{
    Side side;
    const QByteArray output =
        runChild(QCoreApplication::applicationFilePath(), {mode, movie, QString::number(due)}, side, kSeconds + 240);
    const QString text = QString::fromUtf8(output);
    const auto values = keyValues(text.section(QStringLiteral("ours "), 1, 1).section(QLatin1Char('\n'), 0, 0));
    side.shown = values.count(QStringLiteral("painted")) ? values.at(QStringLiteral("painted")).toLongLong() : 0;
    side.due = due;
    side.played = values.count(QStringLiteral("playhead")) ? values.at(QStringLiteral("playhead")).toDouble() : 0;
    side.window = values.count(QStringLiteral("window")) ? values.at(QStringLiteral("window")) : QString();
    side.heard.heard = values.count(QStringLiteral("heard")) && values.at(QStringLiteral("heard")) == QStringLiteral("true");
    side.heard.longestGap = number(values, "heard-longest-gap-ms") / 1000;
    side.heard.gaps = int(number(values, "heard-gaps"));
    side.heard.totalGaps = number(values, "heard-gaps-ms") / 1000;
    side.heard.drift = number(values, "heard-drift-ms") / 1000;
    // The recorder ran in the child's process tree; mpv's ran beside it.
    side.cpu -= number(values, "recorder-cpu");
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
    std::optional<bench::MonitorRecording> heard;
    if (sound) {
        heard.emplace(folder + QStringLiteral("/mpv-heard.raw"));
        if (!bench::waitFor([&] { return heard->recorded() > bench::heardSampleRate / 10; }, 10'000)) {
            fmt::print("error: the sink's monitor cannot be recorded (parec)\n");
            return side;
        }
    }
    const QByteArray output =
        runChild(QStringLiteral("mpv"),
                 {QStringLiteral("--no-config"), QStringLiteral("--no-terminal"), QStringLiteral("--vo=x11"),
                  sound ? QStringLiteral("--ao=pulse") : QStringLiteral("--ao=null"), QStringLiteral("--hwdec=no"),
                  QStringLiteral("--geometry=%1x%2").arg(kWindow.width()).arg(kWindow.height()), QStringLiteral("--script=") + script,
                  movie},
                 side, kSeconds + 240);
    if (heard) {
        const std::int64_t now = heard->recorded();
        bench::waitFor([&] { return heard->recorded() > now + bench::heardSampleRate / 2; }, 10'000, 50);
        heard->stop();
        side.heard = heard->measure(kSeconds);
    }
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
    if (argc == 4 && (QByteArray(argv[1]) == "--play" || QByteArray(argv[1]) == "--editor")) {
        // A real window on the X server, whatever the caller's platform.
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication app(argc, argv);
        const QString movie = QString::fromLocal8Bit(argv[2]);
        const int due = std::max(1, atoi(argv[3]));
        return QByteArray(argv[1]) == "--play" ? playInPreview(app, movie, due) : playInEditor(app, movie, due);
    }
    QCoreApplication app(argc, argv);
    const int burnerCount = bench::burnersOption(argc, argv);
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
    // The editor's settings and caches of the runs stay in the run's folder, out of the user's.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString path = dir.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    }
    const bool sound = !qEnvironmentVariableIsEmpty("PULSE_SERVER");
    fmt::print("sound: {} for both\n", sound ? "the PulseAudio server of PULSE_SERVER" : "none (no PULSE_SERVER)");
    int pairs = qEnvironmentVariableIntValue("KELVARA_BENCH_PAIRS");
    pairs = std::clamp(pairs, 1, 20);
    const std::vector<bench::Child> burners = bench::startBurners(burnerCount);
    std::fflush(stdout);

    // Ours two ways, each beside the mpv run of its pair.
    struct Series {
        const char* name;
        QString mode;
        std::vector<double> ratios, cpu, share;
    };
    Series series[] = {{"preview alone", QStringLiteral("--play"), {}, {}, {}}, {"whole editor", QStringLiteral("--editor"), {}, {}, {}}};
    std::vector<double> mpvCpu, mpvShare;
    std::vector<std::vector<bench::HeardTone>> tones(std::size(series) + 1);
    bool same = true;
    const auto share = [](const Side& side) { return 100.0 * side.shown / std::max<std::int64_t>(1, side.due); };
    for (int pair = 0; pair < pairs; ++pair) {
        fmt::print("load average before pair {}: {}\n", pair + 1, bench::loadAverage().toStdString());
        std::vector<Side> ours;
        for (const Series& s : series)
            ours.push_back(runOurs(s.mode, movie, probe.frames));
        const Side mpv = runMpv(movie, dir.path(), sound);
        for (std::size_t i = 0; i < ours.size(); ++i)
            fmt::print("{}: {}\n", series[i].name, ours[i].detail.toStdString());
        fmt::print("mpv {}\n", mpv.detail.toStdString());
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (!ours[i].ok || !mpv.ok) {
                fmt::print("a run failed ({} {}, mpv {})\n", series[i].name, ours[i].ok, mpv.ok);
                return 1;
            }
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const Side& o = ours[i];
            fmt::print("pair {}: {} {} of {} frames shown ({:.2f} %), {:.2f} processor s, {:.1f} s wall, window {}, "
                       "ratio to mpv {:.2f}\n",
                       pair + 1, series[i].name, o.shown, o.due, share(o), o.cpu, o.wall, o.window.toStdString(), o.cpu / mpv.cpu);
            same = same && mpv.due == o.due && std::abs(mpv.played - o.played) < 0.1 && mpv.window == o.window;
            series[i].ratios.push_back(o.cpu / mpv.cpu);
            series[i].cpu.push_back(o.cpu);
            series[i].share.push_back(share(o));
        }
        fmt::print("pair {}: mpv {} of {} ({:.2f} %), {:.2f} processor s, {:.1f} s wall, window {}\n", pair + 1, mpv.shown, mpv.due,
                   share(mpv), mpv.cpu, mpv.wall, mpv.window.toStdString());
        mpvCpu.push_back(mpv.cpu);
        mpvShare.push_back(share(mpv));
        if (sound)
            for (std::size_t i = 0; i <= ours.size(); ++i) {
                const Side& side = i < ours.size() ? ours[i] : mpv;
                const bench::HeardTone& t = side.heard;
                fmt::print("pair {}: {} heard: {}longest break {:.1f} ms, {} breaks of {:.1f} ms in all, drift {:.1f} ms\n", pair + 1,
                           i < ours.size() ? series[i].name : "mpv", t.heard ? "" : "NO SOUND, ", t.longestGap * 1000, t.gaps,
                           t.totalGaps * 1000, t.drift * 1000);
                tones[i].push_back(t);
            }
    }
    fmt::print("load average after: {}\n", bench::loadAverage().toStdString());
    fmt::print("check: same file ({} frames, ffprobe), all played to its end and all windows {}x{}: {}\n", probe.frames,
               kWindow.width(), kWindow.height(), same ? "yes" : "NO");
    for (const Series& s : series)
        fmt::print("{}: {:.2f} % of the frames due shown (goal >= 99.5), {:.2f} processor s (median of {})\n", s.name,
                   median(s.share), median(s.cpu), pairs);
    fmt::print("mpv --vo=x11: {:.2f} % shown, {:.2f} processor s\n", median(mpvShare), median(mpvCpu));
    fmt::print("ratio preview alone / mpv processor seconds: {:.2f} (median of the pairs)\n", median(series[0].ratios));
    fmt::print("ratio whole editor / mpv processor seconds: {:.2f} (goal <= 1.1)\n", median(series[1].ratios));
    if (sound)
        for (std::size_t i = 0; i < tones.size(); ++i) {
            double longest = 0;
            std::vector<double> drifts;
            bool all = true;
            for (const auto& t : tones[i]) {
                longest = std::max(longest, t.longestGap);
                drifts.push_back(t.drift);
                all = all && t.heard;
            }
            fmt::print("heard, {} with {} busy loops: longest break {:.1f} ms (goal <= 50), drift {:.1f} ms (median of {}){}\n",
                       i < std::size(series) ? series[i].name : "mpv", burnerCount,
                       longest * 1000, median(drifts) * 1000, drifts.size(), all ? "" : ", SOME RUNS HEARD NOTHING");
        }
    return same ? 0 : 1;
}
