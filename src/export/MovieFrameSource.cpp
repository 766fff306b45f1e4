#include "export/MovieFrameSource.h"

#include <cmath>

namespace kelvara {

Result<std::unique_ptr<MovieFrameSource>> MovieFrameSource::open(const QString& path)
{
    VideoReaderOptions options;
    options.threadCount = exportDecoderThreads;
    auto reader = VideoFrameReader::open(path, options);
    if (!reader)
        return reader.error();
    return std::unique_ptr<MovieFrameSource>(new MovieFrameSource(path, std::move(*reader)));
}

MovieFrameSource::MovieFrameSource(QString path, std::unique_ptr<VideoFrameReader> reader)
    : m_path(std::move(path)), m_reader(std::move(reader)), m_natural(m_reader->naturalSize())
{
}

void MovieFrameSource::advanceTo(double time, const FrameCuts& cuts)
{
    if (!std::isfinite(time))
        return;
    const bool behind = m_time >= 0 && time < m_time - jumpBack;
    const bool far = m_time >= 0 && time > m_time + farAhead;
    if (behind || far) {
        VideoReaderOptions options;
        options.startTime = std::max(time, 0.0);
        options.threadCount = exportDecoderThreads;
        if (auto reopened = VideoFrameReader::open(m_path, options)) {
            m_reader = std::move(*reopened);
            m_ended = false;
            m_time = -1;
            m_next.reset();
            ++m_reopens;
        }
    }
    // A microsecond covers rounding of frame times.
    for (;;) {
        if (!m_next && !m_ended) {
            m_next = m_reader->nextFrame();
            // A reader that fails midway is treated as ended: its last frame stays.
            m_ended = !m_next;
        }
        // Never shown; a frame read ahead may fall in a cut only now, as another clip plays.
        if (m_next && cuts.cutAt(m_next->time)) {
            m_next.reset();
            continue;
        }
        if (!m_next || (m_time >= 0 && m_next->time > time + 1e-6))
            break;
        take();
    }
    // Where the frames between a cut's start and `time` were cut or never recorded, the kept frame
    // is from before the cut: the first frame after it stands in.
    if (m_next && m_time >= 0 && cuts.cutBetween(m_time, time))
        take();
}

void MovieFrameSource::take()
{
    m_frame = std::move(m_next->image);
    m_time = m_next->time;
    m_next.reset();
}

} // namespace kelvara
