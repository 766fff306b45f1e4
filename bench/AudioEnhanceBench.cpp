// Ten minutes of noisy speech-like audio, 48 kHz stereo whose two channels differ (each has its
// own background noise, so each needs its own suppressor on both sides), cleaned three ways beside
// the ffmpeg command doing the same work on the same file, one thread each:
//   loudness measurement          vs  ffmpeg -af ebur128
//   speech denoiser               vs  ffmpeg -af afftdn, written to a file
//   whole chain + loudness gain   vs  ffmpeg -af afftdn,ebur128, written to a file
// Prints each as times real time, the ratios, and the checks that both did the same work (the
// channels differ, the same integrated loudness, the same number of frames out).
// To time each side as a whole process from outside: KELVARA_BENCH_FIXTURES names a folder where
// the input is made once and kept, and KELVARA_BENCH_SIDE (fixtures, ours or ffmpeg) runs only that
// side of the whole chain.

#include "BenchSupport.h"

#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "playback/audio/AudioEnhancer.h"
#include "playback/audio/DeepFilterRunner.h"
#include "playback/audio/SpeechDenoiser.h"
#include "support/SyntheticSpeech.h"
#include "ProcessorTime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>

using namespace kelvara;

namespace {

constexpr double kSeconds = 600;

// Wall-clock and processor seconds of some work.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// `who`: RUSAGE_SELF for our own work, RUSAGE_CHILDREN for a command's.
Timing timeOf(const std::function<void()>& work, int who = RUSAGE_SELF)
{
    const double cpuBefore = bench::processorSeconds(who);
    QElapsedTimer clock;
    clock.start();
    work();
    return {double(clock.nsecsElapsed()) / 1e9, bench::processorSeconds(who) - cpuBefore};
}

struct FfmpegRun {
    Timing seconds;
    bool ok = false;
    std::optional<double> integrated;   // from ebur128's summary
};

FfmpegRun runFfmpeg(const QString& ffmpeg, const QStringList& arguments)
{
    FfmpegRun run;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList all{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-y"),
                    QStringLiteral("-filter_threads"), QStringLiteral("1")};
    all += arguments;
    run.seconds = timeOf(
        [&] {
            process.start(ffmpeg, all);
            process.waitForFinished(-1);
        },
        RUSAGE_CHILDREN);
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    const QString log = QString::fromUtf8(process.readAllStandardError());
    const auto match = QRegularExpression(QStringLiteral(R"(I:\s+(-?[0-9.]+) LUFS)")).match(log);
    if (match.hasMatch())
        run.integrated = match.captured(1).toDouble();
    if (!run.ok)
        fmt::print("ffmpeg failed:\n{}\n", log.right(2000).toStdString());
    return run;
}

std::int64_t framesIn(const QString& path)
{
    auto reader = AudioFileReader::open(path);
    return reader ? (*reader)->frameCount() : -1;
}

double loudnessOf(const QString& path)
{
    auto reader = AudioFileReader::open(path);
    return reader ? AudioEnhancer::integratedLoudness(**reader) : -999;
}

std::string loadAverage()
{
    double load[3] = {};
    if (getloadavg(load, 3) != 3)
        return "unknown";
    return fmt::format("{:.1f} on {} cores", load[0], QThread::idealThreadCount());
}

void printRow(const char* what, Timing ours, Timing theirs)
{
    fmt::print("{:<30} wall: ours {:7.1f}x real time ({:6.2f} s), ffmpeg {:7.1f}x ({:6.2f} s), ours/ffmpeg {:.2f}\n", what,
               kSeconds / ours.wall, ours.wall, kSeconds / theirs.wall, theirs.wall, ours.wall / theirs.wall);
    fmt::print("{:<30} cpu:  ours {:7.1f}x real time ({:6.2f} s), ffmpeg {:7.1f}x ({:6.2f} s), ours/ffmpeg {:.2f}\n", "",
               kSeconds / ours.cpu, ours.cpu, kSeconds / theirs.cpu, theirs.cpu, ours.cpu / theirs.cpu);
}

// The whole chain on one side only, for timing each as a whole process.
int runOneSide(const QByteArray& side, const QString& ffmpeg, const QString& input, const QString& ours,
               const QString& theirs)
{
    if (side == "ffmpeg") {
        const FfmpegRun run = runFfmpeg(ffmpeg, {QStringLiteral("-i"), input, QStringLiteral("-af"),
                                                 QStringLiteral("afftdn,ebur128=framelog=verbose"), QStringLiteral("-c:a"),
                                                 QStringLiteral("pcm_f32le"), theirs});
        fmt::print("ffmpeg afftdn + ebur128: {:.2f} s, frames out {}\n", run.seconds.wall, framesIn(theirs));
        removeWithoutFollowing(theirs);
        return run.ok ? 0 : 1;
    }
    if (side != "ours")
        return 0;
    std::optional<QString> chained;
    float gain = 1;
    const Timing timing = timeOf([&] {
        chained = AudioEnhancer::enhance(input, 0, AudioEnhancer::Settings{true, true, false}, ours);
        if (chained)
            gain = AudioEnhancer::loudnessGain(*chained);
    });
    fmt::print("ours, chain + loudness: {:.2f} s, frames out {}, gain {:.4f} dB\n", timing.wall, framesIn(ours),
               20 * std::log10(gain));
    removeWithoutFollowing(ours);
    return chained ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The built-in denoiser, not an external filter that happens to be installed.
    qunsetenv(DeepFilterRunner::environmentVariable);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        fmt::print("ffmpeg is not installed; nothing to compare with\n");
        return 1;
    }
    const auto folder = bench::temporaryBase();
    if (!folder)
        return 1;
    const QString fixtures = qEnvironmentVariable("KELVARA_BENCH_FIXTURES");
    const QByteArray side = qgetenv("KELVARA_BENCH_SIDE");
    const QString input = (fixtures.isEmpty() ? *folder : fixtures) + QStringLiteral("/bench-speech.caf");
    const QString ours = *folder + QStringLiteral("/bench-ours.caf");
    const QString theirs = *folder + QStringLiteral("/bench-ffmpeg.caf");

