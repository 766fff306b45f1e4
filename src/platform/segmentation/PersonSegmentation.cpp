#include "platform/segmentation/PersonSegmentation.h"

#include "platform/system/OwnFiles.h"

#include <QCoreApplication>
#include <QDir>

#include <array>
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
    const QImage scaled = picture.convertToFormat(QImage::Format_RGB888)
                              .scaled(in.width, in.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_input.resize(in.count());
    for (int y = 0; y < in.height; ++y) {
        const uchar* row = scaled.constScanLine(y);
        float* dst = m_input.data() + std::size_t(y) * std::size_t(in.width) * 3;
        for (int i = 0; i < in.width * 3; ++i)
            dst[i] = float(row[i]) * (1.0f / 255.0f);
    }
    const std::span<const float> out = m_runner.run(m_input);
    mask.width = in.width;
    mask.height = in.height;
    mask.values.assign(out.begin(), out.end());
    return mask;
}

} // namespace kelvara
