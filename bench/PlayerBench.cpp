// The player on a 20 s 1080p60 H.264 movie with a key frame each second, beside the ffmpeg
// command doing the same work on the same file:
//  - exact seeks to 50 random frame times (fixed seed): the time until the frame is on show,
//    against `ffmpeg -ss T -i movie -frames:v 1 -f null -` for the same times;
//  - steady play of the whole movie into a 960x540 sink at rate 1 and at rate 2: frames late or
//    skipped, and the CPU seconds used, against `ffmpeg -i movie -s 960x540 -f null -`.
// The seed comes from KELVARA_BENCH_SEED when set.

#include "platform/player/AudioMixer.h"
#include "platform/player/Player.h"
#include "platform/system/TemporaryFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kFps = 60;
constexpr int kSeconds = 20;
constexpr int kSeeks = 50;
const QSize kSink(960, 540);

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 2);
}

struct Run {
    bool ok = false;
    double seconds = 0;
    QByteArray output;
};

Run ffmpeg(const QStringList& arguments)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("ffmpeg"), arguments);
    process.waitForFinished(-1);
    Run run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.output = process.readAllStandardOutput();
    if (!run.ok)
        fmt::print("ffmpeg failed: {}\n", process.readAllStandardError().toStdString());
    return run;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const double at = fraction * double(values.size() - 1);
    const auto low = size_t(std::floor(at));
    const auto high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

// -ss takes microseconds; the time rounded down starts at or just before frame k, whose frame
// is then the first ffmpeg passes on, as it is the frame the player shows at k / 60.
QString ffmpegTime(int frame)
{
    const auto micro = std::int64_t(std::floor(double(frame) * 1e6 / kFps));
    return QString::fromStdString(fmt::format("{}.{:06}", micro / 1000000, micro % 1000000));
}

bool waitFor(Player& player, double time)
{
    QEventLoop loop;
    bool landed = false;
    player.seek(time, 0, 0, [&](bool done) {
        landed = done;
        loop.quit();
    });
    loop.exec();
    return landed;
}

struct PlayFigures {
    PlayerFrameStatistics frames;
    double cpu = 0;
    double wall = 0;
};