    if (!side.isEmpty() && fixtures.isEmpty()) {
        fmt::print("KELVARA_BENCH_SIDE needs KELVARA_BENCH_FIXTURES, the folder that keeps the input\n");
        return 1;
    }
    if (!fixtures.isEmpty() && QFileInfo::exists(input) && !side.isEmpty())
        return runOneSide(side, ffmpeg, input, ours, theirs);
    auto speech = test::makeSyntheticSpeech({.seconds = kSeconds, .channelCount = 2, .noiseRmsDb = -45, .seed = 2024});
    {
        // The right channel gets background noise of its own, as a stereo microphone hears it.
        const auto other = test::makeSyntheticSpeech({.seconds = kSeconds, .channelCount = 1, .speechPeak = 0, .noiseRmsDb = -45, .seed = 2025});
        for (std::int64_t frame = 0; frame < speech.frameCount(); ++frame) {
            float& right = speech.samples[size_t(frame) * 2 + 1];
            right = speech.samples[size_t(frame) * 2] + other.samples[size_t(frame)];
        }
        auto writer = AudioFileWriter::create(input, 48000, 2, AudioFileOptions{.ownerOnly = true});
        if (!writer || !(*writer)->write(speech.samples.data(), speech.frameCount()) || !(*writer)->finish()) {
            fmt::print("the test audio could not be written\n");
            return 1;
        }
    }
    if (!side.isEmpty())
        return side == "fixtures" ? 0 : runOneSide(side, ffmpeg, input, ours, theirs);
    std::int64_t differing = 0;
    for (std::int64_t frame = 0; frame < speech.frameCount(); ++frame)
        differing += speech.samples[size_t(frame) * 2] != speech.samples[size_t(frame) * 2 + 1];
    fmt::print("{:.0f} s of speech-like audio, 48 kHz stereo, seed 2024 (right channel's own noise: seed 2025); denoiser engine {}; "
               "one thread each; load average {}\n",
               kSeconds, speechDenoiserEngineName(), loadAverage());
    fmt::print("  check: the channels differ in {} of {} frames, so both sides run a suppressor per channel\n", differing,
               speech.frameCount());

