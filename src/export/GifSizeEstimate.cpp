#include "export/GifSizeEstimate.h"

#include "export/ExportRenderSetup.h"
#include "export/ExportSource.h"
#include "export/ExportTimeline.h"
#include "export/GifConversion.h"
#include "platform/media/VideoPacketIndex.h"
#include "platform/system/TemporaryFolder.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <map>

namespace kelvara {

namespace {

// The frames that are not key frames are told apart by what the recording stores between them
// and the frame before, in steps of this factor: a repeat (a few bytes), typing, a scrolled page
// or a played video each fall in a step of their own, so a burst among typing is measured as one.
constexpr double kChangeStep = 8;
// At most this many of the recording's frames are looked at to tell the GIF's frames apart; a
// longer source is sampled as if all its frames were alike.
constexpr std::size_t kMostStoredFrames = 1'000'000;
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

GifSamplePlan gifSamplePlan(const std::vector<GifFrameChange>& changes, std::int64_t budget)
{
    const auto gifFrames = static_cast<std::int64_t>(changes.size());
    if (gifFrames <= 0)
        return {};
    if (gifFrames <= std::max<std::int64_t>(budget, 4))
        return GifSamplePlan{{GifSampleRun{0, gifFrames}}, {}};

    // The later frames by kind, each in order: key frames, then the rest by how much the
    // recording stores between them and the frame before, and beside them.
    const auto stepOf = [](std::int64_t bytes) {
        return int(std::log(double(std::max<std::int64_t>(bytes, 0)) + 1) / std::log(kChangeStep));
    };
    const auto mostBeside = [&](std::int64_t g, std::int64_t least) {
        for (const std::int64_t n : {g - 1, g + 1})
            if (n >= 1 && n < gifFrames && !changes[std::size_t(n)].keyFrame)
                least = std::max(least, changes[std::size_t(n)].bytes);
        return least;
    };
    std::map<int, std::vector<std::int64_t>> keys;
    std::map<int, std::vector<std::int64_t>> steps;
    for (std::int64_t g = 1; g < gifFrames; ++g) {
        const GifFrameChange& change = changes[std::size_t(g)];
        if (change.keyFrame) {
            // One amid a played video redraws a picture that changes everywhere, one amid
            // typing a picture that barely moves.
            keys[stepOf(mostBeside(g, 0))].push_back(g);
            continue;
        }
        // The last frame of a played video may store as little as typing but is drawn as the
        // video. The frame after a key frame is one of its own: the picture settles from the
        // redrawn one, and the GIF redraws its noise though the recording stores little.
        const int kind = stepOf(change.bytes) * 64 + stepOf(mostBeside(g, change.bytes));
        steps[kind * 2 + int(changes[std::size_t(g - 1)].keyFrame)].push_back(g);
    }
    struct Kind {
        std::vector<std::int64_t> frames; // in order
        double weight = 0;                // how much its frames are thought to add, together
        std::size_t samples = 0;
    };
    std::vector<Kind> kinds;
    const auto addKind = [&](std::vector<std::int64_t> frames) {
        if (frames.empty())
            return;
        // One byte a frame at least: frames of a recording nothing is known of weigh their number.
        double weight = double(frames.size());
        for (const std::int64_t g : frames)
            weight += double(changes[std::size_t(g)].bytes);
        kinds.push_back(Kind{std::move(frames), weight, 0});
    };
    for (auto& [step, frames] : keys)
        addKind(std::move(frames));
    for (auto& [step, frames] : steps)
        addKind(std::move(frames));

    // Each measured frame is drawn with the one before it. Every kind is measured; the rest of
    // the samples go where the recording stores most, as that is where the GIF's bytes vary most.
    std::size_t samples = std::size_t(std::max<std::int64_t>(budget / 2, 2));
    while (kinds.size() > samples) { // too few samples for every kind: the two smallest kinds join
        std::sort(kinds.begin(), kinds.end(), [](const Kind& a, const Kind& b) { return a.weight > b.weight; });
        Kind last = std::move(kinds.back());
        kinds.pop_back();
        std::vector<std::int64_t> joined = kinds.back().frames;
        joined.insert(joined.end(), last.frames.begin(), last.frames.end());
        std::sort(joined.begin(), joined.end());
        kinds.back() = Kind{std::move(joined), kinds.back().weight + last.weight, 0};
    }
    std::size_t room = 0;
    for (Kind& kind : kinds) {
        kind.samples = 1;
        room += kind.frames.size() - 1;
    }
    samples = std::min(samples - kinds.size(), room);
    for (std::size_t i = 0; i < samples; ++i) {
        Kind* next = nullptr;
        for (Kind& kind : kinds)
            if (kind.samples < kind.frames.size() &&
                (!next || kind.weight / double(kind.samples + 1) > next->weight / double(next->samples + 1)))
                next = &kind;
        ++next->samples;
    }

    // A kind's samples lie one in each of equal stretches of its frames, so every part of the
    // GIF is measured, each at a golden ratio's step within its stretch: never in step with
    // anything periodic in a recording (a blinking caret), which the same place in every
    // stretch could meet at the same phase every time.
    GifSamplePlan plan;
    std::vector<std::int64_t> drawn;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const Kind& kind = kinds[k];
        GifSampleGroup group{std::int64_t(kind.frames.size()), {}};
        const double stretch = double(kind.frames.size()) / double(kind.samples);
        for (std::size_t i = 0; i < kind.samples; ++i) {
            const double place = std::fmod(0.5 + double(i + k) * 0.6180339887498949, 1.0);
            const auto at = std::min(kind.frames.size() - 1, static_cast<std::size_t>((double(i) + place) * stretch));
            group.measured.push_back(kind.frames[at]);
            drawn.push_back(kind.frames[at] - 1);
            drawn.push_back(kind.frames[at]);
        }
        std::sort(group.measured.begin(), group.measured.end());
        group.measured.erase(std::unique(group.measured.begin(), group.measured.end()), group.measured.end());
        plan.groups.push_back(std::move(group));
    }
    std::sort(drawn.begin(), drawn.end());
    drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
    for (const std::int64_t g : drawn) {
        if (!plan.runs.empty() && plan.runs.back().first + plan.runs.back().count == g)
            ++plan.runs.back().count;
        else
            plan.runs.push_back(GifSampleRun{g, 1});
    }
    return plan;
}

namespace {

// What the recording stores between each GIF frame and the one before it, from the frames of
// each piece of the source: all alike when they cannot be read.
Result<std::vector<GifFrameChange>> gifFrameChanges(const ExportSource& source, const ExportTimeline& timeline,
                                                    std::int64_t step, std::int64_t gifFrames,
                                                    const CancellationToken& token)
{
    std::vector<GifFrameChange> changes(std::size_t(std::max<std::int64_t>(gifFrames, 0)));
    std::vector<StoredVideoFrame> stored; // on the source's timeline
    for (const SourcePiece& piece : source.pieces) {
        if (piece.offline)
            continue;
        auto frames = readStoredVideoFrames(piece.path, 0, kMostStoredFrames - std::min(stored.size(), kMostStoredFrames),
                                            [&] { return token.isCancelled(); });
        if (!frames && frames.error().is(ErrorKind::cancelled))
            return frames.error();
        if (!frames)
            return changes;
        for (StoredVideoFrame frame : *frames) {
            if (frame.time < piece.fileStart - 1e-6 || frame.time >= piece.fileStart + piece.duration)
                continue;
            frame.time = piece.position + std::max(0.0, frame.time - piece.fileStart);
            // A piece starts with a whole picture, whatever its file stores there.
            frame.keyFrame = frame.keyFrame || stored.empty() || stored.back().time < piece.position;
            stored.push_back(frame);
        }
    }
    if (stored.empty())
        return changes;
    std::stable_sort(stored.begin(), stored.end(),
                     [](const StoredVideoFrame& a, const StoredVideoFrame& b) { return a.time < b.time; });
    // Output time t shows the last frame starting by t, or a little after as the export takes it.
    const double early = 0.25 / timeline.frameRate();
    const auto shown = [&](std::int64_t gifFrame) {
        const double t = timeline.clock(gifFrame * step).t + early;
        return std::upper_bound(stored.begin(), stored.end(), t,
                                [](double time, const StoredVideoFrame& f) { return time < f.time; }) -
               stored.begin();
    };
    std::ptrdiff_t before = shown(0);
    for (std::int64_t g = 1; g < gifFrames; ++g) {
        const std::ptrdiff_t now = shown(g);
        GifFrameChange& change = changes[std::size_t(g)];
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(before, 0); i < now; ++i) {
            change.keyFrame = change.keyFrame || stored[std::size_t(i)].keyFrame;
            change.bytes += stored[std::size_t(i)].bytes;
        }
        before = std::max(before, now);
    }
    return changes;
}

} // namespace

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
    if (frameBytes * 4 > 8 * kSampleMemory)
        return Error(ErrorKind::tooLarge, QStringLiteral("The GIF's frames are too large to measure."));
    const auto budget = static_cast<std::int64_t>(std::clamp(kSampleMemory / frameBytes, 4.0, 48.0));
    auto changes = gifFrameChanges(*source, timeline, step, gifFrames, token);
    if (!changes)
        return changes.error();
    const GifSamplePlan plan = gifSamplePlan(*changes, budget);
    const std::vector<GifSampleRun>& runs = plan.runs;
    if (runs.empty())
        return Error(ErrorKind::unreadable, QStringLiteral("No frames were written to GIF"));
    for (const GifSampleRun& run : runs)
        request.drawnRanges.push_back(FrameRange{run.first * step, (run.first + run.count) * step});

    // The drawn frames, by run, and which frame of the GIF each is.
    std::vector<std::vector<QImage>> frames(runs.size());
    std::vector<std::int64_t> drawnFrames;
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
                drawnFrames.push_back(gifFrame);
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
    // measured frame by what it adds to the frame before it, which is drawn before it in its run.
    auto written = writeSample(frames, frameSize, *palette, selection.frameDelay, token);
    if (!written)
        return written.error();
    if (plan.groups.empty())
        return written->fileBytes; // every frame was drawn: this is the GIF
    if (written->pictureBytes.size() != drawnFrames.size())
        return Error(QStringLiteral("The GIF's frames could not be measured."));
    std::int64_t laterBytes = 0; // every picture's after the first, as stored
    std::vector<std::int64_t> added(std::size_t(gifFrames), -1); // by GIF frame, where measured
    for (std::size_t picture = 0; picture < drawnFrames.size(); ++picture) {
        const std::int64_t stored = written->pictureBytes[picture] + kGifPictureFraming;
        if (picture == 0)
            continue;
        laterBytes += stored;
        const std::int64_t g = drawnFrames[picture];
        if (drawnFrames[picture - 1] == g - 1 && g >= 0 && g < gifFrames)
            added[std::size_t(g)] = stored;
    }
    double total = double(std::max<std::int64_t>(written->fileBytes - laterBytes, 0));
    // A frame the render did not come to (past the end of the source) is left out of its group;
    // a group none of whose frames came stands at the mean of all that were measured.
    double allSum = 0;
    std::int64_t allCount = 0;
    for (const std::int64_t bytes : added)
        if (bytes >= 0)
            allSum += double(bytes), ++allCount;
    if (allCount == 0)
        return Error(QStringLiteral("The GIF's frames could not be measured."));
    for (const GifSampleGroup& group : plan.groups) {
        double sum = 0;
        std::int64_t count = 0;
        for (const std::int64_t g : group.measured)
            if (added[std::size_t(g)] >= 0)
                sum += double(added[std::size_t(g)]), ++count;
        total += (count > 0 ? sum / double(count) : allSum / double(allCount)) * double(group.frames);
    }
    return static_cast<std::int64_t>(std::min(total, 9e18));
}

} // namespace kelvara
