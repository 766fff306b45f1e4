#include "platform/segmentation/PersonSegmentation.h"

#include "platform/system/OwnFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace kelvara {

namespace {

constexpr std::int64_t kMaxModelBytes = 16 << 20;

struct ModelCache {
    std::mutex mutex;
    QString folder;
    std::array<std::optional<Result<std::shared_ptr<const segmentation::SegmentationNetwork>>>, 2> loaded;
};

ModelCache& cache()
{
    static ModelCache c;
    return c;
}

QString defaultFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kelvara/models"));
}

// Each input cell is the mean of the picture's pixels under it (at least one), scaled to [0, 1].
void stretchToInput(const QImage& picture, int width, int height, float* out)
{
    const QImage source = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                              ? picture
                              : picture.convertToFormat(QImage::Format_RGB32);
    const int sw = source.width();
    const int sh = source.height();
    std::vector<int> columns(std::size_t(width) + 1);
    for (int x = 0; x <= width; ++x)
        columns[std::size_t(x)] = int(std::int64_t(x) * sw / width);
    std::vector<float> sums(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        const int r0 = int(std::int64_t(y) * sh / height);
        const int r1 = std::max(r0 + 1, int(std::int64_t(y + 1) * sh / height));
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int r = r0; r < r1; ++r) {
            const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(r));
            for (int x = 0; x < width; ++x) {
                const int c0 = columns[std::size_t(x)];
                const int c1 = std::max(c0 + 1, columns[std::size_t(x) + 1]);
                std::uint32_t red = 0, green = 0, blue = 0;
                for (int c = c0; c < c1; ++c) {
                    red += qRed(row[c]);
                    green += qGreen(row[c]);
                    blue += qBlue(row[c]);
                }
                sums[std::size_t(x) * 3] += float(red);
                sums[std::size_t(x) * 3 + 1] += float(green);
                sums[std::size_t(x) * 3 + 2] += float(blue);
            }
        }
        float* dst = out + std::size_t(y) * std::size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            const int c0 = columns[std::size_t(x)];
            const int count = (r1 - r0) * std::max(1, columns[std::size_t(x) + 1] - c0);
            const float scale = 1.0f / (255.0f * float(count));
            for (int k = 0; k < 3; ++k)
                dst[x * 3 + k] = sums[std::size_t(x) * 3 + std::size_t(k)] * scale;
        }
    }
}

} // namespace

SegmentationModel segmentationModelFor(QSize picture)
{
    return picture.height() > 0 && picture.width() >= 1.5 * picture.height() ? SegmentationModel::landscape
                                                                               : SegmentationModel::square;
}

QString segmentationModelFileName(SegmentationModel model)
{
    return model == SegmentationModel::landscape ? QStringLiteral("selfie_segmentation_landscape.tflite")
                                                 : QStringLiteral("selfie_segmentation.tflite");
}

QString segmentationModelFolder()
{
    ModelCache& c = cache();
    std::lock_guard lock(c.mutex);
    return c.folder.isEmpty() ? defaultFolder() : c.folder;
}

void setSegmentationModelFolder(const QString& folder)
{
    ModelCache& c = cache();
    std::lock_guard lock(c.mutex);
    c.folder = folder;
    for (auto& model : c.loaded)
        model.reset();
}

std::optional<QString> segmentationModelsMissing()
{
    const QDir folder(segmentationModelFolder());
    for (const SegmentationModel model : {SegmentationModel::square, SegmentationModel::landscape})
        if (!QFileInfo(folder.filePath(segmentationModelFileName(model))).isFile())
            return QObject::tr("Removing the background needs the person-segmentation model, which this installation "
                               "lacks: Kelvara fetches it when it is built with access to the npm registry.");
    return std::nullopt;
}

Result<std::shared_ptr<const segmentation::SegmentationNetwork>> personSegmentationNetwork(SegmentationModel model)
{
    ModelCache& c = cache();
    std::lock_guard lock(c.mutex);
    auto& slot = c.loaded[model == SegmentationModel::landscape ? 1 : 0];
    if (!slot) {
        const QString path = (c.folder.isEmpty() ? defaultFolder() : c.folder) + QLatin1Char('/') + segmentationModelFileName(model);
        auto bytes = readOwnFile(path, kMaxModelBytes);
        if (!bytes) {
            const QString why = bytes.error().is(ErrorKind::notFound)
                                    ? QStringLiteral("the person-segmentation model is not installed (%1); it is fetched when Kelvara is built with access to the npm registry")
                                          .arg(path)
                                    : QStringLiteral("the person-segmentation model could not be read: %1").arg(bytes.error().message);
            slot = Result<std::shared_ptr<const segmentation::SegmentationNetwork>>(Error(bytes.error().kind, why));
        } else {
            slot = segmentation::SegmentationNetwork::fromBytes(QByteArrayView(*bytes));
        }
    }
    return *slot;
}

PersonSegmenter::PersonSegmenter(std::shared_ptr<const segmentation::SegmentationNetwork> network)
    : m_runner(std::move(network))
{
}

PersonMask PersonSegmenter::segment(const QImage& picture)
{
    const segmentation::Shape in = m_runner.network().inputShape();
    PersonMask mask;
    if (picture.isNull())
        return mask;
    m_input.resize(in.count());
    stretchToInput(picture, in.width, in.height, m_input.data());
    const std::span<const float> out = m_runner.run(m_input);
    mask.width = in.width;
    mask.height = in.height;
    mask.values.assign(out.begin(), out.end());
    // Certainly not a person: exactly 0, never a subnormal that slows whatever computes with it.
    for (float& v : mask.values)
        v = v < 1e-12f ? 0.0f : v;
    return mask;
}

} // namespace kelvara
