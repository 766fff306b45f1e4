// Records a 1920x1080 screen at 60 frames per second while an animation repaints the whole screen
// at 60 frames per second, through ScreenGrabber into MovieWriter (live mode, the recorded movie's
// settings) and through `ffmpeg -f x11grab` into the same encoder settings, side by side in one run
// on the same X server, in turn, pair by pair (ours, ffmpeg, ours, ffmpeg, ...), so that a load
// drifting over the run falls on both alike; the processor ratio is taken within each pair and its
// median printed. Prints the processor seconds of each (our own process's; the ffmpeg child's), the frames each delivered against the frames expected, the frames and sizes found in
// both movies, the ticks each movie holds a picture of against the ticks due over its length
// (TickCount.h: the measure the recording-bar benchmark gives too), and the extra cost of leaving
// one window of ours out of the picture.
//
// Ours goes the way a take's pictures go (ScreenWriterState in front of the writer), so an encoder that
// falls behind steps the take down as a recording does; the warnings our take gave are printed.
//
// Options: --seconds N (default 30), --rate N (default 60), --pairs N (default 3), --burner [N]: N
// busy-loop processes (default half the processor cores) running for the whole run, as a busy
// build beside the recording would. Uses the test display when scripts/with-test-services.sh
// started one, else starts an Xvfb of its own; never the user's.

#include "platform/capture/CaptureClock.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/media/MovieWriter.h"
#include "recording/RecordedScreenMovie.h"
#include "recording/RecordingSession.h"
#include "recording/ScreenCaptureService.h"
#include "recording/ScreenWriterState.h"
#include "support/TestWindows.h"
#include "AnimationProcess.h"
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "ProcessorTime.h"
#include "TickCount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;


struct OurRun {
    double cpu = 0;
    ScreenGrabStatistics statistics;
    std::int64_t written = 0;
    WriterDropCounts drops;
    bench::VideoProbe movie;
    bench::TickCount ticks;
    std::vector<QString> warnings;  // what the take would have said of itself
    bool ok = false;
};

