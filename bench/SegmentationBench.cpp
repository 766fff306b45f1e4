// The person mask of one camera frame: the network alone at 256×256 (the square model) and
// 256×144 (the landscape one) on one core, the picture's way in (a 1280×720 frame stretched to
// the model's input), the matte that fits the mask to the frame, and the cut of a bubble.
// `bench_segmentation --mask PICTURE OUT.png [--models DIR]` instead writes the mask of a picture by
// the model its shape gets (the landscape one for a wide picture) as 8-bit grey, for comparing with the model's own web solution
// (bench/segmentation-reference/run.sh).

#include "BenchSupport.h"
#include "ProcessorTime.h"
#include "platform/segmentation/PersonSegmentation.h"
#include "render/PersonCutout.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace kelvara;

namespace {

QImage noisePicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = random.generate() | 0xff000000u;
    }
    return image;
}

struct Timing {
    double processorMs = 0;
    double wallMs = 0;
};

template <typename Work>
Timing timeEach(int runs, Work work)
{
    for (int i = 0; i < 5; ++i)
        work();
    std::vector<double> processor;
    std::vector<double> wall;
    for (int i = 0; i < runs; ++i) {
        const double p0 = bench::threadSeconds();
        const auto w0 = std::chrono::steady_clock::now();
        work();
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
        processor.push_back((bench::threadSeconds() - p0) * 1000);
    }
    std::sort(processor.begin(), processor.end());
    std::sort(wall.begin(), wall.end());
    return {processor[processor.size() / 2], wall[wall.size() / 2]};
}

int writeMask(const QString& picturePath, const QString& outPath)
{
    const QImage picture(picturePath);
    // The model a camera of that shape gets.
    auto network = personSegmentationNetwork(segmentationModelFor(picture.size()));
    if (picture.isNull() || !network) {
        fmt::print(stderr, "cannot segment {}: {}\n", picturePath.toStdString(),
                   network ? "unreadable picture" : network.error().message.toStdString());
        return 1;
    }
    PersonSegmenter segmenter(*network);
    const PersonMask mask = segmenter.segment(picture);
    QImage grey(mask.width, mask.height, QImage::Format_Grayscale8);
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            grey.scanLine(y)[x] = uchar(std::clamp(mask.at(x, y), 0.0f, 1.0f) * 255 + 0.5f);
    return grey.save(outPath) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    setSegmentationModelFolder(QStringLiteral(KELVARA_MODEL_DIR));
    const QStringList args = app.arguments();
    if ((args.size() == 4 || (args.size() == 6 && args[4] == QLatin1String("--models"))) && args[1] == QLatin1String("--mask")) {
        if (args.size() == 6)
            setSegmentationModelFolder(args[5]);
        return writeMask(args[2], args[3]);
    }

    fmt::print("load average {}\n", bench::loadAverage().toStdString());
    const QImage frame = noisePicture(QSize(1280, 720));
    for (const SegmentationModel model : {SegmentationModel::square, SegmentationModel::landscape}) {
        auto network = personSegmentationNetwork(model);
        if (!network) {
            fmt::print("no model: {}\n", network.error().message.toStdString());
            return 1;
        }
        PersonSegmenter segmenter(*network);
        const segmentation::Shape in = (*network)->inputShape();
        const QImage input = noisePicture(QSize(in.width, in.height));
        const Timing net = timeEach(100, [&] { (void)segmenter.segment(input); });
        const Timing whole = timeEach(100, [&] { (void)segmenter.segment(frame); });
        fmt::print("{} model {}x{}: mask {:.2f} ms processor ({:.2f} ms wall) per frame; from a 1280x720 frame "
                   "{:.2f} ms ({:.2f} ms wall)\n",
                   model == SegmentationModel::square ? "square" : "landscape", in.width, in.height, net.processorMs,
                   net.wallMs, whole.processorMs, whole.wallMs);
        // Per camera frame, the matte that fits the mask to the frame's edges; per output frame,
        // the cut of a 400x400 bubble drawn from it.
        const PersonMask mask = segmenter.segment(frame);
        const Timing fit = timeEach(30, [&] { (void)personMatte(frame, mask); });
        const PersonMatte matte = personMatte(frame, mask);
        const QImage bubble = frame.copy(440, 160, 400, 400).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QTransform toFrame = QTransform::fromTranslate(440, 160);
        const Timing cut = timeEach(30, [&] {
            QImage drawn = bubble;
            applyPersonMatte(drawn, matte, QSizeF(frame.size()), toFrame);
        });
        fmt::print("  matte of a 1280x720 frame: {:.2f} ms processor ({:.2f} ms wall); cut of a 400x400 bubble: {:.2f} ms "
                   "({:.2f} ms wall)\n",
                   fit.processorMs, fit.wallMs, cut.processorMs, cut.wallMs);
    }
    return 0;
}
