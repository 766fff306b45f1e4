#include "export/GifSizeEstimate.h"

#include "export/ExportRenderSetup.h"
#include "export/ExportSource.h"
#include "export/ExportTimeline.h"
#include "export/GifConversion.h"
#include "platform/system/TemporaryFolder.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// Frames of a run: two, the fewest that show what a frame adds to the one before, so that a
// budget buys as many runs as it can. The bytes of a GIF that changes along its length come
// mostly from its busy stretches (a video played, a page scrolled), and only runs that land in
// them see them: few, longer runs missed or over-counted a burst of a few seconds.
constexpr std::int64_t kRunFrames = 2;
// The drawn frames are kept until the palette is known, within this much memory.
constexpr double kSampleMemory = 64.0 * 1024 * 1024;

Error cancelled()
{
    return Error(ErrorKind::cancelled, QStringLiteral("The estimate was cancelled."));
}

// A GIF of the drawn runs one after another, mapped to `palette` and written in the private
// temporary folder: its bytes, and those each picture adds.
struct WrittenSample {
    std::int64_t fileBytes = 0;
    std::vector<std::int64_t> pictureBytes;
};

Result<WrittenSample> writeSample(const std::vector<std::vector<QImage>>& runs, QSize size, const QImage& palette,
                                  double frameDelay, const CancellationToken& token)
{
    auto path = createUniqueTemporaryFile(QStringLiteral("kelvara-gif-estimate-"), QStringLiteral(".gif"));
    if (!path)
        return path.error();
    struct Remove {
        QString path;
        ~Remove() { removeWithoutFollowing(path); }
    } remove{*path};
    // Read once and removed: not worth waiting for the disk.
    auto writer = PaletteWriter::create(*path, size, palette, frameDelay, Durability::cache);
    if (!writer)
        return writer.error();
    for (const auto& run : runs) {
        for (const QImage& frame : run) {
            if (token.isCancelled())
                return writer->cancel(), cancelled();
            if (auto st = writer->add(frame); !st)
                return writer->cancel(), st.error();
        }
    }
    if (auto st = writer->finish(); !st)
        return st.error();
    return WrittenSample{static_cast<std::int64_t>(QFileInfo(*path).size()), writer->pictureBytes()};
}

} // namespace

std::vector<GifSampleRun> gifSampleRuns(std::int64_t gifFrames, std::int64_t budget)
{
    if (gifFrames <= 0)
        return {};
    if (gifFrames <= std::max<std::int64_t>(budget, 2 * kRunFrames))
        return {GifSampleRun{0, gifFrames}};
    // One run in each of equal stretches of the GIF, so every part of it is measured and weighs
    // its share of the length. Within its stretch each run starts at the golden ratio's steps:
    // never in step with anything periodic in a recording (key frames, a blinking caret), which
    // runs at the same place in every stretch could meet at the same phase every time.
    const std::int64_t runs = std::max<std::int64_t>(budget / kRunFrames, 2);
    const double stretch = double(gifFrames) / double(runs);
    std::vector<GifSampleRun> result;
    for (std::int64_t i = 0; i < runs; ++i) {
        const double place = std::fmod(0.5 + double(i) * 0.6180339887498949, 1.0);
        const auto from = static_cast<std::int64_t>(double(i) * stretch);
        const auto to = static_cast<std::int64_t>(double(i + 1) * stretch); // the next stretch's start
        const std::int64_t first = from + static_cast<std::int64_t>(place * double(to - from - kRunFrames + 1));
        result.push_back(GifSampleRun{first, std::min(kRunFrames, gifFrames - first)});
    }
    return result;
}

