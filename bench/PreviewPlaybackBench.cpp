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
// Then the seek series (with a sound server): a seeded schedule of 20 actions 0.3-1.5 s apart while
// playing (seeks to random moments as a ruler click gives them, pause and resume, back to the start)
// given to the whole editor's transport and to mpv's JSON IPC on the same file, the seed printed
// (--seed N to give it). For each action, from the command: the time until the new sound is heard,
// whether it is the moment asked for (within 0.1 s; the movie's pitch names it), and its longest
// break, silent or skipped, in its first second. Prints per side the median, p95 and largest time to
// the new sound, the actions with a break over 20 ms and the longest break; fails when the sides did
// not get the same schedule on the same file. --seeks-only runs the seek series alone.
// KELVARA_BENCH_PAIRS sets how many runs of each, in turn (default 1); each seek run takes the next
// seed. The times are from the monitor's recording as it stood at the command, which runs up to about
// 20 ms behind the sink, alike for both sides.
//
// Needs an X server (scripts/with-test-services.sh gives one, with a sound server).

#include "BenchSupport.h"
#include "ChildProcess.h"
#include "HeardSound.h"
#include "MpvIpc.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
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
QString heardPath(const QString& movie, const QString& name)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return {};
    return QFileInfo(movie).absolutePath() + QLatin1Char('/') + name;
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
                                    due, heardPath(movie, QStringLiteral("ours-heard.raw")));
    view.hide();
    state->teardown();
    app.processEvents();
    return result;
}

// The whole editor window, opened on `movie` as the application opens a movie, at the size of
// kWindow, ready and paused; `body` runs with it, then the window closes.
using EditorBody = std::function<int(EditorState&, PreviewView&, EditorWindow&, const timeline::TimelinePlayback&)>;

int withEditor(QApplication& app, const QString& movie, const EditorBody& body)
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
    // A movie starts playing once it is ready, as it opens; the caller plays it again from its start.
    if (state->isPlaying())
        transport.togglePlayback();
    const int result = body(*state, *view, *window, transport);
    bool closed = false;
    controller.requestClose([&](bool) { closed = true; });
    bench::waitFor([&] { return closed && controller.isIdle(); }, 30'000);
    app.processEvents();
    return result;
}

// The child process: the whole editor window plays `movie` to its end, started from its
// timeline's transport.
int playInEditor(QApplication& app, const QString& movie, int due)
{
    return withEditor(app, movie, [&](EditorState& state, PreviewView& view, EditorWindow& window, const timeline::TimelinePlayback& transport) {
        return playAndCount(app, Playing{state, view, window, transport.seek, transport.togglePlayback}, due,
                            heardPath(movie, QStringLiteral("ours-heard.raw")));
    });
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

// ---- The seek series -----------------------------------------------------------------------------
// The same seeded schedule of actions given to the whole editor (its transport, as a ruler click,
// Space and Home reach it) and to mpv (its JSON IPC) while they play the movie, whose rising tone
// names its moment. For each action, from the command, what the sink's monitor heard: how long until
// the new sound, whether it is the moment asked for, and its breaks in its first second.

constexpr int kSeekActions = 20;

struct SeekAction {
    double due = 0;      // seconds from the series' start
    QString kind;        // play, pause (each a toggle), seek (to target), start (seek to 0)
    double target = 0;
};

double milli(double value)
{
    return std::round(value * 1000) / 1000;
}

std::vector<SeekAction> makeSchedule(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> gap(0.3, 1.5), where(2, 50), unit(0, 1);
    std::vector<SeekAction> actions{{0, QStringLiteral("play"), 0}};
    double due = 0, position = 0;
    bool playing = true;
    while (actions.size() < std::size_t(kSeekActions)) {
        const double wait = gap(random);
        due += wait;
        if (playing)
            position += wait;
        SeekAction action{milli(due), {}, 0};
        const double roll = unit(random);
        if (!playing) {
            action.kind = QStringLiteral("play");
            playing = true;
        } else if (roll < 0.15) {
            action.kind = QStringLiteral("pause");
            playing = false;
        } else if (roll < 0.25 || position > 50) {
            action.kind = QStringLiteral("start");
            position = 0;
        } else {
            // Far enough from where it plays that the new sound cannot pass for the old.
            double target = 0;
            do
                target = milli(where(random));
            while (std::abs(target - position) < 2);
            action.kind = QStringLiteral("seek");
            action.target = target;
            position = target;
        }
        actions.push_back(action);
    }
    return actions;
}

QString scheduleText(const std::vector<SeekAction>& actions)
{
    QStringList parts;
    for (const SeekAction& a : actions)
        parts << (a.kind == QStringLiteral("seek") ? QStringLiteral("%1 seek %2").arg(a.due, 0, 'f', 3).arg(a.target, 0, 'f', 3)
                                                   : QStringLiteral("%1 %2").arg(a.due, 0, 'f', 3).arg(a.kind));
    return parts.join(QLatin1Char(','));
}

std::optional<std::vector<SeekAction>> parseSchedule(const QString& text)
{
    std::vector<SeekAction> actions;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList words = part.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = words.size() >= 2;
        SeekAction a;
        if (ok)
            a.due = words[0].toDouble(&ok);
        if (!ok)
            return std::nullopt;
        a.kind = words[1];
        if (a.kind == QStringLiteral("seek")) {
            if (words.size() != 3)
                return std::nullopt;
            a.target = words[2].toDouble(&ok);
        } else if (words.size() != 2 || !QStringList{QStringLiteral("play"), QStringLiteral("pause"), QStringLiteral("start")}.contains(a.kind)) {
            ok = false;
        }
        if (!ok || (!actions.empty() && a.due < actions.back().due))
            return std::nullopt;
        actions.push_back(a);
    }
    if (actions.empty())
        return std::nullopt;
    return actions;
}

