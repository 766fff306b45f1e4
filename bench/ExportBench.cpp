// Exports a screen movie with a webcam, clicks, zoom regions, background, padding, rounded
// corners, a 3D tilt region and the webcam bubble to MP4 at the export's bit rate, beside the
// ffmpeg command encoding the same movies to the same size, bit rate and x264 settings with a
// plain scale + pad + overlay of the webcam; at 1080p and at 4K. Then turns 10 s of the screen
// movie into a GIF at 640 pixels and 10 frames a second (the export's path: intermediate movie and
// conversion) beside ffmpeg's palettegen + paletteuse with the same options on the same frames
// (every sixth), in turn, two pairs, and compares file size and SSIM against those source frames.
// Environment: KELVARA_BENCH_SECONDS (default 60), KELVARA_BENCH_4K_SECONDS (default 20) and
// KELVARA_BENCH_HEVC_SECONDS (default 20: the 1080p export again as HEVC beside ffmpeg's libx265)
// and KELVARA_BENCH_ONLY (1080p, hevc, 4k or gif: that comparison alone); KELVARA_BENCH_RENDER_THREADS
// sets our drawing threads (default: the export's own choice).
// KELVARA_BENCH_ONLY=removal exports the 1080p movie (KELVARA_BENCH_REMOVAL_SECONDS, default 60)
// with the webcam's background removal off and on, in turn, two pairs, and prints their ratio.
// KELVARA_BENCH_ONLY=recording exports a screen recording made as the recorder makes its own (a
// page of text with a moving pointer, 1080p60 with sound, KELVARA_BENCH_RECORDING_SECONDS, default
// 60) with the same zoom, tilt, pointer and clicks, beside ffmpeg re-encoding our exported movie
// with the same x264 options: both sides do the same encoder work, so the ratio is our cost beyond
// the encoder (reading, drawing, handing over). A comparison whose x264 options differ fails.
// To time each side as a whole process from outside: KELVARA_BENCH_FIXTURES names a folder where
// the fixtures are made once and kept, and KELVARA_BENCH_SIDE (fixtures, ours or ffmpeg) runs only
// that part of a movie comparison.

#include "BenchSupport.h"
#include "ProcessorTime.h"
#include "RecorderLikeMovie.h"
#include "export/ExportRender.h"
#include "export/GifConversion.h"
#include "platform/media/MovieAsset.h"
#include "platform/segmentation/PersonSegmentation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fmt/format.h>

#include <cstdlib>

#include <optional>

using namespace kelvara;
using kelvara::bench::processorSeconds;

namespace {

constexpr int kFps = 60;

int positiveSetting(const char* variable, int fallback)
{
    const QByteArray value = qgetenv(variable);
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n > 0 ? n : fallback;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double processor = 0;
    QString output; // stderr, for the filters that print their result
    std::int64_t peakKilobytes = 0; // the command's peak resident memory, as /usr/bin/time reports it
};

Run runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = processorSeconds(RUSAGE_CHILDREN);
    // GNU time reports the peak resident memory of the command alone on the last line of stderr.
    ffmpeg.start(QStringLiteral("/usr/bin/time"),
                 QStringList{QStringLiteral("-f"), QStringLiteral("peak-kilobytes %M"), QStringLiteral("ffmpeg"),
                             QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("info"),
                             QStringLiteral("-y")}
                     + arguments);
    if (!ffmpeg.waitForStarted() || !ffmpeg.waitForFinished(-1))
        return {};
    Run run{ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0, timer.elapsed() / 1000.0,
            processorSeconds(RUSAGE_CHILDREN) - cpuBefore, QString::fromUtf8(ffmpeg.readAllStandardError())};
    if (const auto peak = QRegularExpression(QStringLiteral("peak-kilobytes (\\d+)\\s*$")).match(run.output); peak.hasMatch())
        run.peakKilobytes = peak.captured(1).toLongLong();
    if (!run.ok)
        fmt::print("ffmpeg failed: {}\n", run.output.right(600).toStdString());
    return run;
}

