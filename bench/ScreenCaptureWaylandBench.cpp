// Records the whole output of the headless Wayland session (scripts/with-wayland-session.sh: sway,
// one 1280x720 output at 60 Hz, PipeWire and the screen-cast portal) while a Wayland client of the
// toolkit repaints all of it 60 times a second, through the screen-cast portal and PortalScreenGrabber
// into MovieWriter (live mode, the recorded movie's settings), and through wf-recorder (the wlroots
// recorder) with the same x264 options, in turn, pair by pair (ours, wf-recorder, ours, ...), so
// that a load drifting over the run falls on both alike; the processor ratio is taken within each
// pair and its median printed, per new picture: the frames whose decoded picture shows another tick
// of the animation than the frame before (ours repeats the last picture on a tick when none came,
// wf-recorder writes only new ones). Prints the frames each kept against those expected, the ticks each
// movie holds a picture of (TickCount.h), the dropped frames ours counted beside the ticks its
// movie lacks, the processor seconds of each and the check that both movies have the same size
// and rate. Beside ours it gives the processor time the portal's back-end (xdg-desktop-portal-wlr)
// spent meanwhile: it copies the pictures into our stream, which wf-recorder does itself.
//
// wf-recorder 0.3 has no constant-rate option: it takes a picture each time the compositor shows a
// new one, which the animation makes 60 times a second; its rate is read from its movie.
//
// Options: --seconds N (default 20), --pairs N (default 3), --burner [N] (N busy-loop processes,
// default half the processor cores, running for the whole run, as a busy machine). Started outside
// the session it runs itself again inside one of its own.

#include "platform/capture/PortalScreenGrabber.h"
#include "platform/media/MovieWriter.h"
#include "recording/RecordedScreenMovie.h"
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "ProcessorTime.h"
#include "TickCount.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvara;

namespace {

const QSize kOutput(1280, 720);
constexpr int kRate = 60;

struct Options {
    int seconds = 20;
    int pairs = 3;
    int burners = 0;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            options.seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--pairs") == 0)
            options.pairs = std::clamp(std::atoi(argv[++i]), 1, 20);
    }
    options.burners = bench::burnersOption(argc, argv);
    return options;
}

