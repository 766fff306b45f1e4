// One preview frame of a 1080p recording with zoom, tilt, pointer and click, webcam bubble, a
// text and a blur, drawn into the canvas of a 1280 × 720 preview on one thread: what the preview's
// worker does per frame (describe with the editor's zoom, draw at the canvas's size). Reference:
// the export's own path (its carried zoom spring) describing and drawing the same frames at the
// same size; the check that it is the same work is that both pictures are identical. Prints the
// median and p99 of each and their ratio (goal for the preview: <= 8 ms median, <= 16 ms p99), in
// wall time and in processor time (a busy machine stretches the first much more than the second).
// `--save DIR` writes every 8th preview picture to DIR; `--against DIR` compares the pictures with
// those saved by another build, to show how far a change to the renderer moved the pixels.

#include "BenchSupport.h"
#include "export/ExportFrameBuilder.h"
#include "render/FrameRenderer.h"
#include "ui/preview/PreviewGeometry.h"
#include "ui/preview/PreviewRenderWorker.h"

#include <QElapsedTimer>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

using namespace kelvara;

namespace {

constexpr int kFrames = 240;
constexpr double kFps = 60;

QImage screenImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(236, 238, 242));
    p.setPen(QPen(QColor(60, 60, 70), 2));
    for (int y = 80; y < size.height(); y += 22)
        for (int x = 60; x < size.width() - 200; x += 160)
            p.drawLine(x, y, x + 60 + (x * 7 + y) % 80, y);
    return image;
}

QImage webcamImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(90, 70, 60));
    QPainter p(&image);
    p.setBrush(QColor(230, 190, 160));
    p.drawEllipse(QPointF(size.width() / 2.0, size.height() * 0.45), size.height() * 0.22, size.height() * 0.28);
    return image;
}

PreviewLook makeLook()
{
    PreviewLook look;
    ExportConfig& c = look.config;
    c.background = BackgroundStyle::monterey;
    c.padding = 0.08;
    c.cornerRadius = 24;
    c.cameraTransform.rotationY = 0.18;
    c.cameraTransform.rotationX = -0.08;
    c.webcamEnabled = true;
    c.webcamPosition = QStringLiteral("Bottom Right");
    c.clickHighlightEnabled = true;
    c.frameRate = int(kFps);
    ExportOverlayItem text;
    text.type = QStringLiteral("Text");
    text.duration = 100;
    text.text = QStringLiteral("Quarterly review");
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
    look.setup = makeExportRenderSetup(c, QSizeF(1920, 1080), 1920, 1080);
    look.regions = {ZoomRegion{0, 0.01, 60, 61, 2, 0.45, 0.5}};
    for (int i = 0; i <= 600; ++i) {
        CursorEvent e;
        e.timestamp = i / 30.0;
        e.x = 1920 * (0.45 + 0.1 * std::sin(i * 0.1));
        e.y = 1080 * (0.5 + 0.1 * std::cos(i * 0.13));
        e.isClick = i % 15 == 0;
        look.events.push_back(e);
    }
    look.recordingDuration = 20;
    return look;
}

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, std::size_t(std::ceil(ms.size() * 0.99)) - 1)]};
}

// Processor time of the whole process: QPainter may hand parts of a frame to its own threads.
double processMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// How far two pictures of the same frame lie apart: mean level difference per channel, the share
// of channel values more than 8 levels apart, and the largest difference.
struct Apart {
    double mean = 0;
    double over8 = 0;
    int largest = 0;
};

Apart apart(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return {255, 1, 255};
    double total = 0;
    double over8 = 0;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* ra = a.constScanLine(y);
        const uchar* rb = b.constScanLine(y);
        for (int x = 0; x < a.width() * 4; ++x) {
            const int d = std::abs(int(ra[x]) - int(rb[x]));
            total += d;
            over8 += d > 8 ? 1 : 0;
            largest = std::max(largest, d);
        }
    }
    const double values = double(a.width()) * a.height() * 4;
    return {total / values, over8 / values, largest};
}