// The fixtures: a moving test picture with fine detail and a tone, and a camera movie.
bool makeMovie(const QString& path, QSize size, int fps, int duration, const char* source, double tone)
{
    const QString video = QStringLiteral("%1=size=%2x%3:rate=%4").arg(QString::fromLatin1(source)).arg(size.width()).arg(size.height()).arg(fps);
    const QString audio = QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(tone);
    return runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), video, QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"), audio, QStringLiteral("-t"), QString::number(duration),
                      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                      QStringLiteral("-crf"), QStringLiteral("16"),
                      // Made with the BT.709 matrix and tagged so, so every reader converts its
                      // colours back with the matrix they were made with (without the filter the
                      // pixels would be BT.601 under a BT.709 tag).
                      QStringLiteral("-vf"), QStringLiteral("scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"),
                      QStringLiteral("-colorspace"), QStringLiteral("bt709"), QStringLiteral("-color_primaries"),
                      QStringLiteral("bt709"), QStringLiteral("-color_trc"), QStringLiteral("bt709"),
                      QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2"), path})
        .ok;
}

using bench::printEncoderOptions;
using bench::probeVideo;
using Probe = bench::VideoProbe;

ExportRenderRequest exportRequest(const QString& screen, const QString& webcam, QSize size, int duration,
                                  const QString& output, ExportFormat format = ExportFormat::mp4)
{
    ExportRenderRequest r;
    r.recordingPath = screen;
    r.webcamPath = webcam;
    r.outputPath = output;
    r.screenWidth = size.width();
    r.screenHeight = size.height();
    ExportConfig& c = r.config;
    c.format = format;
    c.compression = ExportCompression::socialMedia;
    c.frameRate = kFps;
    c.background = BackgroundStyle::purple;
    c.padding = 0.06;
    c.cornerRadius = 24;
    c.systemAudioTrackIndex = 0;
    CameraRegion tilt;
    tilt.startTime = duration * 0.4;
    tilt.camInTime = tilt.startTime + 1;
    tilt.camOutTime = tilt.startTime + 4;
    tilt.endTime = tilt.startTime + 5;
    tilt.transform.rotationY = 0.25;
    tilt.transform.rotationX = -0.1;
    c.cameraRegions = {tilt};
    // A click every two seconds, each zoomed into; the pointer moves across the screen.
    for (int i = 0; i * 0.1 < duration; ++i) {
        const double t = i * 0.1;
        const double x = size.width() * (0.2 + 0.6 * std::fmod(t / 7.0, 1.0));
        const double y = size.height() * (0.3 + 0.4 * std::fmod(t / 11.0, 1.0));
        r.cursorEvents.push_back(CursorEvent{t, x, y, i % 20 == 10, CursorType::arrow, false});
    }
    for (int s = 1; s + 3 < duration; s += 8)
        r.regions.push_back(ZoomRegion{double(s), s + 0.5, s + 2.5, s + 3.0, 2.0, 0.4, 0.45});
    return r;
}

