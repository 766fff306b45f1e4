#include "export/GifConversion.h"

#include "platform/media/GifWriter.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/VideoFilterGraph.h"
#include "platform/media/VideoFrameReader.h"

#include <algorithm>
#include <cmath>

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

    // One palette for the whole animation, made from the frames it shows.
    auto statistics = VideoFilterGraph::create(QStringLiteral("[in0]palettegen=stats_mode=diff,format=bgra[out]"),
                                               {{size, 100}});
    if (!statistics)
        return failure(statistics.error());
    std::int64_t keptFrames = 0;
    if (auto error = readKeptFrames(
            moviePath, size, selection.frameStep, duration, token,
            [&](const QImage& image, std::int64_t kept) {
                keptFrames = kept + 1;
                return (*statistics)->push(0, image, kept);
            },
            progress, 0.0))
        return failure(*error);
    if (token.isCancelled())
        return {};
    if (keptFrames == 0)
        return failure(Error(ErrorKind::unreadable, QStringLiteral("No frames were written to GIF")));
    if (auto st = (*statistics)->finish(0); !st)
        return failure(st.error());
    auto palettes = (*statistics)->pull();
    if (!palettes)
        return failure(palettes.error());
    if (palettes->empty())
        return failure(Error(QStringLiteral("No frames were written to GIF")));
    const QImage palette = palettes->back().image;

    auto mapping = VideoFilterGraph::create(QStringLiteral("[in0][in1]paletteuse=diff_mode=rectangle[out]"),
                                            {{size, 100}, {palette.size(), 100}});
    if (!mapping)
        return failure(mapping.error());
    if (auto st = (*mapping)->push(1, palette, 0); !st)
        return failure(st.error());
    if (auto st = (*mapping)->finish(1); !st)
        return failure(st.error());

    auto writer = GifWriter::create(outputPath, size);
    if (!writer)
        return failure(Error(writer.error().kind, QStringLiteral("Failed to create GIF destination")));
    // Every frame lasts the same; its start is rounded to hundredths from the running total, so
    // the rounding never adds up.
    const auto centiseconds = [&](std::int64_t kept) {
        return static_cast<std::int64_t>(std::llround(static_cast<double>(kept) * selection.frameDelay * 100));
    };
    const auto writeReady = [&]() -> Status {
        auto pictures = (*mapping)->pull();
        if (!pictures)
            return pictures.error();
        for (const FilteredPicture& p : *pictures)
            if (auto st = (*writer)->appendPicture(p.image, p.time); !st)
                return st;
        return ok();
    };
    std::int64_t shown = 0;
    if (auto error = readKeptFrames(
            moviePath, size, selection.frameStep, duration, token,
            [&](const QImage& image, std::int64_t kept) -> Status {
                shown = kept + 1;
                if (auto st = (*mapping)->push(0, image, centiseconds(kept)); !st)
                    return st;
                return writeReady();
            },
            progress, 0.5)) {
        (*writer)->cancel();
        return failure(*error);
    }
    if (token.isCancelled()) {
        (*writer)->cancel();
        return {};
    }
    if (committing)
        committing();
    if (auto st = (*mapping)->finish(0); !st)
        return (*writer)->cancel(), failure(st.error());
    if (auto st = writeReady(); !st)
        return (*writer)->cancel(), failure(st.error());
    if (auto st = (*writer)->finish(centiseconds(shown)); !st)
        return failure(Error(st.error().kind, QStringLiteral("Failed to finalize GIF file")));
    return ExportRenderResult{outputPath, std::nullopt};
}

} // namespace kelvara
