#include "export/GifPalette.h"

#include "platform/media/PictureScaler.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

QSize gifOutputSize(QSize source, GIFSize cap)
{
    const int limit = widthCap(cap);
    const double scale = limit < source.width() ? static_cast<double>(limit) / source.width() : 1.0;
    return QSize(std::max(1, static_cast<int>(scale * source.width())), std::max(1, static_cast<int>(scale * source.height())));
}

Result<SinkFrame> prepareGifFrame(const QImage& canvas, GIFSize cap, bool packed)
{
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
    if (frame.image.isNull())
        return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    if (packed) {
        frame.packed = qCompress(frame.image.constBits(), static_cast<int>(frame.image.sizeInBytes()), 1);
        if (frame.packed.isEmpty())
            return Error(ErrorKind::outOfMemory, QStringLiteral("Out of memory."));
    }
    return frame;
}

Result<PaletteStatistics> PaletteStatistics::create(QSize size)
{
    auto graph = VideoFilterGraph::create(QStringLiteral("[in0]%1,format=bgra[out]").arg(QLatin1String(gifPaletteStatistics)),
                                          {{size, 100}});
    if (!graph)
        return graph.error();
    return PaletteStatistics(std::move(*graph));
}

Status PaletteStatistics::add(const QImage& image)
{
    return m_graph->push(0, image, m_frames++);
}

Result<QImage> PaletteStatistics::palette()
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

Result<PaletteWriter> PaletteWriter::create(const QString& outputPath, QSize size, const QImage& palette, double frameDelay,
                                           Durability durability)
{
    auto mapping = VideoFilterGraph::create(QStringLiteral("[in0][in1]%1[out]").arg(QLatin1String(gifPaletteMapping)),
                                            {{size, 100}, {palette.size(), 100}});
    if (!mapping)
        return mapping.error();
    if (auto st = (*mapping)->push(1, palette, 0); !st)
        return st.error();
    if (auto st = (*mapping)->finish(1); !st)
        return st.error();
    auto writer = GifWriter::create(outputPath, size, durability);
    if (!writer)
        return Error(writer.error().kind, QStringLiteral("Failed to create GIF destination"));
    return PaletteWriter(std::move(*mapping), std::move(*writer), frameDelay);
}

Status PaletteWriter::add(const QImage& image)
{
    if (auto st = m_mapping->push(0, image, centiseconds(m_shown)); !st)
        return st;
    ++m_shown;
    return writeReady();
}

Status PaletteWriter::finish()
{
    if (auto st = m_mapping->finish(0); !st)
        return cancel(), st;
    if (auto st = writeReady(); !st)
        return cancel(), st;
    if (auto st = m_writer->finish(centiseconds(m_shown)); !st)
        return Error(st.error().kind, QStringLiteral("Failed to finalize GIF file"));
    return ok();
}

std::int64_t PaletteWriter::centiseconds(std::int64_t kept) const
{
    return static_cast<std::int64_t>(std::llround(static_cast<double>(kept) * m_frameDelay * 100));
}

Status PaletteWriter::writeReady()
{
    auto pictures = m_mapping->pull();
    if (!pictures)
        return pictures.error();
    for (const FilteredPicture& p : *pictures)
        if (auto st = m_writer->appendPicture(p.image, p.time); !st)
            return st;
    return ok();
}

} // namespace kelvara
