// Encodes 600 frames of 1080p BGRA to H.264 at the export bit rate through MovieWriter and through
// the ffmpeg command, side by side in the same run. Both get the same 60 distinct frames, written
// once to a raw file in /dev/shm: the command reads that file (looped), the writer takes the frames
// from the same file mapped into memory. Both encode with the same x264 settings; the settings each
// encoder wrote into its stream are printed and compared, with the frame counts and sizes.
//
// KELVARA_BENCH_ROUNDS (default 3) pairs are run, alternating which goes first; the ratio printed
// is the median of the pairs' ratios.

#include "BenchSupport.h"

#include "platform/media/MovieWriter.h"
#include "ProcessorTime.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 600;
constexpr int kFps = 60;
constexpr int kDistinctFrames = 60;
constexpr qsizetype kFrameBytes = qsizetype(kWidth) * kHeight * 4;

QImage makeFrame(int i)
{
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kWidth, kHeight);
    gradient.setColorAt(0, QColor(30, 40, 90));
    gradient.setColorAt(1, QColor(200, 120, 60));
    painter.fillRect(image.rect(), gradient);
    for (int r = 0; r < 12; ++r) {
        painter.setBrush(QColor::fromHsv((r * 30 + i * 3) % 360, 200, 230));
        painter.drawRoundedRect(QRectF((r * 157 + i * 11) % (kWidth - 200), 80 * r + 40, 200, 60), 12, 12);
    }
    // Fine detail, like text in a screen recording.
    painter.setPen(QPen(Qt::white, 2));
    for (int line = 0; line < 40; ++line) {
        const int y = 150 + line * 22;
        for (int word = 0; word < 30; ++word)
            painter.drawLine(100 + word * 56 + (line * 7 + i) % 9, y, 140 + word * 56 - (word * 3 + i) % 11, y);
    }
    return image;
}

// The raw frames, written once and mapped for reading. The file's name is removed at once, so
// nothing is left behind however the run ends; the command opens it through our descriptor.
class RawFrames {
public:
    ~RawFrames()
    {
        if (m_data)
            munmap(m_data, size_t(m_size));
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool write(const QString& folder)
    {
        const QByteArray name =
            QFile::encodeName(folder + QStringLiteral("/kelvara-bench-frames-%1.bgra").arg(QCoreApplication::applicationPid()));
        m_size = kFrameBytes * kDistinctFrames;
        // Inherited by the command (no close-on-exec), which reads it as /proc/<our pid>/fd/<fd>.
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return false;
        ::unlink(name.constData());
        bool written = ::ftruncate(m_fd, m_size) == 0;
        for (int i = 0; i < kDistinctFrames && written; ++i) {
            const QImage frame = makeFrame(i);
            written = ::pwrite(m_fd, frame.constBits(), size_t(kFrameBytes), off_t(i) * kFrameBytes) == kFrameBytes;
        }
        void* mapped = written ? mmap(nullptr, size_t(m_size), PROT_READ, MAP_SHARED, m_fd, 0) : MAP_FAILED;
        if (mapped == MAP_FAILED)
            return false;
        m_data = static_cast<uchar*>(mapped);
        m_path = QStringLiteral("/proc/%1/fd/%2").arg(QCoreApplication::applicationPid()).arg(m_fd);
        m_folder = folder;
        return true;
    }
    const QString& folder() const { return m_folder; }

    const QString& path() const { return m_path; }
    const uchar* frame(int i) const { return m_data + qsizetype(i % kDistinctFrames) * kFrameBytes; }

private:
    QString m_path;
    QString m_folder;
    int m_fd = -1;
    qsizetype m_size = 0;
    uchar* m_data = nullptr;
};

// Where the raw frames go: /dev/shm when it has room, else the private temporary folder.
QString rawFolder(const QString& privateFolder)
{
    struct statvfs info{};
    if (statvfs("/dev/shm", &info) == 0 && QFileInfo(QStringLiteral("/dev/shm")).isWritable()
        && double(info.f_bavail) * double(info.f_frsize) > 2.0 * double(kFrameBytes) * kDistinctFrames)
        return QStringLiteral("/dev/shm");
    return privateFolder;
}

struct Output {
    int frames = 0;
    std::int64_t bytes = 0;
    std::string x264;   // the settings string x264 stores in the stream
};

Output inspect(const QString& path)
{
    Output out;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(4 * 1024 * 1024);
        const qsizetype at = head.indexOf("x264 - core");
        if (at >= 0)
            out.x264 = head.mid(at, head.indexOf('\0', at) - at).toStdString();
    }
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) != 0)
        return out;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++out.frames;
            out.bytes += packet->size;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return out;
}

