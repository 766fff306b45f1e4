// How soon a take has its first picture after the press, and how close its last picture comes to
// the stop: ours (the screen capture service as a take drives it) beside ffmpeg's x11grab started
// cold, in turn, pair by pair, on the same X server. Both are read from a clock drawn on the screen
// itself: a row of squares in the top-left corner shows the host clock in 5 ms steps (Gray code,
// so a picture grabbed while the row changes is off by one step at most), read back from the first
// and the last picture of each movie. Press → first picture is the clock in the first picture less
// the press; stop → last picture the clock in the last picture less the stop (below 0: pictures
// before the stop are missing).
//
// Options: --seconds N (default 3) of each take, --rate N (default 60), --pairs N (default 5),
// --burner [N]: N busy-loop processes (default half the processor cores) for the whole run. Uses
// the test display when scripts/with-test-services.sh started one, else an Xvfb of its own.

#include "core/MainThread.h"
#include "platform/capture/CaptureClock.h"
#include "platform/media/MediaModule.h"
#include "platform/media/VideoFrameReader.h"
#include "recording/ScreenCaptureService.h"
#include "support/EventLoop.h"
#include "support/TestWindows.h"
#include "AnimationProcess.h"
#include "BenchSupport.h"
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBits = 16;
constexpr int kSquare = 24;
constexpr double kStep = 0.005;
constexpr std::uint32_t kBlack = 0x000000;


// The clock in a process of its own, so neither measured side pays for drawing it.
class ScreenClock : public bench::DisplayProcess {
public:
    explicit ScreenClock(double base)
        : DisplayProcess([base](const Ready& ready) {
            std::vector<std::unique_ptr<test::TestWindow>> squares;
            for (int bit = 0; bit < kBits; ++bit)
                squares.push_back(std::make_unique<test::TestWindow>(QRect(bit * kSquare, 0, kSquare, kSquare), kBlack));
            ready(std::all_of(squares.begin(), squares.end(), [](const auto& s) { return s->isReady(); }));
            std::uint32_t shown = 0;
            for (;;) {
                const auto count = std::uint32_t(std::max(0.0, (hostSeconds() - base) / kStep));
                const std::uint32_t gray = count ^ (count >> 1);
                for (int bit = 0; bit < kBits; ++bit)
                    if (((gray ^ shown) >> bit) & 1u)
                        squares[std::size_t(bit)]->fill((gray >> bit) & 1u ? test::white : kBlack);
                shown = gray;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        })
    {
    }
};

// The clock a picture shows, in host seconds; none where the row cannot be read.
std::optional<double> clockIn(const QImage& picture, double base)
{
    if (picture.width() < kBits * kSquare || picture.height() < kSquare)
        return std::nullopt;
    std::uint32_t gray = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const QColor c = picture.pixelColor(bit * kSquare + kSquare / 2, kSquare / 2);
        const int level = (c.red() + c.green() + c.blue()) / 3;
        if (level > 96 && level < 160)
            return std::nullopt;
        if (level >= 160)
            gray |= 1u << bit;
    }
    std::uint32_t count = gray;
    for (std::uint32_t shift = gray >> 1; shift; shift >>= 1)
        count ^= shift;
    return base + count * kStep;
}

struct Take {
    double press = 0;
    double stop = 0;
    std::optional<double> firstPicture;  // the clock in the movie's first and last pictures
    std::optional<double> lastPicture;
    std::int64_t frames = 0;
    // Different pictures in the movie's first second, the screen's first second after its first
    // picture: a start that keeps few pictures while it gets ready shows here.
    std::int64_t firstSecond = 0;
    bool ok = false;

    std::optional<double> toFirst() const { return firstPicture ? std::optional<double>(*firstPicture - press) : std::nullopt; }
    std::optional<double> toLast() const { return lastPicture ? std::optional<double>(*lastPicture - stop) : std::nullopt; }
};

void readBack(Take& take, const QString& path, double base)
{
    auto reader = VideoFrameReader::open(path);
    if (!reader)
        return;
    while (auto frame = reader.value()->nextFrame()) {
        const std::optional<double> shown = clockIn(frame->image, base);
        if (!take.firstPicture && take.frames == 0)
            take.firstPicture = shown;
        if (shown && take.firstPicture && *shown < *take.firstPicture + 1.0 && shown != take.lastPicture)
            ++take.firstSecond;
        if (shown)
            take.lastPicture = shown;
        ++take.frames;
    }
}

Take takeOurs(const bench::TakeOptions& options, double base, QObject& context)
{
    Take take;
    ScreenCaptureService service;
    CaptureStartRequest request;
    request.source = CaptureSource::ofDisplay(ScreenDisplay{1, QStringLiteral("screen"), QRect(0, 0, kWidth, kHeight), true});
    request.framesPerSecond = options.rate;
    std::optional<Result<QString>> started;
    take.press = hostSeconds();
    service.startCapture(request, &context, [&](Result<QString> movie) { started = std::move(movie); });
    if (!test::waitUntil([&] { return started.has_value(); }, std::chrono::seconds(60)) || !*started) {
        fmt::print("our take did not start: {}\n", started && !*started ? started->error().message.toStdString() : "no answer");
        return take;
    }
    const double until = hostSeconds() + options.seconds;
    test::waitUntil([&] { return hostSeconds() >= until; }, std::chrono::seconds(options.seconds + 5));
    // As the recorder stops a take: its end is the moment the stop is asked for.
    take.stop = hostSeconds();
    service.timeline()->end(take.stop);
    std::optional<CaptureStopResult> stopped;
    service.stopCapture(&context, [&](CaptureStopResult result) { stopped = std::move(result); });
    if (!test::waitUntil([&] { return stopped.has_value(); }, std::chrono::seconds(60)))
        return take;
    take.ok = !stopped->failure && stopped->movieURL;
    if (stopped->movieURL) {
        readBack(take, *stopped->movieURL, base);
        QFile::remove(*stopped->movieURL);
    }
    return take;
}

