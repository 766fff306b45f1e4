// Draws export frames with every layer on (gradient background, rounded screen with shadow and
// padding, 2x zoom with a 3D tilt, webcam bubble with border and beam, pointer, ripple, a text
// overlay and a blur region) at 1080p and at 4K, on one thread and on all cores, and encodes the
// same frames with libx264 (veryfast, the export's bit rate) through MovieWriter. Prints the
// milliseconds per frame of each layer and of the whole frame beside the encoder's frames per
// second, and the ratio of drawing to encoding speed (goal: drawing on all cores >= 2x encoding).

#include "BenchSupport.h"
#include "export/ExportFrameBuilder.h"
#include "platform/media/MovieWriter.h"
#include "render/FrameRenderer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kFps = 60;

// A screen recording look: window blocks and lines of "text".
QImage screenImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const double k = size.width() / 1920.0;
    p.fillRect(image.rect(), QColor(236, 238, 242));
    p.fillRect(QRectF(0, 0, size.width(), 60 * k), QColor(40, 44, 52));
    p.setRenderHint(QPainter::Antialiasing);
    for (int w = 0; w < 4; ++w) {
        const QRectF window(80 * k + w * 440 * k, 120 * k + (w % 2) * 60 * k, 420 * k, 820 * k);
        p.setBrush(Qt::white);
        p.setPen(QPen(QColor(200, 200, 210), 1));
        p.drawRoundedRect(window, 10 * k, 10 * k);
        p.setPen(QPen(QColor(60, 60, 70), 2 * k));
        for (int line = 0; line < 34; ++line) {
            const double y = window.top() + (40 + line * 22) * k;
            for (int word = 0; word < 6; ++word) {
                const double x = window.left() + (20 + word * 64 + (line * 7 + word * 13) % 17) * k;
                p.drawLine(QPointF(x, y), QPointF(x + (30 + (line + word) % 24) * k, y));
            }
        }
    }
    return image;
}

QImage webcamImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(120, 90, 70));
    g.setColorAt(1, QColor(40, 30, 30));
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(230, 190, 160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(size.width() / 2.0, size.height() * 0.45), size.height() * 0.22, size.height() * 0.28);
    return image;
}

ExportConfig everythingOn()
{
    ExportConfig c;
    c.background = BackgroundStyle::monterey;
    c.padding = 0.08;
    c.cornerRadius = 24;
    c.cameraTransform.rotationY = 0.18;
    c.cameraTransform.rotationX = -0.08;
    c.webcamPosition = QStringLiteral("Bottom Right");
    c.webcamBorderBeamEnabled = true;
    c.frameRate = kFps;
    ExportOverlayItem text;
    text.type = QStringLiteral("Text");
    text.duration = 100;
    text.text = QStringLiteral("Exporting every layer at once");
    text.textBgColorR = 0.05;
    text.textBgColorG = 0.05;
    text.textBgColorB = 0.1;
    text.textShadow = true;
    text.textPositionY = 0.88;
    ExportOverlayItem blur;
    blur.type = QStringLiteral("Blur");
    blur.duration = 100;
    blur.blurX = 0.55;
    blur.blurY = 0.2;
    blur.blurWidth = 0.3;
    blur.blurHeight = 0.15;
    c.overlayItems = {text, blur};
    return c;
}

std::vector<CursorEvent> pointerPath(QSize screen, double seconds)
{
    std::vector<CursorEvent> events;
    for (int i = 0; i <= static_cast<int>(seconds * 30); ++i) {
        CursorEvent e;
        e.timestamp = i / 30.0;
        e.x = screen.width() * (0.45 + 0.1 * std::sin(i * 0.1));
        e.y = screen.height() * (0.5 + 0.1 * std::cos(i * 0.13));
        e.isClick = i % 15 == 0;
        events.push_back(e);
    }
    return events;
}