std::string optionsOf(const std::string& x264)
{
    const auto at = x264.find("options: ");
    return at == std::string::npos ? std::string() : x264.substr(at + 9);
}

// The options that differ, as "ours | ffmpeg's".
std::vector<std::string> differences(const std::string& ours, const std::string& reference)
{
    auto split = [](const std::string& text) {
        std::vector<std::string> words;
        size_t from = 0;
        while (from < text.size()) {
            const size_t to = std::min(text.find(' ', from), text.size());
            if (to > from)
                words.push_back(text.substr(from, to - from));
            from = to + 1;
        }
        return words;
    };
    const auto a = split(ours), b = split(reference);
    std::vector<std::string> out;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : "-", y = i < b.size() ? b[i] : "-";
        if (x != y)
            out.push_back(x + " | " + y);
    }
    return out;
}

std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    return file.readLine().trimmed().toStdString();
}

// Wall and processor time of one encode.
struct Timing {
    double seconds = 0;
    double cpuSeconds = 0;
};

std::optional<Timing> runWriter(const RawFrames& raw, const QString& path, std::int64_t bitRate)
{
    MovieWriterSettings settings;
    settings.path = path;
    settings.container = MovieContainer::mp4;
    settings.codec = VideoCodec::h264;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.averageBitRate = bitRate;
    settings.keyFrameInterval = kFps;
    settings.expectedFrameRate = kFps;
    const double cpuBefore = bench::processorSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    auto writer = MovieWriter::create(settings);
    if (!writer) {
        fmt::print("writer: {}\n", writer.error().message.toStdString());
        return std::nullopt;
    }
    for (int i = 0; i < kFrames; ++i) {
        if (auto appended = (*writer)->appendVideoFrame(raw.frame(i), qsizetype(kWidth) * 4, double(i) / kFps); !appended) {
            fmt::print("append: {}\n", appended.error().message.toStdString());
            return std::nullopt;
        }
    }
    if (auto finished = (*writer)->finish(); !finished) {
        fmt::print("finish: {}\n", finished.error().message.toStdString());
        return std::nullopt;
    }
    return Timing{timer.nsecsElapsed() / 1e9, bench::processorSeconds(RUSAGE_SELF) - cpuBefore};
}

QStringList ffmpegArguments(const RawFrames& raw, const QString& path, std::int64_t bitRate)
{
    return {QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
            // The input: the same raw frames, looped to the same count.
            QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
            QStringLiteral("-s"), QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), QStringLiteral("-r"), QString::number(kFps),
            QStringLiteral("-stream_loop"), QString::number(kFrames / kDistinctFrames - 1), QStringLiteral("-i"), raw.path(),
            QStringLiteral("-frames:v"), QString::number(kFrames),
            // The writer's conversion: bilinear, BT.709 matrix, limited range.
            QStringLiteral("-sws_flags"), QStringLiteral("bilinear"), QStringLiteral("-vf"),
            QStringLiteral("scale=out_color_matrix=bt709:out_range=tv"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
            // The writer's encoder settings.
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
            QStringLiteral("-b:v"), QString::number(bitRate), QStringLiteral("-g"), QString::number(kFps),
            QStringLiteral("-threads"), QStringLiteral("0"), QStringLiteral("-color_primaries"), QStringLiteral("bt709"),
            QStringLiteral("-color_trc"), QStringLiteral("bt709"), QStringLiteral("-colorspace"), QStringLiteral("bt709"),
            QStringLiteral("-color_range"), QStringLiteral("tv"), path};
}

