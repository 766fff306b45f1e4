#include "export/MovieFrameSource.h"

#include <cmath>

namespace kelvara {

Result<std::unique_ptr<MovieFrameSource>> MovieFrameSource::open(const QString& path)
{
    auto reader = VideoFrameReader::open(path);
    if (!reader)
        return reader.error();
    return std::unique_ptr<MovieFrameSource>(new MovieFrameSource(path, std::move(*reader)));
}

MovieFrameSource::MovieFrameSource(QString path, std::unique_ptr<VideoFrameReader> reader)
    : m_path(std::move(path)), m_reader(std::move(reader)), m_natural(m_reader->naturalSize())
{
}

void MovieFrameSource::advanceTo(double time)
{
    if (!std::isfinite(time))
        return;
    const bool behind = m_time >= 0 && time < m_time - jumpBack;
    const bool far = m_time >= 0 && time > m_time + farAhead;
    if (behind || far) {
        VideoReaderOptions options;
        options.startTime = std::max(time, 0.0);
        if (auto reopened = VideoFrameReader::open(m_path, options)) {
            m_reader = std::move(*reopened);
            m_ended = false;
            m_time = -1;
            ++m_reopens;
        }
    }
    if (m_time >= time)
        return;
    while (!m_ended) {
        auto next = m_reader->nextFrame();
        if (!next) {
            // A reader that fails midway is treated as ended: its last frame stays.
            m_ended = true;
            break;
        }
        m_frame = std::move(next->image);
        m_time = next->time;
        if (m_time >= time)
            break;
    }
}

} // namespace kelvara