// The descriptions of `count` consecutive export frames, the screen with a drop shadow added.
std::vector<FrameDescription> buildFrames(QSize size, int count)
{
    const ExportConfig config = everythingOn();
    const ExportRenderSetup setup = makeExportRenderSetup(config, QSizeF(size), size.width(), size.height());
    const ZoomRegion zoom{0, 0.01, 60, 61, 2, 0.45, 0.5}; // 2x from the start
    ExportFrameBuilder builder(config, setup, {zoom}, pointerPath(size, 10), std::nullopt);
    ExportFrameMedia media;
    media.screen = screenImage(size);
    media.webcam1 = WebcamFrame{webcamImage(QSize(1280, 720)), QSizeF(1280, 720), true, {}};
    std::vector<FrameDescription> frames;
    for (int i = 0; i < count; ++i) {
        const double t = 1.0 + static_cast<double>(i) / kFps;
        FrameDescription f = builder.build(ExportFrameClock{i, t, t, static_cast<double>(i) / kFps}, media);
        for (CanvasLayer& layer : f.layers)
            if (auto* screen = std::get_if<ScreenLayer>(&layer))
                screen->shadow = DropShadow{QColor(0, 0, 0, 90), 18.0 * size.width() / 1920, QPointF(0, 6)};
        frames.push_back(std::move(f));
    }
    return frames;
}

// The same frames with only the first `layers` kinds of layer kept, in drawing order.
FrameDescription upTo(const FrameDescription& full, int layers)
{
    FrameDescription f;
    f.size = full.size;
    f.background = full.background;
    for (const CanvasLayer& l : full.layers) {
        const bool screen = std::holds_alternative<ScreenLayer>(l);
        if ((screen && layers >= 1) || (!screen && layers >= 2))
            f.layers.push_back(l);
    }
    if (layers >= 3)
        f.canvasEffects = full.canvasEffects;
    if (layers >= 4) {
        f.pointer = full.pointer;
        f.ripple = full.ripple;
    }
    if (layers >= 5)
        f.overlays = full.overlays;
    return f;
}

// Milliseconds per frame drawing `frames` `rounds` times over, on `threads` threads. The last round
// draws each frame into its own target; earlier rounds into the thread's own scratch image.
double drawMilliseconds(const FrameRenderer& renderer, const std::vector<FrameDescription>& frames,
                        std::vector<QImage>& targets, int threads, int rounds)
{
    std::atomic<int> next{0};
    const int count = static_cast<int>(frames.size());
    const int total = count * rounds;
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            QImage scratch(targets.front().size(), QImage::Format_ARGB32_Premultiplied);
            for (int i = next++; i < total; i = next++) {
                const std::size_t k = static_cast<std::size_t>(i % count);
                renderer.draw(frames[k], i / count == rounds - 1 ? targets[k] : scratch);
            }
        });
    for (auto& t : pool)
        t.join();
    return timer.nsecsElapsed() / 1e6 / total;
}

// Processor time of the whole process: drawing on one thread still lets QPainter spread large
// fills over its own helper threads, and a busy machine stretches wall time but not this.
double processMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Timing {
    double wall = 0; // ms per frame
    double cpu = 0;  // processor ms per frame
};

// The best of three runs.
Timing timeDrawing(const FrameRenderer& renderer, const std::vector<FrameDescription>& frames, std::vector<QImage>& targets,
                   int threads, int rounds)
{
    Timing best{1e300, 1e300};
    for (int run = 0; run < 3; ++run) {
        const double cpu0 = processMilliseconds();
        const double wall = drawMilliseconds(renderer, frames, targets, threads, rounds);
        const double cpu = (processMilliseconds() - cpu0) / (static_cast<double>(frames.size()) * rounds);
        best.wall = std::min(best.wall, wall);
        best.cpu = std::min(best.cpu, cpu);
    }
    return best;
}

std::uint64_t checksum(const std::vector<QImage>& images)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const QImage& image : images)
        for (int y = 0; y < image.height(); y += 7) {
            const uchar* row = image.constScanLine(y);
            for (qsizetype x = 0; x < image.bytesPerLine(); x += 13)
                h = (h ^ row[x]) * 1099511628211ull;
        }
    return h;
}

