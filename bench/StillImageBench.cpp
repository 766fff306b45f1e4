// Decodes a phone-sized HEIC photo (4032 × 3024, 8 bits) through the still-image reader and
// compares the time with libheif's own decoding of the same file into the same pixels, with no
// checks around it: the ratio is what the reader's content sniffing, size checks and descriptor
// reading cost. The check line compares the two pictures pixel for pixel.
//
//   bench_still_image [runs]     (KELVARA_BENCH_SEED overrides the seed)

#include "BenchSupport.h"
#include "platform/media/StillImage.h"
#include "support/HeifFixtures.h"

#include <libheif/heif.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace kelvara;

namespace {

constexpr quint32 kDefaultSeed = 20251213;

// Soft light with fine grain, like a photo: the grain keeps the coded stream photo-sized.
QImage photo(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient light(0, 0, width, height);
    light.setColorAt(0, QColor(40, 70, 120));
    light.setColorAt(0.6, QColor(220, 140, 90));
    light.setColorAt(1, QColor(250, 210, 150));
    p.fillRect(image.rect(), light);
    p.end();
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(24)) - 12;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + grain, 0, 255), std::clamp(qGreen(c) + grain, 0, 255),
                           std::clamp(qBlue(c) + grain, 0, 255));
        }
    }
    return image;
}

// libheif alone: open the file, decode the primary picture to interleaved RGB, wrap its pixels.
QImage referenceDecode(const QString& path)
{
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code)
        return {};
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code)
        return {};
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handleOwner(handle, heif_image_handle_release);
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code)
        return {};
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    return QImage(plane, width, height, stride, QImage::Format_RGB888,
                  [](void* image) { heif_image_release(static_cast<heif_image*>(image)); }, decoded);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const quint32 seed = std::getenv("KELVARA_BENCH_SEED") ? quint32(std::strtoul(std::getenv("KELVARA_BENCH_SEED"), nullptr, 10))
                                                           : kDefaultSeed;
    heif_init(nullptr);
    const auto folder = bench::temporaryFolder();
    if (!folder)
        return 1;
    const QString path = folder->filePath(QStringLiteral("photo.heic"));
    {
        const QByteArray bytes = test::makeHeifPicture({photo(4032, 3024, seed)});
        QFile file(path);
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "The HEIC photo could not be written.\n");
            return 1;
        }
    }

    std::vector<double> ours, reference;
    QImage ourPicture, referencePicture;
    for (int run = 0; run < runs; ++run) {
        // Alternating, so a change of the machine's load falls on both.
        QElapsedTimer timer;
        timer.start();
        auto read = readStillImage(path, 8192);
        ours.push_back(timer.nsecsElapsed() / 1e6);
        if (!read) {
            std::fprintf(stderr, "%s\n", qPrintable(read.error().message));
            return 1;
        }
        ourPicture = std::move(*read);
        timer.restart();
        referencePicture = referenceDecode(path);
        reference.push_back(timer.nsecsElapsed() / 1e6);
    }

    // The same work: the same size and every pixel alike.
    const QImage a = ourPicture.convertToFormat(QImage::Format_RGB888);
    const QImage b = referencePicture.convertToFormat(QImage::Format_RGB888);
    qint64 differing = a.size() == b.size() ? 0 : -1;
    for (int y = 0; differing >= 0 && y < a.height(); ++y)
        for (qsizetype i = 0; i < qsizetype(a.width()) * 3; ++i)
            differing += a.constScanLine(y)[i] != b.constScanLine(y)[i];

    fmt::print("HEIC photo 4032x3024, {} bytes, seed {}, {} runs, load {}\n", QFileInfo(path).size(), seed, runs,
               bench::loadAverage().toStdString());
    fmt::print("check: ours {}x{}, libheif {}x{}, differing bytes {}\n", a.width(), a.height(), b.width(), b.height(),
               differing);
    fmt::print("readStillImage   median {:8.1f} ms\n", median(ours));
    fmt::print("libheif decode   median {:8.1f} ms\n", median(reference));
    fmt::print("ratio (ours / libheif) {:.3f}\n", median(ours) / median(reference));
    return differing == 0 ? 0 : 1;
}