Result<std::int64_t> estimateGifBytes(const ExportInputs& inputs, const CancellationToken& token,
                                      const ExportRenderOptions& options)
{
    ExportRenderRequest request = gifRenderRequest(inputs);
    auto source = openExportSource(request.recordingPath, request.config.videoClips);
    if (!source)
        return source.error();
    const ExportTimeline timeline(source->duration, request.config);
    const GifFrameSelection selection = gifFrameSelection(timeline.frameRate());
    const std::int64_t step = selection.frameStep;
    const std::int64_t gifFrames = (timeline.frameCount() + step - 1) / step;
    const QSize canvas = makeExportRenderSetup(request.config, source->size, request.screenWidth, request.screenHeight,
                                               QUrl::fromLocalFile(request.recordingPath))
                             .canvas;
    const QSize size = gifOutputSize(canvas.expandedTo(QSize(1, 1)), inputs.config.gifSize);
    const double frameBytes = 4.0 * size.width() * size.height();
    // Only a very tall picture has frames too large to keep a few runs of.
    if (frameBytes * 2 * kRunFrames > 8 * kSampleMemory)
        return Error(ErrorKind::tooLarge, QStringLiteral("The GIF's frames are too large to measure."));
    const auto budget = static_cast<std::int64_t>(std::clamp(kSampleMemory / frameBytes, 2.0 * kRunFrames, 48.0));
    const std::vector<GifSampleRun> runs = gifSampleRuns(gifFrames, budget);
    if (runs.empty())
        return Error(ErrorKind::unreadable, QStringLiteral("No frames were written to GIF"));
    for (const GifSampleRun& run : runs)
        request.drawnRanges.push_back(FrameRange{run.first * step, (run.first + run.count) * step});

    // The drawn frames, by run.
    std::vector<std::vector<QImage>> frames(runs.size());
    const GIFSize cap = inputs.config.gifSize;
    const int fps = timeline.frameRate();
    ExportFrameSink sink;
    sink.prepare = [cap](const QImage& canvas) { return prepareGifFrame(canvas, cap, false); };
    sink.take = [&](SinkFrame frame, double time) -> Status {
        const std::int64_t gifFrame = std::llround(time * fps) / step;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            if (runs[r].first <= gifFrame && gifFrame < runs[r].first + runs[r].count) {
                if (!frames[r].empty() && frames[r].front().size() != frame.image.size())
                    return Error(QStringLiteral("The GIF's frames changed size."));
                frames[r].push_back(std::move(frame.image));
                break;
            }
        }
        return ok();
    };
    request.frameSink = std::move(sink);
    ExportRenderResult rendered = renderExport(request, token, {}, options);
    if (token.isCancelled())
        return cancelled();
    if (rendered.error)
        return *rendered.error;

    // One palette over every drawn frame, in order, as the export makes one over all it shows.
    std::optional<PaletteStatistics> statistics;
    QSize frameSize;
    for (const auto& run : frames) {
        for (const QImage& image : run) {
            if (!statistics) {
                frameSize = image.size();
                auto made = PaletteStatistics::create(image.size());
                if (!made)
                    return made.error();
                statistics.emplace(std::move(*made));
            }
            if (auto st = statistics->add(image); !st)
                return st.error();
        }
    }
    if (!statistics)
        return Error(ErrorKind::unreadable, QStringLiteral("No frames were written to GIF"));
    auto palette = statistics->palette();
    if (!palette)
        return palette.error();

    // A GIF stores its first frame whole and each later one as what changed from the one before:
    // the runs are written as one GIF, the first frame counted with the file's header, and each
    // run's later frames by what they add to the frame before them in their run.
    auto written = writeSample(frames, frameSize, *palette, selection.frameDelay, token);
    if (!written)
        return written.error();
    if (runs.size() == 1 && runs.front().count == gifFrames)
        return written->fileBytes; // every frame was drawn: this is the GIF
    std::int64_t drawn = 0;
    for (const auto& run : frames)
        drawn += std::int64_t(run.size());
    if (std::int64_t(written->pictureBytes.size()) != drawn || drawn == 0)
        return Error(QStringLiteral("The GIF's frames could not be measured."));
    std::int64_t laterBytes = 0; // every picture's after the first, as stored
    double addedBytes = 0;
    std::int64_t addedFrames = 0;
    std::size_t picture = 0;
    for (const auto& run : frames) {
        for (std::size_t i = 0; i < run.size(); ++i, ++picture) {
            const std::int64_t stored = written->pictureBytes[picture] + kGifPictureFraming;
            if (picture > 0)
                laterBytes += stored;
            if (i > 0) {
                addedBytes += double(stored);
                ++addedFrames;
            }
        }
    }
    const double firstFrame = double(std::max<std::int64_t>(written->fileBytes - laterBytes, 0));
    const double perFrame = addedFrames > 0 ? addedBytes / double(addedFrames) : firstFrame;
    const double total = firstFrame + perFrame * double(gifFrames - 1);
    return static_cast<std::int64_t>(std::min(total, 9e18));
}

} // namespace kelvara