// Runs `actions` on time from now, each given by `act`; the monitor's samples recorded when each
// was given, and the seconds after its due time each was late. The recording goes on for the
// second and a half after the last.
struct Issued {
    std::vector<std::int64_t> at;
    double latest = 0;
};

Issued runSchedule(const std::vector<SeekAction>& actions, const bench::MonitorRecording& heard,
                   const std::function<void(const SeekAction&)>& act, const std::function<void(int)>& wait)
{
    Issued issued;
    QElapsedTimer clock;
    clock.start();
    const auto waitUntil = [&](double seconds) {
        while (clock.nsecsElapsed() < std::int64_t(seconds * 1e9))
            wait(std::max(1, int((seconds * 1e9 - double(clock.nsecsElapsed())) / 1e6) - 2));
    };
    for (const SeekAction& a : actions) {
        waitUntil(a.due);
        issued.at.push_back(heard.recorded());
        issued.latest = std::max(issued.latest, clock.nsecsElapsed() / 1e9 - a.due);
        act(a);
    }
    waitUntil(actions.back().due + 1.5);
    return issued;
}

// The child process: the whole editor window runs the schedule while it plays `movie`, then says
// when each action was given in its recording of the monitor.
int seekInEditor(QApplication& app, const QString& movie, const QString& schedule)
{
    const auto actions = parseSchedule(schedule);
    if (!actions) {
        fmt::print("error: the schedule cannot be read\n");
        return 1;
    }
    const QString soundPath = heardPath(movie, QStringLiteral("ours-seeks-heard.raw"));
    return withEditor(app, movie, [&](EditorState& state, PreviewView& view, EditorWindow&, const timeline::TimelinePlayback& transport) {
        transport.seek(0);
        if (!bench::waitFor([&] { return !state.isPlaying() && state.currentTime() < 0.001 && view.isUpToDate(); }, 30'000)) {
            fmt::print("error: the editor does not stand paused at the start\n");
            return 1;
        }
        bench::MonitorRecording heard(soundPath);
        // Half a second of the server's silence before the first action.
        if (!bench::waitFor([&] { return heard.recorded() > bench::heardSampleRate / 2; }, 10'000)) {
            fmt::print("error: the sink's monitor cannot be recorded (parec)\n");
            return 1;
        }
        const Issued issued = runSchedule(
            *actions, heard,
            [&](const SeekAction& a) {
                if (a.kind == QStringLiteral("seek"))
                    transport.seek(a.target);
                else if (a.kind == QStringLiteral("start"))
                    transport.seek(0);
                else
                    transport.togglePlayback();
            },
            [&](int ms) { bench::waitFor([] { return false; }, ms, 1); });
        heard.stop();
        if (state.isPlaying())
            transport.togglePlayback();
        QStringList at;
        for (std::int64_t sample : issued.at)
            at << QString::number(sample);
        const auto url = state.recordingURL();
        fmt::print("seeks schedule={}\nseeks file={}\nseeks at={}\nseeks latest={:.4f}\n", scheduleText(*actions).toStdString(),
                   url ? QFileInfo(url->toLocalFile()).canonicalFilePath().toStdString() : std::string("none"), at.join(QLatin1Char(',')).toStdString(),
                   issued.latest);
        app.processEvents();
        return 0;
    });
}

// One side's run of the schedule: what it says it ran, on which file, and what the monitor heard.
struct SeekRun {
    bool ok = false;
    QString schedule;
    QString file;
    std::vector<std::int64_t> at;
    double latest = 0;
    std::vector<std::int16_t> heard;
    QString detail;
};

SeekRun runOursSeeks(const QString& movie, const QString& schedule)
{
    SeekRun run;
    Side side;
    const QString text = QString::fromUtf8(runChild(QCoreApplication::applicationFilePath(), {QStringLiteral("--seeks"), movie, schedule}, side, 300));
    run.ok = side.ok;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QStringLiteral("seeks schedule=")))
            run.schedule = value;
        else if (line.startsWith(QStringLiteral("seeks file=")))
            run.file = value;
        else if (line.startsWith(QStringLiteral("seeks latest=")))
            run.latest = value.toDouble();
        else if (line.startsWith(QStringLiteral("seeks at=")))
            for (const QString& n : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                run.at.push_back(n.toLongLong());
    }
    run.heard = bench::readHeard(heardPath(movie, QStringLiteral("ours-seeks-heard.raw")));
    run.ok = run.ok && !run.at.empty() && !run.heard.empty();
    if (!run.ok)
        run.detail = text.trimmed();
    return run;
}