// The same screen and webcam through ffmpeg: scaled into the padding, padded, webcam overlaid.
QStringList ffmpegArguments(const QString& screen, const QString& webcam, QSize size, const char* encoder,
                            std::int64_t bitRate, int keyFrameInterval, int encoderThreads, bool hevc,
                            const QString& theirs)
{
    const int innerW = static_cast<int>(size.width() / 1.12) & ~1;
    const int innerH = static_cast<int>(size.height() / 1.12) & ~1;
    const int camW = static_cast<int>(size.width() * 0.18) & ~1;
    const QString graph = QStringLiteral("[0:v]scale=%1:%2,pad=%3:%4:(ow-iw)/2:(oh-ih)/2:color=0x5b3c9c[bg];"
                                         "[1:v]fps=%5,scale=%6:-2[cam];[bg][cam]overlay=%7:H-h-%7:shortest=1[v]")
                              .arg(innerW)
                              .arg(innerH)
                              .arg(size.width())
                              .arg(size.height())
                              .arg(kFps)
                              .arg(camW)
                              .arg(size.width() / 40);
    QStringList referenceArguments{QStringLiteral("-i"), screen, QStringLiteral("-i"), webcam,
                                   QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"), QStringLiteral("[v]"),
                                   QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-c:v"),
                                   QString::fromLatin1(encoder), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                                   QStringLiteral("-b:v"), QString::number(bitRate), QStringLiteral("-g"),
                                   QString::number(keyFrameInterval), QStringLiteral("-pix_fmt"),
                                   QStringLiteral("yuv420p")};
    // The encoder's threads as ours has them: each keeps frames of its own.
    if (!hevc && encoderThreads > 0)
        referenceArguments << QStringLiteral("-threads") << QString::number(encoderThreads);
    if (hevc)
        referenceArguments << QStringLiteral("-x265-params") << QStringLiteral("log-level=error") << QStringLiteral("-tag:v")
                           << QStringLiteral("hvc1");
    referenceArguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("128k")
                       << theirs;
    return referenceArguments;
}