QString option(const QStringList& arguments, const QString& name)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString saveTo = option(app.arguments(), QStringLiteral("--save"));
    const QString against = option(app.arguments(), QStringLiteral("--against"));
    if (!saveTo.isEmpty())
        QDir().mkpath(saveTo);
    const auto look = std::make_shared<const PreviewLook>(makeLook());
    const QRectF canvas = previewCanvasRect(QSizeF(1280, 720), double(look->setup.canvas.width()) / look->setup.canvas.height());
    const QSize pixels(int(std::lround(canvas.width())), int(std::lround(canvas.height())));
    const QImage screen = screenImage(QSize(1920, 1080));
    const QImage webcam = webcamImage(QSize(1280, 720));
    const FrameRenderer renderer;
    const ExportFrameBuilder preview = makePreviewFrameBuilder(*look);
    ExportFrameBuilder reference = makePreviewFrameBuilder(*look);

    std::vector<double> previewMs;
    std::vector<double> referenceMs;
    std::vector<double> previewCpuMs;
    std::vector<double> referenceCpuMs;
    int differing = 0;
    int compared = 0;
    double meanApart = 0;
    double over8Apart = 0;
    int largestApart = 0;
    for (int i = 0; i < kFrames; ++i) {
        PreviewFrameRequest request;
        request.look = look;
        request.clock.frameIndex = i;
        request.clock.t = request.clock.te = request.clock.outputTime = 1.0 + i / kFps;
        request.media.screen = screen;
        request.media.webcam1 = WebcamFrame{webcam, QSizeF(webcam.size()), true, {}};
        request.pixels = pixels;

        QElapsedTimer timer;
        timer.start();
        double cpu = processMilliseconds();
        const FrameDescription exported = reference.build(request.clock, request.media);
        const QImage expected = renderer.render(exported, pixels);
        referenceMs.push_back(timer.nsecsElapsed() / 1e6);
        referenceCpuMs.push_back(processMilliseconds() - cpu);

        // The preview draws with the zoom the editor's camera shows: the same camera as the export's.
        request.zoom = reference.zoomAt(request.clock.te);
        timer.restart();
        cpu = processMilliseconds();
        const QImage shown = drawPreviewFrame(preview, request, renderer);
        previewMs.push_back(timer.nsecsElapsed() / 1e6);
        previewCpuMs.push_back(processMilliseconds() - cpu);
        differing += shown == expected ? 0 : 1;

        if (i % 8 != 0)
            continue;
        const QString name = QStringLiteral("/frame-%1.png").arg(i, 3, 10, QLatin1Char('0'));
        if (!saveTo.isEmpty())
            shown.save(saveTo + name);
        if (!against.isEmpty()) {
            const QImage saved = QImage(against + name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const Apart d = apart(shown, saved);
            meanApart += d.mean;
            over8Apart += d.over8;
            largestApart = std::max(largestApart, d.largest);
            ++compared;
        }
    }
    const Figures p = figures(previewMs);
    const Figures r = figures(referenceMs);
    const Figures pc = figures(previewCpuMs);
    const Figures rc = figures(referenceCpuMs);
    fmt::print("load average: {}\n", bench::loadAverage().toStdString());
    fmt::print("canvas {}x{} from a 1920x1080 recording, {} frames, one thread\n", pixels.width(), pixels.height(), kFrames);
    fmt::print("check: pictures differing between preview and export path: {} of {}\n", differing, kFrames);
    fmt::print("preview frame: median {:.2f} ms, p99 {:.2f} ms (goal <= 8 / <= 16)\n", p.median, p.p99);
    fmt::print("export path, same frames and size: median {:.2f} ms, p99 {:.2f} ms\n", r.median, r.p99);
    fmt::print("ratio preview / export path: median {:.2f}, p99 {:.2f}\n", p.median / r.median, p.p99 / r.p99);
    fmt::print("processor time: preview median {:.2f} ms, p99 {:.2f} ms; export path median {:.2f} ms, p99 {:.2f} ms\n",
               pc.median, pc.p99, rc.median, rc.p99);
    if (!against.isEmpty())
        fmt::print("against the pictures in {}: {} compared, mean {:.3f} levels per channel apart, {:.4f} % of values "
                   "more than 8 apart, largest {}\n",
                   against.toStdString(), compared, compared > 0 ? meanApart / compared : 0.0,
                   compared > 0 ? 100 * over8Apart / compared : 0.0, largestApart);
    return differing == 0 ? 0 : 1;
}
