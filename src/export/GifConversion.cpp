#include "export/GifConversion.h"

#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/TemporaryFolder.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace kelvara {

namespace {

ExportRenderResult failure(Error error)
{
    return ExportRenderResult{std::nullopt, std::move(error)};
}

Error readerFailure(const VideoFrameReader& reader)
{
    Error e = reader.error();
    if (e.message.isEmpty())
        e.message = QStringLiteral("Asset reader failed");
    return e;
}

// The first pass's scaled frames are kept for the second up to this much memory (about half a
// minute of a standard-size GIF); a longer GIF reads its movie again.
constexpr double kKeptFramesBudget = 256.0 * 1024 * 1024;

// Reads the movie once, handing every kept frame with its index among the kept ones; stops early
// when `take` fails or the token is set.
template <typename Take>
std::optional<Error> readKeptFrames(const QString& moviePath, QSize size, int frameStep, double duration,
                                    const CancellationToken& token, Take take,
                                    const std::function<void(double)>& progress, double progressFrom)
{
    // The reader scales while it converts from the movie's colours, so the chroma is filtered once;
    // a GIF is a large reduction, where Lanczos keeps the detail that bicubic blurs into dither.
    VideoReaderOptions options;
    options.outputSize = size;
    options.scaling = ScalingFilter::lanczos;
    options.conversionThreads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
    auto reader = VideoFrameReader::open(moviePath, options);
    if (!reader)
        return reader.error();
    std::int64_t index = 0;
    std::int64_t kept = 0;
    for (;;) {
        if (token.isCancelled())
            return std::nullopt;
        auto frame = (*reader)->nextFrame();
        if (!frame)
            break;
        if (index++ % frameStep != 0)
            continue;
        if (auto st = take(frame->image, kept++); !st)
            return st.error();
        if (duration > 0 && progress)
            progress(progressFrom + 0.5 * std::min(frame->time / duration, 0.99));
    }
    if ((*reader)->status() == ReaderStatus::failed)
        return readerFailure(**reader);
    return std::nullopt;
}

// The stored frames of a GIF export, removed however the export ends.
class IntermediateFrames {
public:
    explicit IntermediateFrames(QString path) : m_path(std::move(path)) {}
    ~IntermediateFrames() { removeWithoutFollowing(m_path); }
    IntermediateFrames(const IntermediateFrames&) = delete;
    IntermediateFrames& operator=(const IntermediateFrames&) = delete;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

} // namespace

GifFrameSelection gifFrameSelection(double nominalFrameRate)
{
    const double rate = nominalFrameRate > 0 && std::isfinite(nominalFrameRate) ? nominalFrameRate : 30.0;
    const int step = std::max(1, static_cast<int>(std::lround(rate / 10.0)));
    return GifFrameSelection{step, step / rate};
}

ExportRenderRequest gifRenderRequest(const ExportInputs& inputs)
{
    ExportRenderRequest request;
    static_cast<ExportInputs&>(request) = inputs;
    // At the source's own size, without sound; the GIF's size is set where the frames are scaled.
    request.config.format = ExportFormat::mov;
    request.config.quality = ExportQuality::original;
    request.withSound = false;
    // Only the frames the GIF shows are drawn, as the movie's rate would give them.
    request.frameStep = gifFrameSelection(std::max(1, request.config.frameRate)).frameStep;
    return request;
}

ExportRenderResult convertToGif(const QString& moviePath, const QString& outputPath, const ExportConfig& config,
                                const CancellationToken& token, const std::function<void(double)>& progress,
                                const std::function<void()>& committing)
{
    auto info = MovieAsset::probe(moviePath);
    if (!info)
        return failure(info.error());
    const auto track = info->firstVideoTrack();
    if (!track)
        return failure(Error(ErrorKind::unsupported, QStringLiteral("No video track")));
    const double duration = info->duration.value_or(0);
    const QSize source = track->naturalSize;
    const QSize size = gifOutputSize(source, config.gifSize);
    const GifFrameSelection selection = gifFrameSelection(track->nominalFrameRate);

    auto statistics = PaletteStatistics::create(size);
    if (!statistics)
        return failure(statistics.error());
    // The scaled frames, kept for the mapping while they fit the budget.
    std::vector<QImage> keptImages;
    bool keepImages = true;
    double keptBytes = 0;
    if (auto error = readKeptFrames(
            moviePath, size, selection.frameStep, duration, token,
            [&](const QImage& image, std::int64_t) {
                if (keepImages) {
                    keptBytes += double(image.sizeInBytes());
                    keepImages = keptBytes <= kKeptFramesBudget;
                    if (keepImages)
                        keptImages.push_back(image);
                    else
                        std::vector<QImage>().swap(keptImages);
                }
                return statistics->add(image);
            },
            progress, 0.0))
        return failure(*error);
    if (token.isCancelled())
        return {};
    auto palette = statistics->palette();
    if (!palette)
        return failure(palette.error());
    const std::int64_t keptFrames = statistics->frames();

    auto writer = PaletteWriter::create(outputPath, size, *palette, selection.frameDelay);
    if (!writer)
        return failure(writer.error());
    if (keepImages) {
        for (QImage& image : keptImages) {
            if (token.isCancelled())
                break;
            if (auto st = writer->add(image); !st)
                return writer->cancel(), failure(st.error());
            image = QImage();
            if (progress)
                progress(std::min(0.5 + 0.5 * double(writer->shown()) / double(keptFrames), 0.99));
        }
    } else if (auto error = readKeptFrames(
                   moviePath, size, selection.frameStep, duration, token,
                   [&](const QImage& image, std::int64_t) { return writer->add(image); }, progress, 0.5)) {
        writer->cancel();
        return failure(*error);
    }
    if (token.isCancelled()) {
        writer->cancel();
        return {};
    }
    if (committing)
        committing();
    if (auto st = writer->finish(); !st)
        return failure(st.error());
    return ExportRenderResult{outputPath, std::nullopt};
}

ExportRenderResult exportGif(const ExportInputs& inputs, const QString& outputPath, const CancellationToken& token,
                             const std::function<void(double)>& progress, const ExportRenderOptions& options,
                             const std::function<void()>& committing)
{
    auto created = createUniqueTemporaryFile(QStringLiteral("kelvara-gif-intermediate-"), QStringLiteral(".frames"));
    if (!created)
        return failure(created.error());
    const IntermediateFrames intermediate(*created);
    QFile spool(intermediate.path());
    if (!spool.open(QIODevice::ReadWrite))
        return failure(Error(ErrorKind::ioFailed, QStringLiteral("The GIF's frames could not be stored: %1").arg(spool.errorString())));

    ExportRenderRequest request = gifRenderRequest(inputs);
    const GifFrameSelection selection = gifFrameSelection(std::max(1, request.config.frameRate));

    // First pass, during the render: the drawing threads scale each frame and pack it; the
    // writing thread counts it into the palette and stores it, in order.
    std::optional<PaletteStatistics> statistics;
    QSize size;
    std::vector<qint64> ends; // where each stored frame ends in the spool
    const GIFSize cap = inputs.config.gifSize;
    ExportFrameSink sink;
    sink.prepare = [cap](const QImage& canvas) { return prepareGifFrame(canvas, cap, true); };
    sink.take = [&](SinkFrame frame, double) -> Status {
        if (!statistics) {
            size = frame.image.size();
            auto made = PaletteStatistics::create(size);
            if (!made)
                return made.error();
            statistics.emplace(std::move(*made));
        }
        if (frame.image.size() != size)
            return Error(QStringLiteral("The GIF's frames changed size."));
        if (auto st = statistics->add(frame.image); !st)
            return st;
        if (spool.write(frame.packed) != frame.packed.size())
            return Error(ErrorKind::ioFailed, QStringLiteral("The GIF's frames could not be stored: %1").arg(spool.errorString()));
        ends.push_back(spool.pos());
        return ok();
    };
    request.frameSink = std::move(sink);
    ExportRenderResult rendered = renderExport(
        request, token,
        [&](double v) {
            if (progress)
                progress(0.75 * v);
        },
        options);
    if (rendered.error || token.isCancelled())
        return ExportRenderResult{std::nullopt, rendered.error};
    if (!statistics)
        return failure(Error(ErrorKind::unreadable, QStringLiteral("No frames were written to GIF")));
    auto palette = statistics->palette();
    if (!palette)
        return failure(palette.error());

    // Second pass: the stored frames mapped to the palette and written.
    auto writer = PaletteWriter::create(outputPath, size, *palette, selection.frameDelay);
    if (!writer)
        return failure(writer.error());
    if (!spool.flush() || !spool.seek(0))
        return writer->cancel(), failure(Error(ErrorKind::ioFailed, QStringLiteral("The GIF's frames could not be read back.")));
    const qsizetype frameBytes = qsizetype(size.width()) * size.height() * 4;
    qint64 start = 0;
    for (const qint64 end : ends) {
        if (token.isCancelled()) {
            writer->cancel();
            return {};
        }
        const QByteArray unpacked = qUncompress(spool.read(end - start));
        start = end;
        if (unpacked.size() != frameBytes)
            return writer->cancel(), failure(Error(ErrorKind::ioFailed, QStringLiteral("The GIF's frames could not be read back.")));
        const QImage image(reinterpret_cast<const uchar*>(unpacked.constData()), size.width(), size.height(),
                           size.width() * 4, QImage::Format_ARGB32_Premultiplied);
        if (auto st = writer->add(image); !st)
            return writer->cancel(), failure(st.error());
        if (progress)
            progress(0.75 + 0.25 * std::min(double(writer->shown()) / double(ends.size()), 0.99));
    }
    if (committing)
        committing();
    if (auto st = writer->finish(); !st)
        return failure(st.error());
    return ExportRenderResult{outputPath, std::nullopt};
}

} // namespace kelvara