// False when it failed, or the two sides were not given the same encoder options (their ratio
// would say nothing).
bool compareExport(const QString& folder, QSize size, int duration, bool hevc = false)
{
    const QByteArray side = qgetenv("KELVARA_BENCH_SIDE");
    const bool keepFixtures = !qEnvironmentVariableIsEmpty("KELVARA_BENCH_FIXTURES");
    fmt::print("\n== {}x{} {} fps, {} s, {}, load average before: {}\n", size.width(), size.height(), kFps, duration,
               hevc ? "HEVC in QuickTime" : "H.264 in MP4", bench::loadAverage().toStdString());
    const QString screen = QDir(folder).filePath(QStringLiteral("screen-%1-%2s.mp4").arg(size.height()).arg(duration));
    const QString webcam = QDir(folder).filePath(QStringLiteral("webcam-%1s.mp4").arg(duration));
    if ((!QFileInfo::exists(webcam) && !makeMovie(webcam, QSize(640, 480), 30, duration, "testsrc", 330)) ||
        (!(keepFixtures && QFileInfo::exists(screen)) && !makeMovie(screen, size, kFps, duration, "testsrc2", 440))) {
        fmt::print("fixtures could not be made\n");
        return false;
    }
    if (side == "fixtures")
        return true;
    const QString extension = hevc ? QStringLiteral("mov") : QStringLiteral("mp4");
    const QString ours = QDir(folder).filePath(QStringLiteral("ours-%1.%2").arg(size.height()).arg(extension));
    const ExportRenderRequest request =
        exportRequest(screen, webcam, size, duration, ours, hevc ? ExportFormat::mov : ExportFormat::mp4);
    const MovieWriterSettings writerSettings = exportWriterSettings(request.config, size, 0, ours, true);
    const std::int64_t bitRate = writerSettings.averageBitRate;
    const char* encoder = hevc ? "libx265" : "libx264";
    fmt::print("both: {} preset veryfast, {} bit/s, key frame every {} frames, {} fps, AAC 128 kbit/s 48 kHz stereo\n", encoder,
               bitRate, writerSettings.keyFrameInterval, kFps);
    const QString theirs = QDir(folder).filePath(QStringLiteral("ffmpeg-%1.%2").arg(size.height()).arg(extension));
    const QStringList referenceArguments = ffmpegArguments(screen, webcam, size, encoder, bitRate,
                                                           writerSettings.keyFrameInterval,
                                                           writerSettings.encoderThreads, hevc, theirs);
    if (side == "ffmpeg") {
        fmt::print("ffmpeg command: ffmpeg {}\n", referenceArguments.join(QLatin1Char(' ')).toStdString());
        const Run reference = runFfmpeg(referenceArguments);
        fmt::print("ffmpeg: {:.2f} s, {:.1f} processor s, {} frames\n", reference.seconds, reference.processor,
                   probeVideo(theirs).frames);
        QFile::remove(theirs);
        return true;
    }
    CancellationToken token;
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = processorSeconds(RUSAGE_SELF);
    const std::int64_t residentBefore = bench::startPeak();
    ExportRenderOptions options;
    // KELVARA_BENCH_RENDER_THREADS: the drawing threads, to compare against the default.
    options.renderThreads = positiveSetting("KELVARA_BENCH_RENDER_THREADS", 0);
    const ExportRenderResult result = renderExport(request, token, {}, options);
    const double oursSeconds = timer.elapsed() / 1000.0;
    const double oursProcessor = processorSeconds(RUSAGE_SELF) - cpuBefore;
    const std::int64_t oursPeak = bench::statusKilobytes("VmHWM:");
    if (!result.path) {
        fmt::print("export failed: {}\n", result.error ? result.error->message.toStdString() : std::string("cancelled"));
        return false;
    }
    const Probe oursProbe = probeVideo(ours);
    fmt::print("Kelvara export (background, padding, rounded corners, zoom, 3D tilt, webcam bubble, pointer, clicks): "
               "{:.2f} s, {:.1f} frames/s, {:.1f} processor s, peak memory {} MiB (the whole process; {} MiB before the "
               "export)\n",
               oursSeconds, oursProbe.frames / oursSeconds, oursProcessor, oursPeak / 1024, residentBefore / 1024);

    if (side == "ours") {
        fmt::print("check: {} frames, {:.3f} s, {} bytes\n", oursProbe.frames, oursProbe.duration, QFileInfo(ours).size());
        QFile::remove(ours);
        return true;
    }
    fmt::print("ffmpeg command: ffmpeg {}\n", referenceArguments.join(QLatin1Char(' ')).toStdString());
    const Run reference = runFfmpeg(referenceArguments);
    if (!reference.ok)
        return false;
    const Probe theirsProbe = probeVideo(theirs);
    fmt::print("ffmpeg -filter_complex scale+pad+overlay: {:.2f} s, {:.1f} frames/s, {:.1f} processor s, peak memory {} MiB\n",
               reference.seconds, theirsProbe.frames / reference.seconds, reference.processor, reference.peakKilobytes / 1024);
    fmt::print("check: frames {} / {}, duration {:.3f} s / {:.3f} s, size {} / {} bytes\n", oursProbe.frames,
               theirsProbe.frames, oursProbe.duration, theirsProbe.duration, QFileInfo(ours).size(),
               QFileInfo(theirs).size());
    fmt::print("ratio Kelvara / ffmpeg time: {:.3f} (goal <= 1.2); processor time {:.3f}; peak memory {:.3f} (goal <= 1.1)\n",
               oursSeconds / reference.seconds, oursProcessor / reference.processor,
               reference.peakKilobytes > 0 ? double(oursPeak) / double(reference.peakKilobytes) : 0.0);
    const bool same = printEncoderOptions(ours, theirs, hevc ? "x265" : "x264");
    QFile::remove(ours);
    QFile::remove(theirs);
    if (!keepFixtures)
        QFile::remove(screen);
    return same;
}