OurRun recordOurs(const bench::TakeOptions& options, const QString& path, std::shared_ptr<OwnWindowList> own)
{
    OurRun run;
    // The recorder's own settings, written in place into a file made for it.
    removeWithoutFollowing(path);
    if (auto claimed = createExclusiveTemporaryFile(QFileInfo(path).fileName()); !claimed) {
        fmt::print("no movie file: {}\n", claimed.error().message.toStdString());
        return run;
    }
    const MovieWriterSettings settings = recordedScreenMovieSettings(path, QSize(kWidth, kHeight), options.rate, false, std::nullopt);
    auto writer = MovieWriter::create(settings);
    if (!writer) {
        fmt::print("MovieWriter failed: {}\n", writer.error().message.toStdString());
        return run;
    }
    ScreenGrabSettings grab;
    grab.target = {ScreenGrabTarget::Kind::display, QRect(0, 0, kWidth, kHeight), 0};
    grab.framesPerSecond = options.rate;
    grab.ownWindows = std::move(own);
    MovieWriter* w = writer->get();
    ScreenWriterState state(std::make_shared<CaptureTimeline>());
    state.install(std::move(*writer), -1, -1);
    const double cpuBefore = bench::processorSeconds(RUSAGE_SELF);
    auto grabber = ScreenGrabber::start(grab, [&](const ScreenFrame& frame) { state.appendVideo(frame); });
    if (!grabber) {
        fmt::print("ScreenGrabber failed: {}\n", grabber.error().message.toStdString());
        state.cancel();
        return run;
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    run.statistics = (*grabber)->statistics();
    grabber->reset();
    // Read before the finish hands the writer back.
    run.written = w->videoFramesWritten();
    run.drops = w->dropCounts();
    const std::optional<Status> finished = state.finish();
    run.cpu = bench::processorSeconds(RUSAGE_SELF) - cpuBefore;
    run.ok = finished && *finished;
    if (finished && !*finished)
        fmt::print("our movie failed: {}\n", finished->error().message.toStdString());
    if (run.statistics.ticksMissed > 0)
        run.warnings.push_back(ScreenCaptureService::missedFramesText(run.statistics.ticksMissed));
    if (const std::optional<QString> summary = dropSummary(state.counts()))
        run.warnings.push_back(*summary);
    run.movie = bench::probeVideo(path);
    run.ticks = bench::countMovieTicks(path, options.rate);
    return run;
}

struct FfmpegRun {
    double cpu = 0;
    bench::VideoProbe movie;
    bench::TickCount ticks;
    bool ok = false;
};

FfmpegRun recordFfmpeg(const std::vector<std::string>& arguments, const QString& path, int rate)
{
    FfmpegRun run;
    const pid_t pid = bench::spawn(arguments);
    if (pid <= 0)
        return run;
    const bench::ChildEnd end = bench::waitChild(pid);
    run.cpu = end.cpu;
    run.ok = end.ok;
    run.movie = bench::probeVideo(path);
    run.ticks = bench::countMovieTicks(path, rate);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TakeOptions options = bench::takeOptions(argc, argv, {30, 60, 3});
    bench::Child xvfb;
    if (const char* testDisplay = std::getenv("KELVARA_TEST_DISPLAY"); testDisplay && *testDisplay)
        ::setenv("DISPLAY", testDisplay, 1);
    else
        xvfb.pid = bench::startXvfb();
    if (!std::getenv("DISPLAY")) {
        fmt::print("no X display: Xvfb could not be started\n");
        return 1;
    }
    const bench::AnimationProcess animation(QRect(0, 0, kWidth, kHeight), options.rate);
    if (!animation.isShown()) {
        fmt::print("the animation could not be shown\n");
        return 1;
    }
    QCoreApplication app(argc, argv);

    const auto folder = bench::temporaryBase();
    if (!folder)
        return 1;
    const QString ours = QDir(*folder).filePath(QStringLiteral("bench_screen_ours.mov"));
    const QString oursExcluding = QDir(*folder).filePath(QStringLiteral("bench_screen_ours_excluding.mov"));
    const QString theirs = QDir(*folder).filePath(QStringLiteral("bench_screen_ffmpeg.mov"));
    const std::int64_t expected = std::int64_t(options.seconds) * options.rate;
    const std::string display = std::getenv("DISPLAY");
    // The recorder's key frames, so that both encoders do the same work: ours puts one every so
    // many seconds of the movie's time (x264 told of no group at all), and ffmpeg is told the same.
    const MovieWriterSettings settings = recordedScreenMovieSettings(ours, QSize(kWidth, kHeight), options.rate, false, std::nullopt);
    const bool byTime = settings.keyFrameInterval <= 0 && settings.keyFrameSeconds > 0;
    const int keyFrames = byTime ? std::max(1, int(std::lround(settings.keyFrameSeconds * options.rate))) : settings.keyFrameInterval;
    std::vector<std::string> keyFrameOptions;
    for (const QString& option : bench::keyFrameArguments(settings.keyFrameInterval, settings.keyFrameSeconds))
        keyFrameOptions.push_back(option.toStdString());
    std::vector<std::string> ffmpeg = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
        "-framerate", std::to_string(options.rate), "-video_size", fmt::format("{}x{}", kWidth, kHeight), "-i", display,
        "-t", std::to_string(options.seconds), "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "veryfast",
        "-crf", "23", "-bf", "0", "-pix_fmt", "yuv420p", "-color_primaries", "bt709",
        "-color_trc", "bt709", "-colorspace", "bt709", "-tune", "zerolatency", "-movflags",
        "frag_keyframe+empty_moov", "-frag_duration", "250000", "-flush_packets", "1", "-f", "mov",
        theirs.toStdString()};
    ffmpeg.insert(std::find(ffmpeg.begin(), ffmpeg.end(), "-bf"), keyFrameOptions.begin(), keyFrameOptions.end());

    fmt::print("screen capture: {}x{} at {} fps for {} s while the whole screen repaints {} times a second\n", kWidth,
               kHeight, options.rate, options.seconds, options.rate);
    fmt::print("load average before: {}\n", bench::loadAverage().toStdString());
    fmt::print("ours:   ScreenGrabber display (MIT-SHM, damage) -> ScreenWriterState -> MovieWriter live, h264 libx264 preset veryfast, "
               "default quality (crf 23), a key frame every {} frames, no B-frames, tune zerolatency, fragmented mov (0.25 s fragments), "
               "yuv420p, bt709, BGRA in\n",
               keyFrames);
    std::string command;
    for (const auto& a : ffmpeg)
        command += a + " ";
    fmt::print("ffmpeg: {}\n", command);
    // The busy loops run from here to the end, under every recording of the run.
    const std::vector<bench::Child> burners = bench::startBurners(options.burners);

    // Pair by pair; the figures below are those of the pair with the median ratio.
    std::vector<std::pair<OurRun, FfmpegRun>> pairs;
    std::vector<double> ratios;
    for (int pair = 0; pair < options.pairs; ++pair) {
        OurRun a = recordOurs(options, ours, std::make_shared<OwnWindowList>());
        FfmpegRun b = recordFfmpeg(ffmpeg, theirs, options.rate);
        const double ratio = b.cpu > 0 ? a.cpu / b.cpu : 0;
        fmt::print("pair {}: ours {:.2f} cpu s, {} frames; ffmpeg {:.2f} cpu s, {} frames; ratio {:.3f} (load {})\n", pair + 1, a.cpu,
                   a.movie.frames, b.cpu, b.movie.frames, ratio, bench::loadAverage().toStdString());
        for (const QString& warning : a.warnings)
            fmt::print("  our take's warning: {}\n", warning.toStdString());
        ratios.push_back(ratio);
        pairs.emplace_back(std::move(a), std::move(b));
    }
    const std::size_t middle = bench::medianIndex(ratios);
    const OurRun& mine = pairs[middle].first;
    const FfmpegRun& reference = pairs[middle].second;
    const auto allOk = std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first.ok && p.second.ok; });

    auto own = std::make_shared<OwnWindowList>();
    test::TestWindow window(QRect(760, 390, 400, 300), test::magenta);
    own->add(window.id());
    const OurRun excluding = recordOurs(options, oursExcluding, own);

    const auto size = [](const bench::VideoProbe& p) { return fmt::format("{}x{} {:.2f} s", p.width, p.height, p.duration); };
    const auto percent = [&](std::int64_t n) { return 100.0 * double(n) / double(expected); };
    fmt::print("\n{:<28} {:>10} {:>12} {:>10} {:>14} {:>20}\n", "", "cpu s", "delivered", "of exp. %", "movie frames",
               "movie size, length");
    fmt::print("{:<28} {:>10.2f} {:>12} {:>10.2f} {:>14} {:>20}\n", "ours", mine.cpu, mine.statistics.framesDelivered,
               percent(mine.statistics.framesDelivered), mine.movie.frames, size(mine.movie));
    fmt::print("{:<28} {:>10.2f} {:>12} {:>10.2f} {:>14} {:>20}\n", "ffmpeg x11grab", reference.cpu, reference.movie.frames,
               percent(reference.movie.frames), reference.movie.frames, size(reference.movie));
    fmt::print("{:<28} {:>10.2f} {:>12} {:>10.2f} {:>14} {:>20}\n", "ours, one own window left out", excluding.cpu,
               excluding.statistics.framesDelivered, percent(excluding.statistics.framesDelivered), excluding.movie.frames,
               size(excluding.movie));
    const auto ticks = [](const char* name, const bench::TickCount& t) {
        fmt::print("{:<28} {:>10} {:>10} {:>10} {:>12} {:>10.2f}\n", name, t.frames, t.kept, t.due, t.sameTick, t.percent());
    };
    fmt::print("\nticks in each movie (a frame counts for the tick whose period it was taken in):\n");
    fmt::print("{:<28} {:>10} {:>10} {:>10} {:>12} {:>10}\n", "", "frames", "ticks kept", "ticks due", "same tick", "kept %");
    ticks("ours", mine.ticks);
    ticks("ffmpeg x11grab", reference.ticks);
    ticks("ours, one own window left out", excluding.ticks);
    fmt::print("\nexpected frames: {}\n", expected);
    fmt::print("ours: written {}, writer drops {}, ticks missed {}, unchanged repeats {}, finished {}\n", mine.written,
               mine.drops.videoFrames, mine.statistics.ticksMissed, mine.statistics.framesSkippedUnchanged, mine.ok);
    fmt::print("ours excluding: written {}, writer drops {}, ticks missed {}, rebuilding {:.3f} s ({:.3f} ms a frame)\n",
               excluding.written, excluding.drops.videoFrames, excluding.statistics.ticksMissed,
               excluding.statistics.exclusionSeconds,
               1000.0 * excluding.statistics.exclusionSeconds / double(std::max<std::int64_t>(1, excluding.statistics.framesDelivered)));
    fmt::print("ffmpeg finished {}\n", reference.ok);
    if (!bench::printEncoderOptions(ours, theirs)) {
        // A verdict on different work would say nothing.
        fmt::print("the two encoders were not given the same options: no verdict\n");
        for (const QString& path : {ours, oursExcluding, theirs})
            QFile::remove(path);
        return 1;
    }
    std::string each;
    for (double r : ratios)
        each += fmt::format(" {:.3f}", r);
    fmt::print("check: {} pairs run in turn, ours then ffmpeg; figures above are the median pair's\n", pairs.size());
    fmt::print("cpu ratio ours / ffmpeg, pair by pair: median {:.3f} (pairs:{}) (goal <= 1.0)\n", ratios[middle], each);
    if (mine.cpu > 0)
        fmt::print("cpu ratio with one own window left out / without: {:.3f} ({:+.2f} cpu s)\n", excluding.cpu / mine.cpu,
                   excluding.cpu - mine.cpu);
    fmt::print("frames delivered, ours: {:.2f} %\n", percent(mine.statistics.framesDelivered));
    std::string kept;
    for (const auto& [a, b] : pairs)
        kept += fmt::format(" {:.2f}/{:.2f}", percent(a.movie.frames), percent(b.movie.frames));
    fmt::print("frames kept in the movie, ours/ffmpeg % of expected, pair by pair:{}\n", kept);
    std::size_t degraded = 0;
    for (const auto& [a, b] : pairs)
        degraded += !a.warnings.empty();
    fmt::print("our takes with warnings: {} of {}{}\n", degraded, pairs.size(),
               options.burners > 0 ? fmt::format(" (with {} busy loops)", options.burners) : std::string());
    fmt::print("ticks kept in the movie: ours {:.2f} %, ffmpeg {:.2f} %, ours with one own window left out {:.2f} % (goal >= 99.9 %)\n",
               mine.ticks.percent(), reference.ticks.percent(), excluding.ticks.percent());
    fmt::print("load average after: {}\n", bench::loadAverage().toStdString());

    for (const QString& path : {ours, oursExcluding, theirs})
        QFile::remove(path);
    return allOk ? 0 : 1;
}
