#include "export/GifConversion.h"

#include "platform/media/GifWriter.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/PictureScaler.h"
#include "platform/media/VideoFilterGraph.h"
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

// One palette for the whole animation, from statistics of every frame it shows.
class PaletteStatistics {
public:
    static Result<PaletteStatistics> create(QSize size)
    {
        auto graph = VideoFilterGraph::create(
            QStringLiteral("[in0]%1,format=bgra[out]").arg(QLatin1String(gifPaletteStatistics)), {{size, 100}});
        if (!graph)
            return graph.error();
        return PaletteStatistics(std::move(*graph));
    }
    Status add(const QImage& image)
    {
        return m_graph->push(0, image, m_frames++);
    }
    std::int64_t frames() const { return m_frames; }
    Result<QImage> palette()
    {
        if (m_frames == 0)
            return Error(ErrorKind::unreadable, QStringLiteral("No frames were written to GIF"));
        if (auto st = m_graph->finish(0); !st)
            return st.error();
        auto palettes = m_graph->pull();
        if (!palettes)
            return palettes.error();
        if (palettes->empty())
            return Error(QStringLiteral("No frames were written to GIF"));
        return palettes->back().image;
    }

private:
    explicit PaletteStatistics(std::unique_ptr<VideoFilterGraph> graph) : m_graph(std::move(graph)) {}
    std::unique_ptr<VideoFilterGraph> m_graph;
    std::int64_t m_frames = 0;
};

// The second pass: frames mapped to the palette, in order, and written. Every frame lasts the
// same; its start is rounded to hundredths from the running total, so the rounding never adds up.
class PaletteWriter {
public:
    static Result<PaletteWriter> create(const QString& outputPath, QSize size, const QImage& palette, double frameDelay)
    {
        auto mapping = VideoFilterGraph::create(QStringLiteral("[in0][in1]%1[out]").arg(QLatin1String(gifPaletteMapping)),
                                                {{size, 100}, {palette.size(), 100}});
        if (!mapping)
            return mapping.error();
        if (auto st = (*mapping)->push(1, palette, 0); !st)
            return st.error();
        if (auto st = (*mapping)->finish(1); !st)
            return st.error();
        auto writer = GifWriter::create(outputPath, size);
        if (!writer)
            return Error(writer.error().kind, QStringLiteral("Failed to create GIF destination"));
        return PaletteWriter(std::move(*mapping), std::move(*writer), frameDelay);
    }
    Status add(const QImage& image)
    {
        if (auto st = m_mapping->push(0, image, centiseconds(m_shown)); !st)
            return st;
        ++m_shown;
        return writeReady();
    }
    std::int64_t shown() const { return m_shown; }
    void cancel() { m_writer->cancel(); }
    // Cancels the file on failure.
    Status finish()
    {
        if (auto st = m_mapping->finish(0); !st)
            return cancel(), st;
        if (auto st = writeReady(); !st)
            return cancel(), st;
        if (auto st = m_writer->finish(centiseconds(m_shown)); !st)
            return Error(st.error().kind, QStringLiteral("Failed to finalize GIF file"));
        return ok();
    }

private:
    PaletteWriter(std::unique_ptr<VideoFilterGraph> mapping, std::unique_ptr<GifWriter> writer, double frameDelay)
        : m_mapping(std::move(mapping)), m_writer(std::move(writer)), m_frameDelay(frameDelay)
    {
    }
    std::int64_t centiseconds(std::int64_t kept) const
    {
        return static_cast<std::int64_t>(std::llround(static_cast<double>(kept) * m_frameDelay * 100));
    }
    Status writeReady()
    {
        auto pictures = m_mapping->pull();
        if (!pictures)
            return pictures.error();
        for (const FilteredPicture& p : *pictures)
            if (auto st = m_writer->appendPicture(p.image, p.time); !st)
                return st;
        return ok();
    }

    std::unique_ptr<VideoFilterGraph> m_mapping;
    std::unique_ptr<GifWriter> m_writer;
    double m_frameDelay = 0.1;
    std::int64_t m_shown = 0;
};

} // namespace

GifFrameSelection gifFrameSelection(double nominalFrameRate)
{
    const double rate = nominalFrameRate > 0 && std::isfinite(nominalFrameRate) ? nominalFrameRate : 30.0;
    const int step = std::max(1, static_cast<int>(std::lround(rate / 10.0)));
    return GifFrameSelection{step, step / rate};
}

QSize gifOutputSize(QSize source, GIFSize cap)
{
    const int limit = widthCap(cap);
    const double scale = limit < source.width() ? static_cast<double>(limit) / source.width() : 1.0;
    return QSize(std::max(1, static_cast<int>(scale * source.width())), std::max(1, static_cast<int>(scale * source.height())));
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

    ExportRenderRequest request;
    static_cast<ExportInputs&>(request) = inputs;
    // At the source's own size, without sound; the GIF's size is set here.
    request.config.format = ExportFormat::mov;
    request.config.quality = ExportQuality::original;
    request.withSound = false;
    // Only the frames the GIF shows are drawn, as the movie's rate would give them.
    const GifFrameSelection selection = gifFrameSelection(std::max(1, request.config.frameRate));
    request.frameStep = selection.frameStep;

    // First pass, during the render: the drawing threads scale each frame and pack it; the
    // writing thread counts it into the palette and stores it, in order.
    std::optional<PaletteStatistics> statistics;
    QSize size;
    std::vector<qint64> ends; // where each stored frame ends in the spool
    const GIFSize cap = inputs.config.gifSize;
    ExportFrameSink sink;
    sink.prepare = [cap](const QImage& canvas) -> Result<SinkFrame> {
        thread_local PictureScaler scaler;
        const QSize scaled = gifOutputSize(canvas.size(), cap);
        SinkFrame frame;
        if (scaled == canvas.size()) {
            frame.image = canvas.copy();
        } else {
            auto image = scaler.scale(canvas, scaled);
            if (!image)
                return image.error();
            frame.image = std::move(*image);
        }
        frame.packed = qCompress(frame.image.constBits(), static_cast<int>(frame.image.sizeInBytes()), 1);
        if (frame.packed.isEmpty())
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
        return frame;
    };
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
