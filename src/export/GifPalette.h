#pragma once

// The two passes of every GIF the export writes: one palette from statistics of all the frames it
// shows, then each frame mapped to it and written. Shared by the export and its size estimate, so
// the estimate measures the bytes the export writes.

#include "core/Result.h"
#include "export/ExportRender.h"
#include "model/ExportConfig.h"
#include "platform/media/GifWriter.h"
#include "platform/media/VideoFilterGraph.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace kelvara {

// The palette filters: statistics of the whole animation, weighted to what changes between frames,
// and the mapping with error diffusion that re-draws only the changed rectangle of each frame.
inline constexpr const char* gifPaletteStatistics = "palettegen=stats_mode=diff";
inline constexpr const char* gifPaletteMapping = "paletteuse=dither=sierra2_4a:diff_mode=rectangle";

// The GIF's size for a movie of `source` size: the width capped, the height in proportion
// (truncated), never below 1.
QSize gifOutputSize(QSize source, GIFSize cap);

// A drawn canvas made into a GIF frame on the drawing threads: scaled to the GIF's size, and
// packed when `packed` (for frames stored until the palette is known).
Result<SinkFrame> prepareGifFrame(const QImage& canvas, GIFSize cap, bool packed);

// One palette for the whole animation, from statistics of every frame it shows.
class PaletteStatistics {
public:
    static Result<PaletteStatistics> create(QSize size);
    Status add(const QImage& image);
    std::int64_t frames() const { return m_frames; }
    Result<QImage> palette();

private:
    explicit PaletteStatistics(std::unique_ptr<VideoFilterGraph> graph) : m_graph(std::move(graph)) {}
    std::unique_ptr<VideoFilterGraph> m_graph;
    std::int64_t m_frames = 0;
};

// The second pass: frames mapped to the palette, in order, and written. Every frame lasts the
// same; its start is rounded to hundredths from the running total, so the rounding never adds up.
class PaletteWriter {
public:
    static Result<PaletteWriter> create(const QString& outputPath, QSize size, const QImage& palette, double frameDelay,
                                        Durability durability = Durability::onDisk);
    Status add(const QImage& image);
    std::int64_t shown() const { return m_shown; }
    std::vector<std::int64_t> pictureBytes() const { return m_writer->pictureBytes(); }
    void cancel() { m_writer->cancel(); }
    // Cancels the file on failure.
    Status finish();

private:
    PaletteWriter(std::unique_ptr<VideoFilterGraph> mapping, std::unique_ptr<GifWriter> writer, double frameDelay)
        : m_mapping(std::move(mapping)), m_writer(std::move(writer)), m_frameDelay(frameDelay)
    {
    }
    std::int64_t centiseconds(std::int64_t kept) const;
    Status writeReady();

    std::unique_ptr<VideoFilterGraph> m_mapping;
    std::unique_ptr<GifWriter> m_writer;
    double m_frameDelay = 0.1;
    std::int64_t m_shown = 0;
};

} // namespace kelvara
