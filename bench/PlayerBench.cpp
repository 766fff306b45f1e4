// The player on a 20 s 1080p60 H.264 movie with a key frame each second, beside FFmpeg doing the
// same work on the same file:
//  - exact seeks to 50 random frame times (fixed seed): the time until the frame is on show in a
//    960x540 sink, against one long-running FFmpeg decoder (opened once, as the player's reader
//    is) that seeks to the key frame before, decodes to the frame and scales it to the sink with
//    the same filter and colour matrix; the pictures both deliver are compared;
//  - steady play of the whole movie into a 960x540 sink at rate 1 and at rate 2: frames late or
//    skipped, and the CPU seconds used, against `ffmpeg -i movie -s 960x540 -f null -`.
// The seed comes from KELVARA_BENCH_SEED when set.

#include "BenchSupport.h"
#include "platform/player/AudioMixer.h"
#include "platform/player/Player.h"
#include "PlayerSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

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

// FFmpeg's own warm seek: one demuxer and decoder for the whole run, frame threads as the player's.
class ReferenceSeeker {
public:
    explicit ReferenceSeeker(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (avformat_open_input(&m_format, name.constData(), nullptr, nullptr) < 0 || avformat_find_stream_info(m_format, nullptr) < 0)
            return;
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (m_stream < 0)
            return;
        const AVStream* stream = m_format->streams[m_stream];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        m_decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(m_decoder, stream->codecpar);
        m_decoder->pkt_timebase = stream->time_base;
        m_decoder->thread_count = 0;
        m_decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(m_decoder, codec, nullptr) < 0)
            return;
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        m_ok = true;
    }
    ~ReferenceSeeker()
    {
        sws_freeContext(m_scale);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_decoder);
        avformat_close_input(&m_format);
    }
    bool ok() const { return m_ok; }

    // The picture shown at `frame` / fps, scaled to the sink; null when it cannot be had.
    QImage seek(int frame, int* decodedFrame)
    {
        const AVStream* stream = m_format->streams[m_stream];
        const std::int64_t target = av_rescale_q(frame, AVRational{1, kFps}, stream->time_base);
        if (av_seek_frame(m_format, m_stream, target, AVSEEK_FLAG_BACKWARD) < 0)
            return {};
        avcodec_flush_buffers(m_decoder);
        bool draining = false;
        for (;;) {
            int rc = avcodec_receive_frame(m_decoder, m_frame);
            if (rc == 0) {
                const std::int64_t pts = m_frame->best_effort_timestamp;
                if (pts >= target) {
                    *decodedFrame = int(std::lround(double(pts) * av_q2d(stream->time_base) * kFps));
                    QImage image = scaled();
                    av_frame_unref(m_frame);
                    return image;
                }
                av_frame_unref(m_frame);
                continue;
            }
            if (rc != AVERROR(EAGAIN) || draining)
                return {};
            rc = av_read_frame(m_format, m_packet);
            if (rc < 0) {
                draining = true;
                avcodec_send_packet(m_decoder, nullptr);
                continue;
            }
            if (m_packet->stream_index == m_stream)
                avcodec_send_packet(m_decoder, m_packet);
            av_packet_unref(m_packet);
        }
    }

private:
    QImage scaled()
    {
        // As the player's converter: bicubic, BT.709 for an untagged HD picture, into BGRA.
        m_scale = sws_getCachedContext(m_scale, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format), kSink.width(),
                                       kSink.height(), AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!m_scale)
            return {};
        const int fullRange = m_frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        sws_setColorspaceDetails(m_scale, sws_getCoefficients(SWS_CS_ITU709), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
        // Rows padded and spare room after the last: the scaler writes whole blocks.
        const int stride = (kSink.width() * 4 + 63) / 64 * 64;
        m_pixels.assign(std::size_t(stride) * std::size_t(kSink.height()) + 64, 0);
        std::uint8_t* planes[4] = {m_pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {stride, 0, 0, 0};
        sws_scale(m_scale, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
        return QImage(m_pixels.data(), kSink.width(), kSink.height(), stride, QImage::Format_ARGB32_Premultiplied).copy();
    }

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scale = nullptr;
    std::vector<std::uint8_t> m_pixels;
    int m_stream = -1;
    bool m_ok = false;
};

// Peak signal to noise ratio of two BGRA pictures of one size, over the colour channels.
double psnr(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    double squared = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = a.constScanLine(y);
        const auto* q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; ++x) {
            if (x % 4 == 3)
                continue;
            const double d = double(p[x]) - double(q[x]);
            squared += d * d;
        }
    }
    const double mean = squared / (double(a.width()) * a.height() * 3);
    return mean <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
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
    const auto dir = bench::temporaryFolder();
    if (!dir)
        return 1;
    const QString movie = dir->filePath(QStringLiteral("movie-1080p60.mp4"));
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
    fmt::print("load average before: {}\n", bench::loadAverage().toStdString());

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

    std::vector<double> ours, reference, agreement;
    int sameFrame = 0;
    {
        Player player(movie, {mixer, kSink, 0});
        ReferenceSeeker seeker(movie);
        if (!bench::seekAndWait(player, 0) || !seeker.ok()) {
            fmt::print("the movie does not play\n");
            return 1;
        }
        // Each warmed up once, as the player is by its first seek.
        int decoded = -1;
        (void)seeker.seek(0, &decoded);
        for (int target : targets) {
            QElapsedTimer timer;
            timer.start();
            const bool done = bench::seekAndWait(player, double(target) / kFps);
            ours.push_back(timer.nsecsElapsed() / 1e6);
            const auto frame = player.currentFrame();
            const int landed = done && frame ? int(std::lround(frame->time * kFps)) : -1;

            timer.restart();
            decoded = -1;
            const QImage theirs = seeker.seek(target, &decoded);
            reference.push_back(timer.nsecsElapsed() / 1e6);
            // The same work: the same frame reached, and the same picture delivered.
            const double match = frame ? psnr(frame->image.convertToFormat(QImage::Format_ARGB32_Premultiplied), theirs) : 0;
            agreement.push_back(match);
            if (landed == target && decoded == target && match >= 40)
                ++sameFrame;
        }
    }
    const double ourMedian = bench::percentile(ours, 0.5), referenceMedian = bench::percentile(reference, 0.5);
    fmt::print("exact seek, {} random frame times, to the frame on show in a {}x{} sink:\n", kSeeks, kSink.width(), kSink.height());
    fmt::print("  player:        median {:.1f} ms, p95 {:.1f} ms\n", ourMedian, bench::percentile(ours, 0.95));
    fmt::print("  FFmpeg, warm:  median {:.1f} ms, p95 {:.1f} ms (one decoder: seek to the key frame before, decode to the "
               "frame, bicubic scale to the sink)\n",
               referenceMedian, bench::percentile(reference, 0.95));
    fmt::print("  check: same frame and picture (PSNR >= 40 dB) at {}/{} times; PSNR median {:.1f} dB, lowest {:.1f} dB\n",
               sameFrame, kSeeks, bench::percentile(agreement, 0.5), bench::percentile(agreement, 0.0));
    fmt::print("  ratio of medians player / FFmpeg: {:.3f} (goal <= 1.0)\n", ourMedian / referenceMedian);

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
    fmt::print("load average after: {}\n", bench::loadAverage().toStdString());
    return 0;
}
