// Encodes 600 frames of 1080p BGRA to H.264 at the export bit rate through MovieWriter, then the
// same frames with the same settings through the ffmpeg command, and prints both times.

#include "platform/media/MovieWriter.h"
#include "platform/system/TemporaryFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <vector>

using namespace kelvara;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 600;
constexpr int kFps = 60;
constexpr int kDistinctFrames = 60;

std::vector<QImage> makeFrames()
{
    std::vector<QImage> frames;
    for (int i = 0; i < kDistinctFrames; ++i) {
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
        frames.push_back(image);
    }
    return frames;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto folder = privateTemporaryDirectory();
    if (!folder) {
        fmt::print("no temporary folder: {}\n", folder.error().message.toStdString());
        return 1;
    }
    QTemporaryDir dir(*folder + QStringLiteral("/kelvara-bench-XXXXXX"));
    const auto frames = makeFrames();
    const std::int64_t bitRate = MovieWriter::baseBitRate(kWidth, kHeight, VideoCodec::h264);

    MovieWriterSettings settings;
    settings.path = dir.filePath(QStringLiteral("writer.mp4"));
    settings.container = MovieContainer::mp4;
    settings.codec = VideoCodec::h264;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.averageBitRate = bitRate;
    settings.keyFrameInterval = kFps;
    settings.expectedFrameRate = kFps;

    QElapsedTimer timer;
    timer.start();
    auto writer = MovieWriter::create(settings);
    if (!writer) {
        fmt::print("writer: {}\n", writer.error().message.toStdString());
        return 1;
    }
    for (int i = 0; i < kFrames; ++i) {
        if (auto appended = (*writer)->appendVideoFrame(frames[size_t(i % kDistinctFrames)], double(i) / kFps); !appended) {
            fmt::print("append: {}\n", appended.error().message.toStdString());
            return 1;
        }
    }
    if (auto finished = (*writer)->finish(); !finished) {
        fmt::print("finish: {}\n", finished.error().message.toStdString());
        return 1;
    }
    const double ours = timer.nsecsElapsed() / 1e9;
    fmt::print("MovieWriter: {} frames {}x{} H.264 at {} bit/s in {:.2f} s ({:.1f} frames/s)\n", kFrames, kWidth, kHeight,
               bitRate, ours, kFrames / ours);

    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        fmt::print("ffmpeg command not found; no reference\n");
        return 0;
    }
    const QString preset = QStringLiteral("veryfast");
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments{
        QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
        QStringLiteral("-pix_fmt"), QStringLiteral("bgra"), QStringLiteral("-s"), QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
        QStringLiteral("-r"), QString::number(kFps), QStringLiteral("-i"), QStringLiteral("-"),
        QStringLiteral("-sws_flags"), QStringLiteral("bilinear"),
        QStringLiteral("-vf"), QStringLiteral("scale=out_color_matrix=bt709:out_range=tv"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
        QStringLiteral("-preset"), preset, QStringLiteral("-b:v"), QString::number(bitRate), QStringLiteral("-g"),
        QString::number(kFps), QStringLiteral("-color_primaries"), QStringLiteral("bt709"), QStringLiteral("-color_trc"),
        QStringLiteral("bt709"), QStringLiteral("-colorspace"), QStringLiteral("bt709"), dir.filePath(QStringLiteral("ffmpeg.mp4"))};
    timer.restart();
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.waitForStarted()) {
        fmt::print("ffmpeg did not start\n");
        return 1;
    }
    for (int i = 0; i < kFrames; ++i) {
        const QImage& frame = frames[size_t(i % kDistinctFrames)];
        ffmpeg.write(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes());
        while (ffmpeg.bytesToWrite() > 0)
            ffmpeg.waitForBytesWritten(-1);
    }
    ffmpeg.closeWriteChannel();
    ffmpeg.waitForFinished(-1);
    const double reference = timer.nsecsElapsed() / 1e9;
    if (ffmpeg.exitCode() != 0) {
        fmt::print("ffmpeg failed\n");
        return 1;
    }
    fmt::print("ffmpeg command: same frames through a pipe, same settings, in {:.2f} s ({:.1f} frames/s)\n", reference,
               kFrames / reference);
    fmt::print("ratio MovieWriter / ffmpeg: {:.3f} (goal <= 1.1)\n", ours / reference);
    return 0;
}