// The whole output black, a white bar moving across and the tick number as bars along the bottom,
// repainted every tick.
class Animation final : public QRasterWindow {
public:
    Animation()
    {
        setFlag(Qt::FramelessWindowHint);
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
        m_timer.start(1000 / kRate);
    }
    std::int64_t painted() const { return m_painted; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const std::int64_t frame = m_clock.nsecsElapsed() * kRate / 1'000'000'000;
        const int w = width(), h = height();
        p.fillRect(0, 0, w, h, Qt::black);
        const int bar = std::max(8, w / 16);
        p.fillRect(int((frame * 8) % std::max(1, w - bar)), 0, bar, h, Qt::white);
        for (int bit = 0; bit < 16; ++bit)
            p.fillRect(bit * (w / 16), h - h / 8, w / 16, h / 8, (frame >> bit) & 1 ? QColor(0, 255, 0) : QColor(0, 0, 255));
        ++m_painted;
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    std::int64_t m_painted = 0;
};

// The animation in a process of its own, so no measured side's processor time includes it; made
// before this process has an application object. Returns once it is on screen (or has failed).
bench::Child startAnimation(bool& shown)
{
    shown = false;
    int ready[2];
    if (::pipe(ready) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        qputenv("QT_QPA_PLATFORM", "wayland");
        int argc = 1;
        char name[] = "bench_animation";
        char* argv[] = {name, nullptr};
        QGuiApplication app(argc, argv);
        Animation animation;
        animation.resize(kOutput);
        animation.show();
        const bool ok = bench::waitFor([&] { return animation.painted() > 10 && animation.size() == kOutput; }, 30'000);
        const char byte = ok ? 1 : 0;
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        ::close(ready[1]);
        if (!ok)
            ::_exit(1);
        QGuiApplication::exec();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    shown = pid > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
    return bench::Child(pid);
}

struct Run {
    double cpu = 0;
    double portalCpu = -1;       // ours: the portal back-end's, which copies the pictures into our stream; -1 when unknown
    std::int64_t delivered = 0;  // pictures the recorder handed to its encoder
    // Ours: the ticks left without a picture as a take counts them (no picture offered for the
    // tick, the writer refused it or its encoder dropped it); -1 for wf-recorder.
    std::int64_t counted = -1;
    std::int64_t newPictures = 0;  // frames of the movie that show another of the animation's ticks than the frame before
    bench::VideoProbe movie;
    bench::TickCount ticks;
    QString rate;                // the video stream's own rate, as ffprobe gives it
    std::vector<QString> warnings;
    bool ok = false;
};

QString streamRate(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                                        QStringLiteral("-show_entries"), QStringLiteral("stream=r_frame_rate,avg_frame_rate"),
                                        QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The frames of a movie that show a new picture: the animation's tick number, read from its bars
// in the decoded frames, differs from the frame before's. A repeated picture (ours repeats the last
// on a tick when none came) counts once, as wf-recorder writes only new ones.
std::int64_t countNewPictures(const QString& path)
{
    QProcess p;
    // The bars' lower half, each bar averaged to one pixel.
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-fps_mode"),
                                       QStringLiteral("passthrough"), QStringLiteral("-vf"),
                                       QStringLiteral("crop=iw:ih/16:0:ih-ih/16,scale=16:1:flags=area"), QStringLiteral("-f"),
                                       QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-")});
    p.waitForFinished(-1);
    const QByteArray pixels = p.readAllStandardOutput();
    constexpr qsizetype frameBytes = 16 * 3;
    std::int64_t pictures = 0;
    std::int64_t previous = -1;
    for (qsizetype at = 0; at + frameBytes <= pixels.size(); at += frameBytes) {
        const auto* rgb = reinterpret_cast<const std::uint8_t*>(pixels.constData() + at);
        std::int64_t tick = 0;
        for (int bit = 0; bit < 16; ++bit)
            if (rgb[bit * 3 + 1] > rgb[bit * 3 + 2])
                tick |= std::int64_t(1) << bit;
        pictures += tick != previous;
        previous = tick;
    }
    return pictures;
}

void probe(Run& run, const QString& path)
{
    run.newPictures = countNewPictures(path);
    run.movie = bench::probeVideo(path);
    run.ticks = bench::countMovieTicks(path, kRate);
    run.rate = streamRate(path);
}

Run recordOurs(const Options& options, const QString& path)
{
    Run run;
    removeWithoutFollowing(path);
    if (auto claimed = createExclusiveTemporaryFile(QFileInfo(path).fileName()); !claimed) {
        fmt::print("no movie file: {}\n", claimed.error().message.toStdString());
        return run;
    }
    const MovieWriterSettings settings = recordedScreenMovieSettings(path, kOutput, kRate, false, std::nullopt);
    auto writer = MovieWriter::create(settings);
    if (!writer) {
        fmt::print("MovieWriter failed: {}\n", writer.error().message.toStdString());
        return run;
    }
    PortalGrabSettings grab;
    grab.target = {ScreenGrabTarget::Kind::display, QRect(QPoint(0, 0), kOutput), 0};
    grab.framesPerSecond = kRate;
    std::optional<double> origin;
    // As a take counts them: the ticks passed over between pictures offered, and pictures refused.
    std::int64_t lastTick = -1;
    std::int64_t ticksSkipped = 0;
    std::int64_t refused = 0;
    MovieWriter* w = writer->get();
    const pid_t portal = pid_t(qEnvironmentVariableIntValue("KELVARA_TEST_PORTAL_BACKEND_PID"));
    const double portalBefore = portal > 0 ? bench::processSeconds(portal) : -1;
    const double cpuBefore = bench::processorSeconds(RUSAGE_SELF);
    auto grabber = PortalScreenGrabber::start(grab, [&](const ScreenFrame& frame) {
        if (!origin)
            origin = frame.hostTime;
        const std::int64_t tick = std::llround((frame.hostTime - *origin) * kRate);
        if (lastTick >= 0 && tick > lastTick + 1)
            ticksSkipped += tick - lastTick - 1;
        lastTick = std::max(lastTick, tick);
        if (!w->appendVideoFrame(frame.bgra, frame.bytesPerLine, frame.hostTime - *origin, frame.picture))
            ++refused;
    });
    if (!grabber) {
        fmt::print("PortalScreenGrabber failed: {}\n", grabber.error().message.toStdString());
        return run;
    }
    if ((*grabber)->size() != kOutput)
        fmt::print("the stream is {}x{}, not the output's size\n", (*grabber)->size().width(), (*grabber)->size().height());
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    run.delivered = (*grabber)->statistics().framesDelivered;
    run.warnings = (*grabber)->warnings();
    grabber->reset();
    if (const double portalAfter = portal > 0 ? bench::processSeconds(portal) : -1; portalBefore >= 0 && portalAfter >= 0)
        run.portalCpu = portalAfter - portalBefore;
    const Status finished = w->finish();
    run.cpu = bench::processorSeconds(RUSAGE_SELF) - cpuBefore;
    run.counted = ticksSkipped + refused + w->dropCounts().videoFrames;
    run.ok = bool(finished);
    if (!finished)
        fmt::print("our movie failed: {}\n", finished.error().message.toStdString());
    probe(run, path);
    return run;
}

Run recordWfRecorder(const Options& options, const std::vector<std::string>& arguments, const QString& path)
{
    Run run;
    QFile::remove(path);
    const pid_t pid = bench::spawn(arguments, true);
    if (pid <= 0) {
        fmt::print("wf-recorder could not be started\n");
        return run;
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    // Ctrl+C is how it is told to finish its movie.
    ::kill(pid, SIGINT);
    const bench::ChildEnd end = bench::waitChild(pid);
    run.cpu = end.cpu;
    run.ok = end.ok;
    probe(run, path);
    run.delivered = run.movie.frames;
    return run;
}

// The rate a movie's pictures came at: frames over length.
double measuredRate(const bench::VideoProbe& movie)
{
    return movie.duration > 0 ? double(movie.frames) / movie.duration : 0;
}

// Runs this program again inside a headless Wayland session of its own.
int runInSession(int argc, char** argv)
{
    const std::string script = std::string(KELVARA_SOURCE_DIR) + "/scripts/with-wayland-session.sh";
    ::setenv("KELVARA_PORTAL_PRELOAD", KELVARA_PORTAL_PRELOAD, 0);
    std::vector<char*> arguments{const_cast<char*>(script.c_str())};
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(script.c_str(), arguments.data());
    fmt::print("{} could not be run: {}\n", script, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* missing = std::getenv("KELVARA_TEST_WAYLAND_MISSING"); missing && *missing) {
        fmt::print("skipped: the headless Wayland session needs {} (scripts/install-deps.sh test)\n", missing);
        return 0;
    }
    if (!std::getenv("KELVARA_TEST_WAYLAND"))
        return runInSession(argc, argv);
    const Options options = parse(argc, argv);
    bool shown = false;
    const bench::Child animation = startAnimation(shown);
    if (!shown) {
        fmt::print("the animation could not be shown\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const auto folder = bench::temporaryBase();
    if (!folder)
        return 1;
    const QString ours = QDir(*folder).filePath(QStringLiteral("bench_wayland_ours.mov"));
    const QString theirs = QDir(*folder).filePath(QStringLiteral("bench_wayland_wf_recorder.mov"));
    const std::int64_t expected = std::int64_t(options.seconds) * kRate;
    // The recorder's encoder settings (MovieWriter, recordedScreenMovieSettings), given to wf-recorder.
    const MovieWriterSettings settings = recordedScreenMovieSettings(ours, kOutput, kRate, false, std::nullopt);
    // Ours puts a key frame every so many seconds; x264 takes a group of 0 frames as every frame a key frame.
    const int keyFrameGroup = settings.keyFrameInterval > 0 ? settings.keyFrameInterval
                                                            : std::max(1, int(std::lround(settings.keyFrameSeconds * kRate)));
    const std::vector<std::string> wfRecorder = {
        // Without the filter this version encodes 4:4:4 whatever -x says; with it, the BT.709
        // limited-range 4:2:0 conversion ours makes.
        "wf-recorder", "-o", "HEADLESS-1", "-c", "libx264", "-x", "yuv420p", "-F", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
        "-b", "0",
        "-p", "preset=" + settings.encoderPreset.toStdString(), "-p", "crf=23", "-p", "tune=zerolatency",
        "-p", fmt::format("g={}", keyFrameGroup), "-p", "color_primaries=bt709", "-p", "color_trc=bt709",
        "-p", "colorspace=bt709", "-m", "mov", "-f", theirs.toStdString()};

    fmt::print("screen capture on Wayland: the {}x{} output at {} fps for {} s while a Wayland client repaints all of it {} times a second\n",
               kOutput.width(), kOutput.height(), kRate, options.seconds, kRate);
    fmt::print("load average before: {}\n", bench::loadAverage().toStdString());
    fmt::print("ours: screen-cast portal -> PipeWire (shared memory) -> PortalScreenGrabber -> MovieWriter live, h264 libx264 preset {}, "
               "default quality (crf 23), keyframe every {} frames, no B-frames, tune zerolatency, fragmented mov, yuv420p, bt709\n",
               settings.encoderPreset.toStdString(), keyFrameGroup);
    std::string command;
    for (const auto& a : wfRecorder)
        command += a + " ";
    fmt::print("wf-recorder: {}(stopped with SIGINT after {} s)\n", command, options.seconds);

    // The busy loops run from here to the end, under every recording of the run.
    const std::vector<bench::Child> burners = bench::startBurners(options.burners);

    std::vector<std::pair<Run, Run>> pairs;
    std::vector<double> ratios;
    std::vector<double> withPortal;  // ours and the portal back-end together, over wf-recorder
    for (int pair = 0; pair < options.pairs; ++pair) {
        Run a = recordOurs(options, ours);
        Run b = recordWfRecorder(options, wfRecorder, theirs);
        // Processor time per new picture, ours over wf-recorder's.
        const double ratio = b.cpu > 0 && a.newPictures > 0 && b.newPictures > 0
                                 ? (a.cpu / double(a.newPictures)) / (b.cpu / double(b.newPictures))
                                 : 0;
        fmt::print("pair {}: ours {:.2f} cpu s, {} frames of which {} new (the portal back-end {:.2f} cpu s meanwhile); wf-recorder {:.2f} "
                   "cpu s, {} frames of which {} new; cpu per new picture, ratio {:.3f} (load {})\n",
                   pair + 1, a.cpu, a.movie.frames, a.newPictures, a.portalCpu, b.cpu, b.movie.frames, b.newPictures, ratio,
                   bench::loadAverage().toStdString());
        ratios.push_back(ratio);
        if (a.portalCpu >= 0 && ratio > 0)
            withPortal.push_back(ratio * (a.cpu + a.portalCpu) / a.cpu);
        pairs.emplace_back(std::move(a), std::move(b));
    }
    const std::size_t middle = bench::medianIndex(ratios);
    const Run& mine = pairs[middle].first;
    const Run& reference = pairs[middle].second;
    const bool allOk = std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first.ok && p.second.ok; });

    const auto percent = [&](std::int64_t n) { return 100.0 * double(n) / double(expected); };
    const auto size = [](const bench::VideoProbe& p) { return fmt::format("{}x{} {:.2f} s", p.width, p.height, p.duration); };
    fmt::print("\n{:<14} {:>8} {:>10} {:>10} {:>13} {:>20} {:>12} {:>16}\n", "", "cpu s", "delivered", "frames", "of exp. %",
               "movie size, length", "frames/s", "stream rate");
    for (const auto& [name, run] : {std::pair<const char*, const Run*>{"ours", &mine}, {"wf-recorder", &reference}})
        fmt::print("{:<14} {:>8.2f} {:>10} {:>10} {:>13.2f} {:>20} {:>12.2f} {:>16}\n", name, run->cpu, run->delivered, run->movie.frames,
                   percent(run->movie.frames), size(run->movie), measuredRate(run->movie), run->rate.toStdString());
    fmt::print("\nticks in each movie (a frame counts for the tick whose period it was taken in):\n");
    fmt::print("{:<14} {:>10} {:>10} {:>10} {:>12} {:>10}\n", "", "frames", "ticks kept", "ticks due", "same tick", "kept %");
    for (const auto& [name, t] : {std::pair<const char*, const bench::TickCount*>{"ours", &mine.ticks}, {"wf-recorder", &reference.ticks}})
        fmt::print("{:<14} {:>10} {:>10} {:>10} {:>12} {:>10.2f}\n", name, t->frames, t->kept, t->due, t->sameTick, t->percent());
    fmt::print("\nexpected frames: {}\n", expected);
    for (const QString& warning : mine.warnings)
        fmt::print("our warning: {}\n", warning.toStdString());
    // wf-recorder cannot place key frames by time, so it gets a group as long as ours's spacing at
    // this rate; that setting aside, the two encoders must do the same work.
    const auto withoutGroup = [](const QString& options) {
        QStringList kept = options.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        kept.removeIf([](const QString& o) { return o.startsWith(QLatin1String("keyint=")) || o.startsWith(QLatin1String("keyint_min=")); });
        return kept.join(QLatin1Char(' '));
    };
    const bool sameWork = bench::printOptionStrings(withoutGroup(bench::x264Options(ours)), withoutGroup(bench::x264Options(theirs)), "x264",
                                                    "wf-recorder");
    if (!sameWork)
        fmt::print("the two encoders' options differ beyond the key-frame group: no verdict\n");
    const bool sameSize = mine.movie.width == reference.movie.width && mine.movie.height == reference.movie.height;
    const bool sameRate = std::abs(measuredRate(mine.movie) - measuredRate(reference.movie)) <= 0.01 * kRate;
    // wf-recorder keeps a picture only when one came in time, so a rate below ours is frames it lost.
    fmt::print("check: same size {} ({}x{} and {}x{}), same rate {} ({:.2f} and {:.2f} frames/s kept; ours at a constant {}, wf-recorder "
               "at the compositor's pace)\n",
               sameSize ? "yes" : "NO", mine.movie.width, mine.movie.height, reference.movie.width, reference.movie.height,
               sameRate ? "yes" : "NO", measuredRate(mine.movie), measuredRate(reference.movie), kRate);
    const auto perPicture = [](const Run& run) { return run.newPictures > 0 ? 1000.0 * run.cpu / double(run.newPictures) : 0.0; };
    fmt::print("new pictures in each movie: ours {} of {} frames, wf-recorder {} of {} frames\n", mine.newPictures, mine.movie.frames,
               reference.newPictures, reference.movie.frames);
    if (perPicture(reference) > 0)
        fmt::print("cpu per new picture: ours {:.2f} ms, wf-recorder {:.2f} ms, ratio {:.3f}\n", perPicture(mine), perPicture(reference),
                   perPicture(mine) / perPicture(reference));
    std::string each;
    for (double r : ratios)
        each += fmt::format(" {:.3f}", r);
    fmt::print("check: {} pairs run in turn, ours then wf-recorder; figures above are the median pair's\n", pairs.size());
    fmt::print("cpu per new picture, ours / wf-recorder, pair by pair: median {:.3f} (pairs:{}) (goal <= 1.0)\n", ratios[middle], each);
    // wf-recorder copies the compositor's pictures itself; ours has the portal's back-end copy them.
    if (!withPortal.empty()) {
        std::string portalEach;
        for (double r : withPortal)
            portalEach += fmt::format(" {:.3f}", r);
        fmt::print("cpu per new picture, (ours + the portal back-end) / wf-recorder, pair by pair: median {:.3f} (pairs:{})\n",
                   withPortal[bench::medianIndex(withPortal)], portalEach);
    }
    std::int64_t fewer = 0;
    for (const auto& [a, b] : pairs)
        fewer += a.movie.frames < b.movie.frames;
    fmt::print("frames kept, ours: {:.2f} % (goal >= 99.5 %); wf-recorder {:.2f} %; pairs where ours kept fewer than wf-recorder: {} "
               "(goal 0)\n",
               percent(mine.movie.frames), percent(reference.movie.frames), fewer);
    fmt::print("ticks kept in the movie: ours {:.2f} %, wf-recorder {:.2f} %\n", mine.ticks.percent(), reference.ticks.percent());
    fmt::print("dropped frames counted by ours (as a take counts them): {}, ticks its movie lacks: {}\n", mine.counted,
               mine.ticks.due - mine.ticks.kept);
    fmt::print("load average after: {}\n", bench::loadAverage().toStdString());
    for (const QString& path : {ours, theirs})
        QFile::remove(path);
    return allOk && sameWork ? 0 : 1;
}