Take takeFfmpeg(const bench::TakeOptions& options, const QString& path, double base)
{
    Take take;
    QFile::remove(path);
    const std::string display = std::getenv("DISPLAY");
    const std::vector<std::string> arguments = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "x11grab", "-draw_mouse", "0",
        "-framerate", std::to_string(options.rate), "-video_size", fmt::format("{}x{}", kWidth, kHeight), "-i", display,
        "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-bf", "0",
        "-pix_fmt", "yuv420p", "-tune", "zerolatency", "-movflags", "frag_keyframe+empty_moov", "-frag_duration", "250000",
        "-f", "mov", path.toStdString()};
    take.press = hostSeconds();
    const pid_t pid = bench::spawn(arguments);
    if (pid <= 0)
        return take;
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds) + std::chrono::milliseconds(500));
    take.stop = hostSeconds();
    ::kill(pid, SIGINT);
    const bench::ChildEnd end = bench::waitChild(pid);
    // ffmpeg ends a take it is told to stop with status 255.
    take.ok = QFile::exists(path);
    (void)end;
    readBack(take, path, base);
    QFile::remove(path);
    return take;
}

std::string seconds(const std::optional<double>& value)
{
    return value ? fmt::format("{:+.3f}", *value) : std::string("unread");
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    return values[bench::medianIndex(values)];
}

} // namespace

int main(int argc, char** argv)
{
    const bench::TakeOptions options = bench::takeOptions(argc, argv, {3, 60, 5});
    bench::Child xvfb;
    if (const char* testDisplay = std::getenv("KELVARA_TEST_DISPLAY"); testDisplay && *testDisplay)
        ::setenv("DISPLAY", testDisplay, 1);
    else
        xvfb.pid = bench::startXvfb();
    if (!std::getenv("DISPLAY")) {
        fmt::print("no X display: Xvfb could not be started\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    // As the program has it by the time a take starts: loaded after the bar's first paint.
    if (!loadMediaModule()) {
        fmt::print("the media module did not load\n");
        return 1;
    }
    const double base = hostSeconds();
    const ScreenClock clock(base);
    if (!clock.isShown()) {
        fmt::print("the clock could not be shown\n");
        return 1;
    }
    const auto folder = bench::temporaryBase();
    if (!folder)
        return 1;
    const QString theirs = QDir(*folder).filePath(QStringLiteral("bench_take_ffmpeg.mov"));
    fmt::print("take latency: {}x{} display at {} fps, {} s takes, {} pairs (ours, then ffmpeg x11grab started cold)\n", kWidth,
               kHeight, options.rate, options.seconds, options.pairs);
    fmt::print("load average before: {}\n", bench::loadAverage().toStdString());
    // The busy loops run from here to the end, under every recording of the run.
    const std::vector<bench::Child> burners = bench::startBurners(options.burners);

    QObject context;
    std::vector<double> oursFirst, oursLast, theirsFirst, theirsLast, oursFirstSecond, theirsFirstSecond;
    bool allOk = true;
    for (int pair = 0; pair < options.pairs; ++pair) {
        const Take ours = takeOurs(options, base, context);
        const Take ffmpeg = takeFfmpeg(options, theirs, base);
        fmt::print("pair {}: press → first picture ours {} s, ffmpeg {} s; stop → last picture ours {} s, ffmpeg {} s; "
                   "frames {} / {}, in the first second {} / {} (load {})\n",
                   pair + 1, seconds(ours.toFirst()), seconds(ffmpeg.toFirst()), seconds(ours.toLast()), seconds(ffmpeg.toLast()),
                   ours.frames, ffmpeg.frames, ours.firstSecond, ffmpeg.firstSecond, bench::loadAverage().toStdString());
        allOk = allOk && ours.ok && ffmpeg.ok && ours.toFirst() && ffmpeg.toFirst() && ours.toLast() && ffmpeg.toLast();
        oursFirstSecond.push_back(double(ours.firstSecond));
        theirsFirstSecond.push_back(double(ffmpeg.firstSecond));
        if (ours.toFirst())
            oursFirst.push_back(*ours.toFirst());
        if (ours.toLast())
            oursLast.push_back(*ours.toLast());
        if (ffmpeg.toFirst())
            theirsFirst.push_back(*ffmpeg.toFirst());
        if (ffmpeg.toLast())
            theirsLast.push_back(*ffmpeg.toLast());
    }
    fmt::print("press → first picture, median: ours {:.3f} s, ffmpeg x11grab {:.3f} s (goal: ours <= ffmpeg, <= 0.3 s quiet)\n",
               medianOf(oursFirst), medianOf(theirsFirst));
    fmt::print("stop → last picture, median: ours {:+.3f} s, ffmpeg x11grab {:+.3f} s (below 0: pictures before the stop missing)\n",
               medianOf(oursLast), medianOf(theirsLast));
    fmt::print("different pictures in the first second, median: ours {:.0f}, ffmpeg x11grab {:.0f} (of {})\n",
               medianOf(oursFirstSecond), medianOf(theirsFirstSecond), options.rate);
    fmt::print("load average after: {}\n", bench::loadAverage().toStdString());
    return allOk ? 0 : 1;
}