// A screen recording made as the recorder makes its own, exported with zoom, tilt, pointer and
// clicks; beside it ffmpeg decodes our exported movie and encodes it again with the same x264
// options, bit rate, key frames and threads, and the same sound encoding. The encoder's work is
// the same on both sides, so what ours takes beyond the reference is reading the recording,
// drawing the edit and handing the pictures over. False when the sides' options differ.
bool compareRecording(const QString& folder, int duration)
{
    const QSize size(1920, 1080);
    fmt::print("\n== screen recording, {}x{} {} fps, {} s, H.264 in MP4, beside ffmpeg re-encoding our pictures, load average before: {}\n",
               size.width(), size.height(), kFps, duration, bench::loadAverage().toStdString());
    const QString page = QDir(folder).filePath(QStringLiteral("page.txt"));
    const QString screen = QDir(folder).filePath(QStringLiteral("recording-%1s.mov").arg(duration));
    const QString sample = QDir(folder).filePath(QStringLiteral("recording-sample.mov"));
    if (!bench::writeTextPage(page)) {
        fmt::print("fixture could not be made\n");
        return false;
    }
    // -v error -y come first in the recorder-like arguments; runFfmpeg adds its own.
    QStringList make = bench::recorderLikeArguments(bench::textScreenSource(page, kFps), screen, kFps, duration, true).mid(3);
    if (!runFfmpeg(make).ok) {
        fmt::print("fixture could not be made\n");
        return false;
    }
    fmt::print("recording: ffmpeg {}\n", make.join(QLatin1Char(' ')).toStdString());
    const auto recorderSample = bench::writeRecorderSample(kFps);
    if (!recorderSample)
        return false;
    const bool madeLikeTheRecorder = printEncoderOptions(*recorderSample, screen, "x264", "fixture");
    QFile::remove(*recorderSample);
    if (!madeLikeTheRecorder) {
        fmt::print("the recording is not made as the recorder makes its own\n");
        return false;
    }
    const QString ours = QDir(folder).filePath(QStringLiteral("ours-recording.mp4"));
    const QString theirs = QDir(folder).filePath(QStringLiteral("ffmpeg-recording.mp4"));
    const ExportRenderRequest request = exportRequest(screen, QString(), size, duration, ours);
    const MovieWriterSettings writerSettings = exportWriterSettings(request.config, size, 0, ours, true);

    std::vector<double> ratios, processorRatios;
    bool same = true;
    for (int pair = 1; pair <= 2; ++pair) {
        CancellationToken token;
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = processorSeconds(RUSAGE_SELF);
        const ExportRenderResult result = renderExport(request, token, {}, {});
        const double oursSeconds = timer.elapsed() / 1000.0;
        const double oursProcessor = processorSeconds(RUSAGE_SELF) - cpuBefore;
        if (!result.path) {
            fmt::print("export failed: {}\n", result.error ? result.error->message.toStdString() : std::string("cancelled"));
            return false;
        }
        QStringList reference{QStringLiteral("-i"), ours, QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                              QStringLiteral("0:a"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                              writerSettings.encoderPreset.isEmpty() ? QStringLiteral("veryfast") : writerSettings.encoderPreset,
                              QStringLiteral("-b:v"), QString::number(writerSettings.averageBitRate)};
        reference << bench::keyFrameArguments(writerSettings.keyFrameInterval, writerSettings.keyFrameSeconds);
        if (writerSettings.encoderThreads > 0)
            reference << QStringLiteral("-threads") << QString::number(writerSettings.encoderThreads);
        reference << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-c:a") << QStringLiteral("aac")
                  << QStringLiteral("-b:a") << QStringLiteral("128k") << theirs;
        if (pair == 1)
            fmt::print("ffmpeg command: ffmpeg {}\n", reference.join(QLatin1Char(' ')).toStdString());
        const Run run = runFfmpeg(reference);
        if (!run.ok)
            return false;
        const Probe oursProbe = probeVideo(ours);
        const Probe theirsProbe = probeVideo(theirs);
        ratios.push_back(oursSeconds / run.seconds);
        processorRatios.push_back(oursProcessor / run.processor);
        fmt::print("pair {}: Kelvara export {:.2f} s, {:.1f} processor s; ffmpeg re-encoding it {:.2f} s, {:.1f} processor s; "
                   "ratio time {:.3f}, processor {:.3f}; frames {} / {}; load average {}\n",
                   pair, oursSeconds, oursProcessor, run.seconds, run.processor, ratios.back(), processorRatios.back(),
                   oursProbe.frames, theirsProbe.frames, bench::loadAverage().toStdString());
        same = printEncoderOptions(ours, theirs) && same;
        QFile::remove(theirs);
        QFile::remove(ours);
    }
    QFile::remove(screen);
    if (!same) {
        fmt::print("the two encoders were not given the same options: no ratio\n");
        return false;
    }
    fmt::print("ratio Kelvara export / ffmpeg doing the same encoding: time {:.3f} and {:.3f}, processor {:.3f} and {:.3f} "
               "(above 1: our own reading and drawing)\n",
               ratios[0], ratios[1], processorRatios[0], processorRatios[1]);
    return true;
}

// The same export with the webcam's background removal off and on, in turn: what removal costs.
void compareRemoval(const QString& folder, int duration)
{
    const QSize size(1920, 1080);
    // The camera as Kelvara records it: 1920x1080 at 30 frames a second.
    fmt::print("\n== background removal: {}x{} {} fps, {} s, 1920x1080 30 fps camera, load average before: {}\n",
               size.width(), size.height(), kFps, duration, bench::loadAverage().toStdString());
    const QString screen = QDir(folder).filePath(QStringLiteral("screen-%1-%2s.mp4").arg(size.height()).arg(duration));
    const QString webcam = QDir(folder).filePath(QStringLiteral("webcam-1080-%1s.mp4").arg(duration));
    if ((!QFileInfo::exists(webcam) && !makeMovie(webcam, QSize(1920, 1080), 30, duration, "testsrc", 330)) ||
        (!QFileInfo::exists(screen) && !makeMovie(screen, size, kFps, duration, "testsrc2", 440))) {
        fmt::print("fixtures could not be made\n");
        return;
    }
    std::vector<double> ratios;
    for (int pair = 0; pair < 2; ++pair) {
        double seconds[2] = {0, 0};
        for (const bool removal : {false, true}) {
            const QString out = QDir(folder).filePath(QStringLiteral("removal-%1.mp4").arg(removal ? "on" : "off"));
            ExportRenderRequest request = exportRequest(screen, webcam, size, duration, out);
            request.config.webcamBackgroundRemoval = removal;
            CancellationToken token;
            QElapsedTimer timer;
            timer.start();
            const double cpuBefore = bench::processorSeconds(RUSAGE_SELF);
            const ExportRenderResult result = renderExport(request, token, {});
            seconds[removal ? 1 : 0] = timer.elapsed() / 1000.0;
            const double cpu = bench::processorSeconds(RUSAGE_SELF) - cpuBefore;
            if (!result.path) {
                fmt::print("export failed: {}\n", result.error ? result.error->message.toStdString() : std::string("cancelled"));
                return;
            }
            const Probe probe = probeVideo(out);
            fmt::print("removal {}: {:.2f} s ({:.1f} processor-seconds), check: {} frames, {:.3f} s\n", removal ? "on " : "off",
                       seconds[removal ? 1 : 0], cpu, probe.frames, probe.duration);
            QFile::remove(out);
        }
        ratios.push_back(seconds[1] / seconds[0]);
        fmt::print("pair {}: ratio on / off {:.3f}\n", pair + 1, ratios.back());
    }
    fmt::print("ratio removal on / off: {:.3f} and {:.3f} (goal <= 1.15), load average after: {}\n", ratios[0], ratios[1],
               bench::loadAverage().toStdString());
}

// The GIF's frames: every `step`-th frame of the movie, shown ten a second.
QString gifFrames(int step)
{
    return QStringLiteral("select='not(mod(n,%1))',setpts=N/10/TB").arg(step);
}

// Two views of the GIF against its source frames. At the source's size: the GIF scaled up and
// the source frames as pictures, which favours no scaling path. At the GIF's size: the source
// frames scaled from their YUV with Lanczos, which is ffmpeg's own input to its palette, so any
// other scaling path loses there even where it is closer to the source.
struct GifSimilarity {
    std::optional<double> atSourceSize;
    std::optional<double> atGifSize;
};

std::optional<double> ssimOf(const QString& gif, const QString& source, const QString& graph)
{
    const Run run = runFfmpeg({QStringLiteral("-i"), gif, QStringLiteral("-i"), source, QStringLiteral("-lavfi"), graph,
                               QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    const auto match = QRegularExpression(QStringLiteral("All:([0-9.]+)")).match(run.output);
    if (!run.ok || !match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

GifSimilarity ssim(const QString& gif, const QString& source, QSize sourceSize, QSize size, int step)
{
    return GifSimilarity{
        ssimOf(gif, source,
               QStringLiteral("[1:v]%1,format=rgb24[ref];[0:v]scale=%2:%3:flags=lanczos,format=rgb24[g];[g][ref]ssim")
                   .arg(gifFrames(step))
                   .arg(sourceSize.width())
                   .arg(sourceSize.height())),
        ssimOf(gif, source,
               QStringLiteral("[1:v]%1,scale=%2:%3:flags=lanczos,format=rgb24[ref];[0:v]format=rgb24[g];[g][ref]ssim")
                   .arg(gifFrames(step))
                   .arg(size.width())
                   .arg(size.height()))};
}

void compareGif(const QString& folder)
{
    const QSize size(1920, 1080);
    fmt::print("\n== GIF of 10 s of the {}x{} {} fps screen movie, standard size, load average before: {}\n",
               size.width(), size.height(), kFps, bench::loadAverage().toStdString());
    const QString screen = QDir(folder).filePath(QStringLiteral("screen-gif.mp4"));
    if (!makeMovie(screen, size, kFps, 10, "testsrc2", 440)) {
        fmt::print("fixture could not be made\n");
        return;
    }
    // As a GIF export does: the edit rendered into an intermediate movie, then converted.
    ExportInputs inputs;
    inputs.recordingPath = screen;
    inputs.screenWidth = size.width();
    inputs.screenHeight = size.height();
    inputs.config.format = ExportFormat::gif;
    inputs.config.gifSize = GIFSize::standard;
    inputs.config.frameRate = kFps;
    const QSize gifSize = gifOutputSize(size, inputs.config.gifSize);
    const int step = gifFrameSelection(kFps).frameStep;
    const QString ours = QDir(folder).filePath(QStringLiteral("ours.gif"));
    const QString theirs = QDir(folder).filePath(QStringLiteral("ffmpeg.gif"));
    // The same frames, scaled alike, through the same palette filters with the same options.
    const QStringList referenceArguments{
        QStringLiteral("-i"), screen, QStringLiteral("-lavfi"),
        QStringLiteral("%1,scale=%2:%3:flags=lanczos,split[a][b];[a]%4[p];[b][p]%5")
            .arg(gifFrames(step))
            .arg(gifSize.width())
            .arg(gifSize.height())
            .arg(QLatin1String(gifPaletteStatistics), QLatin1String(gifPaletteMapping)),
        QStringLiteral("-loop"), QStringLiteral("0"), theirs};
    fmt::print("ffmpeg command: ffmpeg {}\n", referenceArguments.join(QLatin1Char(' ')).toStdString());
    fmt::print("Kelvara: {} and {} on every {}th frame of the edit, Lanczos to {}x{}\n",
               gifPaletteStatistics, gifPaletteMapping, step, gifSize.width(), gifSize.height());
    // Ours and ffmpeg in turn, pair by pair, so the machine's other load falls on both.
    double oursSeconds = 0, oursProcessor = 0;
    for (int pair = 1; pair <= 2; ++pair) {
        CancellationToken token;
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = processorSeconds(RUSAGE_SELF);
        const ExportRenderResult result = exportGif(inputs, ours, token, {}, {});
        oursSeconds = timer.elapsed() / 1000.0;
        oursProcessor = processorSeconds(RUSAGE_SELF) - cpuBefore;
        if (!result.path) {
            fmt::print("GIF failed: {}\n", result.error ? result.error->message.toStdString() : std::string("cancelled"));
            return;
        }
        const Run reference = runFfmpeg(referenceArguments);
        if (!reference.ok)
            return;
        fmt::print("pair {}: Kelvara {:.2f} s, {:.2f} processor s; ffmpeg {:.2f} s, {:.2f} processor s; ratio time {:.3f} "
                   "(goal <= 1.5), processor {:.3f}; load average {}\n",
                   pair, oursSeconds, oursProcessor, reference.seconds, reference.processor, oursSeconds / reference.seconds,
                   oursProcessor / reference.processor, bench::loadAverage().toStdString());
    }
    const GifSimilarity oursSsim = ssim(ours, screen, size, gifSize, step);
    const GifSimilarity theirsSsim = ssim(theirs, screen, size, gifSize, step);
    const Probe oursProbe = probeVideo(ours);
    const Probe theirsProbe = probeVideo(theirs);
    fmt::print("check Kelvara: {}x{}, {} frames, {:.2f} s, {} bytes, SSIM at the source's size {:.4f}, at the GIF's size "
               "against ffmpeg's scaled frames {:.4f}\n",
               gifSize.width(), gifSize.height(), oursProbe.frames, oursProbe.duration, QFileInfo(ours).size(),
               oursSsim.atSourceSize.value_or(0), oursSsim.atGifSize.value_or(0));
    fmt::print("check ffmpeg:  {}x{}, {} frames, {:.2f} s, {} bytes, SSIM at the source's size {:.4f}, at the GIF's size "
               "against ffmpeg's scaled frames {:.4f}\n",
               gifSize.width(), gifSize.height(), theirsProbe.frames, theirsProbe.duration, QFileInfo(theirs).size(),
               theirsSsim.atSourceSize.value_or(0), theirsSsim.atGifSize.value_or(0));
    fmt::print("ratio size Kelvara / ffmpeg: {:.3f} (goal <= 1.0 at equal or better SSIM at the source's size: {:+.4f}; "
               "at the GIF's size {:+.4f})\n",
               double(QFileInfo(ours).size()) / double(std::max<qint64>(1, QFileInfo(theirs).size())),
               oursSsim.atSourceSize.value_or(0) - theirsSsim.atSourceSize.value_or(0),
               oursSsim.atGifSize.value_or(0) - theirsSsim.atGifSize.value_or(0));
    QFile::remove(ours);
    QFile::remove(theirs);
    QFile::remove(screen);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()) {
        fmt::print("ffmpeg and ffprobe are needed for the reference; not found\n");
        return 0;
    }
    const auto dir = bench::temporaryFolder();
    if (!dir)
        return 1;
    const QString fixtures = qEnvironmentVariable("KELVARA_BENCH_FIXTURES");
    if (!fixtures.isEmpty() && !QFileInfo(fixtures).isDir()) {
        fmt::print("KELVARA_BENCH_FIXTURES: {} is not a folder\n", fixtures.toStdString());
        return 1;
    }
    const QString folder = fixtures.isEmpty() ? dir->path() : fixtures;
    const QByteArray only = qgetenv("KELVARA_BENCH_ONLY");
    const auto runs = [&](const char* part) { return only.isEmpty() || only == part; };
    bool same = true;
    if (runs("1080p"))
        same = compareExport(folder, QSize(1920, 1080), positiveSetting("KELVARA_BENCH_SECONDS", 60)) && same;
    if (runs("recording"))
        same = compareRecording(folder, positiveSetting("KELVARA_BENCH_RECORDING_SECONDS", 60)) && same;
    if (runs("hevc"))
        same = compareExport(folder, QSize(1920, 1080), positiveSetting("KELVARA_BENCH_HEVC_SECONDS", 20), true) && same;
    if (runs("4k"))
        same = compareExport(folder, QSize(3840, 2160), positiveSetting("KELVARA_BENCH_4K_SECONDS", 20)) && same;
    if (runs("gif"))
        compareGif(folder);
    if (runs("removal")) {
        setSegmentationModelFolder(QStringLiteral(KELVARA_MODEL_DIR));
        compareRemoval(folder, positiveSetting("KELVARA_BENCH_REMOVAL_SECONDS", 60));
    }
    return same ? 0 : 1;
}