bool runSize(QSize size, int distinct, int encodeFrames, const QString& folder)
{
    fmt::print("\n== {}x{}: {} distinct frames, load average before: {}\n", size.width(), size.height(), distinct,
               bench::loadAverage().toStdString());
    const std::vector<FrameDescription> frames = buildFrames(size, distinct);
    FrameRenderer renderer;
    std::vector<QImage> targets(frames.size(), QImage(size, QImage::Format_ARGB32_Premultiplied));
    drawMilliseconds(renderer, frames, targets, 1, 1); // warms the caches

    const char* names[] = {"background", "screen (zoom, tilt, rounded, shadow)", "webcam bubble (border, beam, shadow)",
                           "blur region", "pointer and ripple", "text overlay"};
    fmt::print("one thread, processor ms per frame (each layer = with it minus without it; best of 3):\n");
    double previous = 0;
    std::vector<FrameDescription> partial(frames.size());
    for (int layers = 0; layers <= 5; ++layers) {
        for (std::size_t i = 0; i < frames.size(); ++i)
            partial[i] = upTo(frames[i], layers);
        const double ms = timeDrawing(renderer, partial, targets, 1, 2).cpu;
        fmt::print("  {:<40} {:7.2f}\n", names[layers], ms - previous);
        previous = ms;
    }
    const Timing single = timeDrawing(renderer, frames, targets, 1, 2);
    const std::uint64_t singleSum = checksum(targets);
    const int cores = std::max(1, QThread::idealThreadCount());
    const Timing parallel = timeDrawing(renderer, frames, targets, cores, 6);
    const std::uint64_t parallelSum = checksum(targets);
    fmt::print("  {:<40} {:7.2f}  processor ms; {:.2f} ms wall ({:.1f} frames/s)\n", "whole frame, 1 thread", single.cpu,
               single.wall, 1000 / single.wall);
    fmt::print("  {:<40} {:7.2f}  ms wall per frame ({:.1f} frames/s)\n", fmt::format("whole frame, {} threads", cores),
               parallel.wall, 1000 / parallel.wall);
    fmt::print("check: one-thread and all-core frames {} (checksums {:016x} / {:016x})\n",
               singleSum == parallelSum ? "identical" : "DIFFER", singleSum, parallelSum);

    MovieWriterSettings settings;
    settings.path = folder + QStringLiteral("/frames-%1.mp4").arg(size.height());
    settings.container = MovieContainer::mp4;
    settings.codec = VideoCodec::h264;
    settings.width = size.width();
    settings.height = size.height();
    settings.averageBitRate = static_cast<std::int64_t>(MovieWriter::baseBitRate(size.width(), size.height(), VideoCodec::h264)
                                                        * bitRateFactor(ExportCompression::socialMedia));
    settings.expectedFrameRate = kFps;
    settings.encoderPreset = QStringLiteral("veryfast");
    fmt::print("encoder: libx264 preset {}, {} bit/s (social media), {} fps, key frames by the encoder, threads auto, "
               "yuv420p, fed the same drawn frames from memory\n",
               settings.encoderPreset.toStdString(), settings.averageBitRate, kFps);
    QElapsedTimer timer;
    timer.start();
    auto writer = MovieWriter::create(settings);
    if (!writer) {
        fmt::print("writer: {}\n", writer.error().message.toStdString());
        return false;
    }
    for (int i = 0; i < encodeFrames; ++i) {
        if (auto appended = (*writer)->appendVideoFrame(targets[static_cast<std::size_t>(i) % targets.size()],
                                                        static_cast<double>(i) / kFps);
            !appended) {
            fmt::print("append: {}\n", appended.error().message.toStdString());
            return false;
        }
    }
    if (auto finished = (*writer)->finish(); !finished) {
        fmt::print("finish: {}\n", finished.error().message.toStdString());
        return false;
    }
    const double encodeSeconds = timer.nsecsElapsed() / 1e9;
    const double encodeFps = encodeFrames / encodeSeconds;
    fmt::print("  {:<40} {:7.2f}  ({:.1f} frames/s; {} frames written)\n", "libx264 encode", 1000 / encodeFps, encodeFps,
               (*writer)->videoFramesWritten());
    QFile::remove(settings.path);
    const double ratio = (1000 / parallel.wall) / encodeFps;
    fmt::print("ratio drawing on all cores / encoding: {:.2f} (goal >= 2)\n", ratio);
    fmt::print("ratio drawing on 1 thread / encoding: {:.2f}\n", (1000 / single.wall) / encodeFps);
    fmt::print("load average after: {}\n", bench::loadAverage().toStdString());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const auto dir = bench::temporaryFolder();
    if (!dir)
        return 1;
    fmt::print("{} cores\n", QThread::idealThreadCount());
    if (!runSize(QSize(1920, 1080), 30, 240, dir->path()))
        return 1;
    if (!runSize(QSize(3840, 2160), 12, 96, dir->path()))
        return 1;
    return 0;
}