std::optional<Timing> runFfmpeg(const RawFrames& raw, const QString& path, std::int64_t bitRate)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double cpuBefore = bench::processorSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    ffmpeg.start(QStringLiteral("ffmpeg"), ffmpegArguments(raw, path, bitRate));
    if (!ffmpeg.waitForStarted() || !ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit
        || ffmpeg.exitCode() != 0) {
        fmt::print("ffmpeg failed\n");
        return std::nullopt;
    }
    return Timing{timer.nsecsElapsed() / 1e9, bench::processorSeconds(RUSAGE_CHILDREN) - cpuBefore};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto folder = bench::temporaryBase();
    if (!folder)
        return 1;
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        fmt::print("ffmpeg command not found; no reference\n");
        return 1;
    }
    const auto dir = bench::temporaryFolder();
    if (!dir)
        return 1;
    RawFrames raw;
    if (!raw.write(rawFolder(*folder))) {
        fmt::print("the raw frames could not be written\n");
        return 1;
    }
    const int rounds = std::max(1, qEnvironmentVariableIntValue("KELVARA_BENCH_ROUNDS") > 0
                                       ? qEnvironmentVariableIntValue("KELVARA_BENCH_ROUNDS") : 3);
    const std::int64_t bitRate = MovieWriter::baseBitRate(kWidth, kHeight, VideoCodec::h264);
    const QString oursPath = dir->filePath(QStringLiteral("writer.mp4"));
    const QString referencePath = dir->filePath(QStringLiteral("ffmpeg.mp4"));
    fmt::print("{} frames {}x{} BGRA ({} distinct, raw file in {}), H.264 veryfast at {} bit/s, key frame every {}, {} pairs\n",
               kFrames, kWidth, kHeight, kDistinctFrames, raw.folder().toStdString(), bitRate, kFps, rounds);
    fmt::print("ffmpeg command: ffmpeg {}\n", ffmpegArguments(raw, referencePath, bitRate).join(QLatin1Char(' ')).toStdString());
    fmt::print("{} cores; load average before: {}\n", std::thread::hardware_concurrency(), loadAverage());

    std::vector<double> ratios, cpuRatios;
    for (int round = 0; round < rounds; ++round) {
        std::optional<Timing> ours, reference;
        if (round % 2 == 0) {
            ours = runWriter(raw, oursPath, bitRate);
            reference = runFfmpeg(raw, referencePath, bitRate);
        } else {
            reference = runFfmpeg(raw, referencePath, bitRate);
            ours = runWriter(raw, oursPath, bitRate);
        }
        if (!ours || !reference)
            return 1;
        ratios.push_back(ours->seconds / reference->seconds);
        cpuRatios.push_back(ours->cpuSeconds / reference->cpuSeconds);
        // Cores in use well under the core count while the load average is high: the machine was busy.
        fmt::print("pair {}: MovieWriter {:.2f} s ({:.1f} frames/s, {:.1f} processor s, {:.1f} cores), ffmpeg {:.2f} s ({:.1f} "
                   "frames/s, {:.1f} processor s, {:.1f} cores), ratio {:.3f}\n",
                   round + 1, ours->seconds, kFrames / ours->seconds, ours->cpuSeconds, ours->cpuSeconds / ours->seconds,
                   reference->seconds, kFrames / reference->seconds, reference->cpuSeconds,
                   reference->cpuSeconds / reference->seconds, ratios.back());
    }
    fmt::print("load average after: {}\n", loadAverage());

    const Output a = inspect(oursPath), b = inspect(referencePath);
    fmt::print("MovieWriter output: {} frames, {} bytes of video\n", a.frames, a.bytes);
    fmt::print("ffmpeg output:      {} frames, {} bytes of video\n", b.frames, b.bytes);
    fmt::print("MovieWriter x264 settings: {}\n", optionsOf(a.x264));
    fmt::print("ffmpeg x264 settings:      {}\n", optionsOf(b.x264));
    const auto differing = differences(optionsOf(a.x264), optionsOf(b.x264));
    if (a.x264.empty() || b.x264.empty())
        fmt::print("encoder settings: not found in both outputs\n");
    else if (differing.empty())
        fmt::print("encoder settings: identical\n");
    else
        for (const auto& line : differing)
            fmt::print("encoder settings differ (MovieWriter | ffmpeg): {}\n", line);
    fmt::print("same work: {}\n", a.frames == kFrames && b.frames == kFrames && differing.empty() && !a.x264.empty() ? "yes" : "NO");

    std::sort(ratios.begin(), ratios.end());
    std::sort(cpuRatios.begin(), cpuRatios.end());
    fmt::print("processor time MovieWriter / ffmpeg (median of {}): {:.3f}\n", rounds, cpuRatios[cpuRatios.size() / 2]);
    fmt::print("ratio MovieWriter / ffmpeg (median of {}): {:.3f} (goal <= 0.9)\n", rounds, ratios[ratios.size() / 2]);
    return 0;
}