    // Loudness.
    double loudness = 0;
    const Timing ourLoudness = timeOf([&] { loudness = loudnessOf(input); });
    const FfmpegRun ffLoudness = runFfmpeg(ffmpeg, {QStringLiteral("-i"), input, QStringLiteral("-af"),
                                                    QStringLiteral("ebur128=framelog=verbose"), QStringLiteral("-f"),
                                                    QStringLiteral("null"), QStringLiteral("-")});
    printRow("loudness measurement", ourLoudness, ffLoudness.seconds);
    fmt::print("  check: integrated loudness ours {:.2f} LUFS, ffmpeg {} LUFS\n", loudness,
               ffLoudness.integrated ? fmt::format("{:.1f}", *ffLoudness.integrated) : std::string("?"));

    // Denoiser.
    bool denoised = false;
    const Timing ourDenoise = timeOf([&] { denoised = bool(RNNoiseDenoiser::denoise(input, ours)); });
    const FfmpegRun ffDenoise = runFfmpeg(ffmpeg, {QStringLiteral("-i"), input, QStringLiteral("-af"), QStringLiteral("afftdn"),
                                                   QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), theirs});
    printRow("speech denoiser", ourDenoise, ffDenoise.seconds);
    fmt::print("  check: frames out ours {} ({}), ffmpeg {}; frames in {}\n", framesIn(ours), denoised ? "ok" : "failed",
               framesIn(theirs), speech.frameCount());
    const double noiseBefore = test::pauseLevelDb(speech.samples, 2, speech.pauses, 4800);
    if (auto reader = AudioFileReader::open(ours)) {
        auto all = (*reader)->readAll();
        if (all)
            fmt::print("  noise between words: {:.1f} dBFS before, {:.1f} dBFS after ours\n", noiseBefore,
                       test::pauseLevelDb(*all, 2, speech.pauses, 4800));
    }

    // Whole chain: extraction, denoiser, voice clarity, checks, then the loudness gain.
    std::optional<QString> chained;
    float gain = 1;
    const Timing ourChain = timeOf([&] {
        chained = AudioEnhancer::enhance(input, 0, AudioEnhancer::Settings{true, true, false}, ours);
        if (chained)
            gain = AudioEnhancer::loudnessGain(*chained);
    });
    const FfmpegRun ffChain = runFfmpeg(ffmpeg, {QStringLiteral("-i"), input, QStringLiteral("-af"),
                                                 QStringLiteral("afftdn,ebur128=framelog=verbose"), QStringLiteral("-c:a"),
                                                 QStringLiteral("pcm_f32le"), theirs});
    printRow("enhancement chain + loudness", ourChain, ffChain.seconds);
    fmt::print("  check: frames out ours {} ({}), ffmpeg {}; gain to -16 LUFS {:.2f} dB\n", framesIn(ours),
               chained ? "ok" : "failed", framesIn(theirs), 20 * std::log10(gain));

    auto verdict = [](bool wall, bool cpu) { return fmt::format("{} by wall clock, {} by processor time", wall ? "met" : "missed", cpu ? "met" : "missed"); };
    fmt::print("goal loudness >= 200x real time: {}\n", verdict(kSeconds / ourLoudness.wall >= 200, kSeconds / ourLoudness.cpu >= 200));
    fmt::print("goal denoiser >= 20x real time: {}\n", verdict(kSeconds / ourDenoise.wall >= 20, kSeconds / ourDenoise.cpu >= 20));
    fmt::print("goal chain <= 1.5x ffmpeg's afftdn + ebur128: {}\n",
               verdict(ourChain.wall <= 1.5 * ffChain.seconds.wall, ourChain.cpu <= 1.5 * ffChain.seconds.cpu));

    for (const QString& path : {input, ours, theirs})
        if (path != input || fixtures.isEmpty())
            removeWithoutFollowing(path);
    return 0;
}
