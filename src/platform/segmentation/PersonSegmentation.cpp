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

// Each input cell samples the picture bilinearly at the cell's centre, scaled to [0, 1]: the
// sampling the model's own pipeline feeds it, so a picture smaller or larger than the input gives
// the mask the model was made to give (a block mean instead blocks up an enlarged picture).
void stretchToInput(const QImage& picture, int width, int height, float* out)
{
    // Camera frames are opaque, so premultiplied pixels are read as they are.
    const QImage source = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                                  || picture.format() == QImage::Format_ARGB32_Premultiplied
                              ? picture
                              : picture.convertToFormat(QImage::Format_RGB32);
    const std::vector<LinearTap> columns = linearTaps(width, source.width());
    const std::vector<LinearTap> rows = linearTaps(height, source.height());
    constexpr float kScale = 1.0f / 255.0f;
    for (int y = 0; y < height; ++y) {
        const LinearTap& r = rows[std::size_t(y)];
        const auto* top = reinterpret_cast<const QRgb*>(source.constScanLine(r.low));
        const auto* bottom = reinterpret_cast<const QRgb*>(source.constScanLine(r.high));
        float* dst = out + std::size_t(y) * std::size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            const LinearTap& c = columns[std::size_t(x)];
            const QRgb p[4] = {top[c.low], top[c.high], bottom[c.low], bottom[c.high]};
            const float w[4] = {(1 - c.weight) * (1 - r.weight) * kScale, c.weight * (1 - r.weight) * kScale,
                                (1 - c.weight) * r.weight * kScale, c.weight * r.weight * kScale};
            float red = 0, green = 0, blue = 0;
            for (int k = 0; k < 4; ++k) {
                red += float(qRed(p[k])) * w[k];
                green += float(qGreen(p[k])) * w[k];
                blue += float(qBlue(p[k])) * w[k];
            }
            dst[x * 3] = red;
            dst[x * 3 + 1] = green;
            dst[x * 3 + 2] = blue;
        }
    }
}

} // namespace

std::vector<LinearTap> linearTaps(int samples, int cells)
{
    if (samples < 1 || cells < 1)
        return {};
    std::vector<LinearTap> out(static_cast<std::size_t>(samples));
    const float scale = float(cells) / float(samples);
    for (int i = 0; i < samples; ++i) {
        const float at = std::clamp((float(i) + 0.5f) * scale - 0.5f, 0.0f, float(cells - 1));
        const int low = std::min(int(at), cells - 1);
        out[std::size_t(i)] = {low, std::min(low + 1, cells - 1), at - float(low)};
    }
    return out;
}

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