// mpv plays the movie in a window of kWindow, paused at its start, and runs the schedule from its
// JSON IPC, while this process records the monitor.
SeekRun runMpvSeeks(const QString& movie, const QString& folder, const std::vector<SeekAction>& actions)
{
    SeekRun run;
    const QString socketPath = QDir(folder).filePath(QStringLiteral("mpv-seeks.socket"));
    QProcess mpv;
    mpv.setProcessChannelMode(QProcess::MergedChannels);
    const auto stop = qScopeGuard([&] {
        mpv.kill();
        mpv.waitForFinished();
        QFile::remove(socketPath);
    });
    QLocalSocket socket;
    if (auto failed = bench::startMpvWithIpc(mpv,
                                             {QStringLiteral("--no-config"), QStringLiteral("--no-terminal"), QStringLiteral("--vo=x11"),
                                              QStringLiteral("--ao=pulse"), QStringLiteral("--hwdec=no"),
                                              QStringLiteral("--geometry=%1x%2").arg(kWindow.width()).arg(kWindow.height()),
                                              QStringLiteral("--pause"), QStringLiteral("--keep-open=yes"), movie},
                                             socketPath, socket)) {
        run.detail = *failed;
        return run;
    }
    QByteArray pending;
    // A property's value as mpv answers it; none on an error.
    int request = 0;
    const auto property = [&](const char* name) -> std::optional<QJsonValue> {
        const int id = ++request;
        socket.write(QStringLiteral("{\"command\":[\"get_property\",\"%1\"],\"request_id\":%2}\n").arg(QLatin1String(name)).arg(id).toUtf8());
        socket.flush();
        std::optional<QJsonValue> value;
        bool answered = false;
        bench::waitFor([&] {
            pending += socket.readAll();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QJsonObject line = QJsonDocument::fromJson(pending.left(end)).object();
                pending.remove(0, end + 1);
                if (line.value(QStringLiteral("request_id")).toInt() == id) {
                    answered = true;
                    if (line.value(QStringLiteral("error")).toString() == QStringLiteral("success"))
                        value = line.value(QStringLiteral("data"));
                }
            }
            return answered;
        }, 10'000, 5);
        return value;
    };
    // Paused on its first picture, the movie open.
    if (!bench::waitFor([&] {
            const auto time = property("time-pos");
            return time && time->isDouble() && time->toDouble() < 0.001;
        }, 30'000, 50)) {
        run.detail = QStringLiteral("mpv did not open the movie");
        return run;
    }
    bench::MonitorRecording heard(QDir(folder).filePath(QStringLiteral("mpv-seeks-heard.raw")));
    if (!bench::waitFor([&] { return heard.recorded() > bench::heardSampleRate / 2; }, 10'000)) {
        run.detail = QStringLiteral("the sink's monitor cannot be recorded (parec)");
        return run;
    }
    const Issued issued = runSchedule(
        actions, heard,
        [&](const SeekAction& a) {
            if (a.kind == QStringLiteral("seek"))
                socket.write(QStringLiteral("{\"command\":[\"seek\",%1,\"absolute+exact\"]}\n").arg(a.target, 0, 'f', 3).toUtf8());
            else if (a.kind == QStringLiteral("start"))
                socket.write("{\"command\":[\"seek\",0,\"absolute+exact\"]}\n");
            else
                socket.write("{\"command\":[\"cycle\",\"pause\"]}\n");
            socket.flush();
        },
        [&](int ms) {
            // Its answers are read as they come, not left to fill the socket.
            bench::waitFor([] { return false; }, ms, 1);
            pending += socket.readAll();
            pending = pending.mid(std::max<qsizetype>(0, pending.lastIndexOf('\n') + 1));
        });
    heard.stop();
    const auto path = property("path");
    run.file = path ? QFileInfo(path->toString()).canonicalFilePath() : QString();
    run.schedule = scheduleText(actions);
    run.at = issued.at;
    run.latest = issued.latest;
    run.heard = bench::readHeard(QDir(folder).filePath(QStringLiteral("mpv-seeks-heard.raw")));
    run.ok = !run.heard.empty() && mpv.state() == QProcess::Running;
    if (!run.ok)
        run.detail = QString::fromUtf8(mpv.readAll());
    return run;
}

// What the monitor heard after one action.
struct Transition {
    QString kind;
    double target = 0;
    double expected = 0;                 // the moment the new sound should be
    std::optional<double> start;         // seconds from the command to the new sound
    std::optional<double> moment;        // the moment heard as it started
    double longestBreak = 0;             // seconds, silent or skipped, in its first second
    double looked = 0;                   // seconds of it looked at (up to the next action)
    std::optional<double> stopped;       // a pause: seconds until the sound stopped
    double superseded = 0;               // seconds of an earlier action's late sound heard first
};

std::vector<Transition> transitions(const bench::HeardMoments& h, const std::vector<SeekAction>& actions, const std::vector<std::int64_t>& at)
{
    constexpr int step = bench::HeardMoments::step;
    constexpr double rate = bench::heardSampleRate;
    const std::int64_t length = std::int64_t(h.samples.size());
    const std::int64_t steps = std::int64_t(h.moments.size());
    std::vector<Transition> result;
    // Earlier actions whose new sound had not come by the next one: the moment each asked for and
    // its command. Their sound coming late is theirs, not the new sound of a later action.
    std::vector<std::pair<double, std::int64_t>> late;
    for (std::size_t i = 0; i < actions.size() && i < at.size(); ++i) {
        const SeekAction& a = actions[i];
        const std::int64_t command = at[i];
        const std::int64_t next = i + 1 < at.size() ? at[i + 1] : length;
        Transition t;
        t.kind = a.kind;
        t.target = a.target;
        if (a.kind == QStringLiteral("pause")) {
            for (std::int64_t s = command; s < next; ++s)
                if (h.quietAt(s)) {
                    t.stopped = double(s - command) / rate;
                    break;
                }
            result.push_back(t);
            continue;
        }
        // The sound just before the command, and the last moment heard before it.
        std::optional<std::int64_t> before;
        for (std::int64_t g = std::min(steps, command / step) - 1; g >= 0; --g)
            if (g * step + bench::HeardMoments::window <= command && h.steady(g)) {
                before = g;
                break;
            }
        const bool soundingAtCommand = before && !h.quiet(*before * step, command) && command - *before * step < std::int64_t(0.05 * rate);
        t.expected = a.kind == QStringLiteral("seek") ? a.target
                     : a.kind == QStringLiteral("start") ? 0
                     : before ? h.moment(*before) + double(bench::HeardMoments::window / 2) / rate
                              : 0;
        // The new sound: the first steady moment after the command that is neither the old sound
        // going on nor an earlier action's sound come late (which begins at the moment that action
        // asked for, and goes on from there).
        std::optional<std::int64_t> found;
        std::optional<std::int64_t> following;   // the window of the sound passed over
        bool followingLate = false;
        if (soundingAtCommand)
            following = before;
        for (std::int64_t g = (command + step - 1) / step; g < steps && g * step < next; ++g) {
            if (!h.steady(g))
                continue;
            if (following) {
                const double going = h.moment(*following) + double(bench::HeardMoments::middle(g) - bench::HeardMoments::middle(*following)) / rate;
                if (std::abs(h.moment(g) - going) < 0.03) {
                    t.superseded += followingLate ? double(step) / rate : 0;
                    continue;
                }
            }
            if (std::any_of(late.begin(), late.end(), [&](const std::pair<double, std::int64_t>& l) { return std::abs(h.moment(g) - l.first) < 0.1; })) {
                following = g;
                followingLate = true;
                t.superseded += double(step) / rate;
                continue;
            }
            found = g;
            break;
        }
        if (found)
            late.clear();
        else
            late.emplace_back(t.expected, command);
        // KELVARA_BENCH_SEEK_TRACE: what was heard after each action, every 20 ms ("." a break, "?" no
        // steady pitch), and the breaks (from the command, ms + length), to check the reading.
        if (qEnvironmentVariableIsSet("KELVARA_BENCH_SEEK_TRACE")) {
            std::string trace;
            for (std::int64_t g = command / step; g < steps && g * step < std::min(next, command + std::int64_t(rate)); g += 4)
                trace += h.steady(g) ? fmt::format(" {:.3f}", h.moment(g)) : h.quiet(g * step, g * step + bench::HeardMoments::window) ? std::string(" .") : std::string(" ?");
            std::string runs;
            for (std::int64_t x = command; x < std::min(next, command + std::int64_t(rate)); ++x)
                if (h.quietAt(x) && !h.quietAt(x - 1)) {
                    std::int64_t e = x;
                    while (e < next && h.quietAt(e))
                        ++e;
                    runs += fmt::format(" {:.1f}+{:.1f}", (x - command) / rate * 1000, (e - x) / rate * 1000);
                }
            fmt::print("trace {} {}:{}\nquiet {}:{}\n", i, a.kind.toStdString(), trace, i, runs);
        }
        if (!found) {
            t.looked = double(next - command) / rate;
            result.push_back(t);
            continue;
        }
        // Sample-exact where a break ends just before it.
        std::int64_t begin = *found * step;
        for (std::int64_t s = begin - 1; s >= std::max(command, begin - step); --s)
            if (h.quietAt(s)) {
                begin = s + 1;
                break;
            }
        t.start = double(begin - command) / rate;
        t.moment = h.moment(*found) - double(bench::HeardMoments::middle(*found) - begin) / rate;
        // Its first second, or up to the next action: silences, and jumps of the moment heard.
        const std::int64_t end = std::min(begin + std::int64_t(rate), next);
        t.looked = double(end - begin) / rate;
        for (std::int64_t s = begin; s < end;) {
            if (!h.quietAt(s)) {
                ++s;
                continue;
            }
            std::int64_t e = s;
            while (e < end && h.quietAt(e))
                ++e;
            t.longestBreak = std::max(t.longestBreak, double(e - s) / rate);
            s = e;
        }
        std::optional<std::int64_t> last;
        for (std::int64_t g = *found; g < steps && g * step + bench::HeardMoments::window <= end; ++g) {
            if (!h.steady(g))
                continue;
            // Under 15 ms the pitch does not tell a jump from its own unevenness (most at the movie's
            // low-pitched start, where the encoder's first frames are).
            if (last) {
                const double jump = std::abs(h.moment(g) - h.moment(*last) - double((g - *last) * step) / rate);
                if (jump > 0.015)
                    t.longestBreak = std::max(t.longestBreak, jump);
            }
            last = g;
        }
        result.push_back(t);
    }
    return result;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = std::size_t(std::ceil(share * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// One side's transitions over all its runs.
struct SeekFigures {
    std::vector<double> starts;   // ms; infinite where none came before the next action
    std::vector<double> stops;    // ms, pauses
    int sounds = 0;               // actions that start a new sound
    int notHeard = 0;             // no new sound before the next action
    int wrong = 0;                // the new sound more than 0.1 s off the moment asked for
    int broken = 0;               // a break over 20 ms in its first second
    int superseded = 0;           // an earlier action's late sound heard before it
    double longest = 0;           // ms
};

void addRun(SeekFigures& f, const char* name, const std::vector<Transition>& list)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Transition& t = list[i];
        const std::string what = t.kind == QStringLiteral("seek") ? fmt::format("seek {:.3f}", t.target) : t.kind.toStdString();
        if (t.kind == QStringLiteral("pause")) {
            if (t.stopped)
                f.stops.push_back(*t.stopped * 1000);
            fmt::print("  {} {:2} {}: {}\n", name, i, what, t.stopped ? fmt::format("silent after {:.1f} ms", *t.stopped * 1000) : "the sound went on");
            continue;
        }
        ++f.sounds;
        if (!t.start) {
            ++f.notHeard;
            f.starts.push_back(INFINITY);
            fmt::print("  {} {:2} {}: NO NEW SOUND in the {:.0f} ms before the next action\n", name, i, what, t.looked * 1000);
            continue;
        }
        f.starts.push_back(*t.start * 1000);
        const bool wrong = std::abs(*t.moment - t.expected) > 0.1;
        f.wrong += wrong ? 1 : 0;
        f.broken += t.longestBreak > 0.020 ? 1 : 0;
        f.longest = std::max(f.longest, t.longestBreak * 1000);
        fmt::print("  {} {:2} {}: new sound after {:.1f} ms, at {:.3f} s of the movie ({} {:.3f}), longest break {:.1f} ms in "
                   "its first {:.0f} ms{}\n",
                   name, i, what, *t.start * 1000, *t.moment, wrong ? "WRONG, asked" : "asked", t.expected, t.longestBreak * 1000,
                   t.looked * 1000,
                   t.superseded > 0 ? fmt::format(", after {:.0f} ms of an earlier action's late sound", t.superseded * 1000) : "");
        f.superseded += t.superseded > 0 ? 1 : 0;
    }
}

// Milliseconds, or "unheard" for an action whose sound had not come by the next one.
std::string shownMs(double ms)
{
    return std::isinf(ms) ? std::string("unheard") : fmt::format("{:.1f}", ms);
}

void printFigures(const char* name, const SeekFigures& f, int burners)
{
    fmt::print("seeks, {} with {} busy loops: new sound after median {} / p95 {} / max {} ms, those heard later than the next action "
               "counted as longest ({} of {} heard before "
               "the next action), {} at the wrong moment (> 0.1 s off), {} with a break > 20 ms in the first second, longest "
               "break {:.1f} ms, {} after an earlier action's late sound; a pause silent after median {:.1f} ms\n",
               name, burners, shownMs(median(f.starts)), shownMs(percentile(f.starts, 0.95)),
               shownMs(f.starts.empty() ? 0.0 : *std::max_element(f.starts.begin(), f.starts.end())), f.sounds - f.notHeard, f.sounds,
               f.wrong, f.broken, f.longest, f.superseded, median(f.stops));
}

// Runs the seek series `runs` times, each with its own schedule from `seed` on; false when a side
// failed or the sides did not get the same schedule on the same file.
bool seekSeries(const QString& movie, const QString& folder, unsigned seed, int runs, int burners)
{
    SeekFigures ours, mpv;
    bool same = true;
    const QString file = QFileInfo(movie).canonicalFilePath();
    for (int run = 0; run < runs; ++run) {
        const unsigned runSeed = seed + unsigned(run);
        const std::vector<SeekAction> actions = makeSchedule(runSeed);
        const QString schedule = scheduleText(actions);
        fmt::print("seek run {}: seed {}, load average before {}\nschedule: {}\n", run + 1, runSeed, bench::loadAverage().toStdString(),
                   schedule.toStdString());
        std::fflush(stdout);
        const SeekRun o = runOursSeeks(movie, schedule);
        const SeekRun m = runMpvSeeks(movie, folder, actions);
        if (!o.ok || !m.ok) {
            fmt::print("a seek run failed (ours {}, mpv {})\nours: {}\nmpv: {}\n", o.ok, m.ok, o.detail.toStdString(), m.detail.toStdString());
            return false;
        }
        const bool sameRun = o.schedule == schedule && m.schedule == schedule && o.file == file && m.file == file
                             && o.at.size() == actions.size() && m.at.size() == actions.size();
        fmt::print("seek run {}: whole editor ran {} on {} (latest action {:.1f} ms late), mpv ran {} on {} (latest {:.1f} ms "
                   "late): {}\n",
                   run + 1, o.schedule == schedule ? "the schedule" : "ANOTHER SCHEDULE", o.file.toStdString(), o.latest * 1000,
                   m.schedule == schedule ? "the schedule" : "ANOTHER SCHEDULE", m.file.toStdString(), m.latest * 1000,
                   sameRun ? "same" : "DIFFERENT");
        same = same && sameRun;
        const bench::HeardMoments oh = bench::momentsHeard(o.heard);
        const bench::HeardMoments mh = bench::momentsHeard(m.heard);
        if (!oh.heard || !mh.heard)
            fmt::print("seek run {}: {}\n", run + 1, !oh.heard ? "the whole editor was NOT HEARD" : "mpv was NOT HEARD");
        addRun(ours, "whole editor", transitions(oh, actions, o.at));
        addRun(mpv, "mpv", transitions(mh, actions, m.at));
    }
    fmt::print("load average after the seeks: {}\n", bench::loadAverage().toStdString());
    fmt::print("check: both sides ran the same schedules ({} runs of {} actions from seed {}) on the same file: {}\n", runs,
               kSeekActions, seed, same ? "yes" : "NO");
    printFigures("whole editor", ours, burners);
    printFigures("mpv", mpv, burners);
    if (!mpv.starts.empty() && !ours.starts.empty() && std::isfinite(median(ours.starts)) && std::isfinite(median(mpv.starts)))
        fmt::print("seeks: ratio whole editor / mpv of the median time to the new sound: {:.2f}\n", median(ours.starts) / median(mpv.starts));
    return same;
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
    if (argc == 4 && QByteArray(argv[1]) == "--seeks") {
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication app(argc, argv);
        return seekInEditor(app, QString::fromLocal8Bit(argv[2]), QString::fromUtf8(argv[3]));
    }
    QCoreApplication app(argc, argv);
    const int burnerCount = bench::burnersOption(argc, argv);
    // "--seeks-only": the seek series alone; "--seed N" its first schedule's seed (a fresh one otherwise).
    bool seeksOnly = false;
    unsigned seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--seeks-only")
            seeksOnly = true;
        else if (QByteArray(argv[i]) == "--seed" && i + 1 < argc)
            seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
    }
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
    // frame every 2 s, fragmented QuickTime, with a stereo AAC track of system sound: a tone whose
    // rising pitch names each moment.
    QProcess make;
    make.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(kFps).arg(kSeconds), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                bench::chirpSource(kSeconds), QStringLiteral("-c:v"),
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
    // The breaks after seeks are heard: without a sound server there is nothing to measure.
    const auto seeks = [&] {
        if (!sound) {
            fmt::print("seeks: no sound server, no seek series\n");
            return true;
        }
        return seekSeries(movie, dir.path(), seed, pairs, burnerCount);
    };
    if (seeksOnly)
        return seeks() ? 0 : 1;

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
    const bool seeksSame = seeks();
    return same && seeksSame ? 0 : 1;
}