PlayFigures playThrough(const QString& movie, const std::shared_ptr<AudioMixer>& mixer, double rate)
{
    Player player(movie, {mixer, kSink, 0});
    {
        QEventLoop loop;
        auto status = player.observeStatus([&](PlayerStatus s) {
            if (s != PlayerStatus::unknown)
                loop.quit();
        });
        if (player.status() == PlayerStatus::unknown)
            loop.exec();
    }
    if (player.status() != PlayerStatus::readyToPlay)
        return {};
    QEventLoop loop;
    auto end = player.observePlayedToEnd([&] { loop.quit(); });
    PlayFigures figures;
    const double cpu = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    player.setRate(rate);
    loop.exec();
    figures.wall = timer.nsecsElapsed() / 1e9;
    figures.cpu = cpuSeconds(RUSAGE_SELF) - cpu;
    figures.frames = player.frameStatistics();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        fmt::print("ffmpeg command not found; no reference\n");
        return 0;
    }
    auto folder = privateTemporaryDirectory();
    if (!folder) {
        fmt::print("no temporary folder: {}\n", folder.error().message.toStdString());
        return 1;
    }
    QTemporaryDir dir(*folder + QStringLiteral("/kelvara-bench-XXXXXX"));
    const QString movie = dir.filePath(QStringLiteral("movie-1080p60.mp4"));
    const QString length = QString::number(kSeconds);
    const Run made = ffmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(kFps).arg(length), QStringLiteral("-f"),
                             QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(length), QStringLiteral("-c:v"),
                             QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"),
                             QStringLiteral("yuv420p"), QStringLiteral("-g"), QString::number(kFps), QStringLiteral("-keyint_min"),
                             QString::number(kFps), QStringLiteral("-sc_threshold"), QStringLiteral("0"), QStringLiteral("-c:a"),
                             QStringLiteral("aac"), movie});
    if (!made.ok)
        return 1;
    fmt::print("movie: {} s of 1920x1080 at {} frames/s, H.264 with a key frame each second, AAC tone\n", kSeconds, kFps);
    fmt::print("load average before: {}\n", loadAverage().toStdString());

    auto mixer = AudioMixer::create(std::make_unique<NullAudioOutput>());

    // Exact seeks.
    unsigned seed = 20240611;
    if (const auto text = qEnvironmentVariable("KELVARA_BENCH_SEED"); !text.isEmpty())
        seed = text.toUInt();
    fmt::print("seek seed: {}\n", seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> frames(0, kSeconds * kFps - 1);
    std::vector<int> targets;
    for (int i = 0; i < kSeeks; ++i)
        targets.push_back(frames(random));

    std::vector<double> ours, reference;
    int sameFrame = 0;
    {
        Player player(movie, {mixer, kSink, 0});
        if (!waitFor(player, 0)) {
            fmt::print("the movie does not play\n");
            return 1;
        }
        std::vector<int> landed;
        for (int target : targets) {
            QElapsedTimer timer;
            timer.start();
            const bool done = waitFor(player, double(target) / kFps);
            ours.push_back(timer.nsecsElapsed() / 1e6);
            const auto frame = player.currentFrame();
            landed.push_back(done && frame ? int(std::lround(frame->time * kFps)) : -1);
        }
        for (size_t i = 0; i < targets.size(); ++i) {
            const QString at = ffmpegTime(targets[i]);
            const Run timed = ffmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), at, QStringLiteral("-i"), movie,
                                      QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("null"),
                                      QStringLiteral("-")});
            reference.push_back(timed.seconds * 1e3);
            // Untimed: which frame ffmpeg decoded there.
            const Run check = ffmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-copyts"), QStringLiteral("-ss"), at,
                                      QStringLiteral("-i"), movie, QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-frames:v"),
                                      QStringLiteral("1"), QStringLiteral("-r"), QString::number(kFps), QStringLiteral("-f"),
                                      QStringLiteral("framemd5"), QStringLiteral("-")});
            for (const QByteArray& line : check.output.split('\n')) {
                if (line.startsWith('#') || line.trimmed().isEmpty())
                    continue;
                const auto fields = line.split(',');
                if (fields.size() > 2 && fields[2].trimmed().toInt() == landed[i] && landed[i] == targets[i])
                    ++sameFrame;
                break;
            }
        }
    }
    const double ourMedian = percentile(ours, 0.5), referenceMedian = percentile(reference, 0.5);
    fmt::print("exact seek, {} random frame times, to the frame on show in a {}x{} sink:\n", kSeeks, kSink.width(), kSink.height());
    fmt::print("  player:         median {:.1f} ms, p95 {:.1f} ms\n", ourMedian, percentile(ours, 0.95));
    fmt::print("  ffmpeg command: median {:.1f} ms, p95 {:.1f} ms (-ss T -i movie -frames:v 1 -f null -)\n", referenceMedian,
               percentile(reference, 0.95));
    fmt::print("  same frame as ffmpeg at {}/{} times\n", sameFrame, kSeeks);
    fmt::print("  ratio of medians player / ffmpeg: {:.3f} (goal <= 1.0)\n", ourMedian / referenceMedian);

    // Steady play.
    const double childCpu = cpuSeconds(RUSAGE_CHILDREN);
    const Run decoded = ffmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostats"), QStringLiteral("-progress"),
                                QStringLiteral("pipe:1"), QStringLiteral("-i"), movie, QStringLiteral("-s"),
                                QStringLiteral("%1x%2").arg(kSink.width()).arg(kSink.height()), QStringLiteral("-f"), QStringLiteral("null"),
                                QStringLiteral("-")});
    const double referenceCpu = cpuSeconds(RUSAGE_CHILDREN) - childCpu;
    int referenceFrames = 0;
    for (const QByteArray& line : decoded.output.split('\n'))
        if (line.startsWith("frame="))
            referenceFrames = line.mid(6).trimmed().toInt();
    fmt::print("steady play of the whole movie into a {}x{} sink:\n", kSink.width(), kSink.height());
    fmt::print("  ffmpeg command: {} frames decoded and scaled, {:.2f} CPU s, {:.2f} s (-i movie -s {}x{} -f null -)\n", referenceFrames,
               referenceCpu, decoded.seconds, kSink.width(), kSink.height());
    for (const double rate : {1.0, 2.0}) {
        const PlayFigures figures = playThrough(movie, mixer, rate);
        fmt::print("  player at rate {:.0f}: {} frames shown, {} late, {} skipped ({} of {} frames handled), {:.2f} CPU s in {:.2f} s; "
                   "CPU ratio player / ffmpeg: {:.3f} (goal <= 1.5)\n",
                   rate, figures.frames.presented, figures.frames.late, figures.frames.skipped,
                   figures.frames.presented + figures.frames.skipped, kSeconds * kFps, figures.cpu, figures.wall,
                   figures.cpu / referenceCpu);
    }
    fmt::print("load average after: {}\n", loadAverage().toStdString());
    return 0;
}
