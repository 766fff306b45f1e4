#include "capture/WebcamWriterState.h"

namespace kelvara {

WebcamWriterState::WebcamWriterState(std::shared_ptr<const CaptureTimeline> timeline)
    : m_videoTimes(timeline), m_audioTimes(timeline)
{
}

void WebcamWriterState::install(std::unique_ptr<MovieWriter> writer, bool hasAudio)
{
    std::unique_ptr<MovieWriter> previous;
    {
        std::lock_guard lock(m_lock);
        previous = std::exchange(m_writer, std::move(writer));
        m_hasAudio = hasAudio;
        m_started = false;
        m_firstFramePTS.reset();
        m_failedAppends = 0;
        m_videoTimes.reset();
        m_audioTimes.reset();
    }
    if (previous)
        previous->cancel();
}

void WebcamWriterState::appendVideo(const CameraFrame& frame)
{
    std::lock_guard lock(m_lock);
    if (!m_writer || m_writer->hasFailed() || frame.image.isNull())
        return;
    if (!m_started) {
        if (m_videoTimes.timeline().isPausedAt(frame.hostTime))
            return;
        m_videoTimes.setZero(frame.hostTime);
        m_audioTimes.setZero(frame.hostTime);
        m_firstFramePTS = frame.hostTime;
        m_started = true;
    }
    const auto time = m_videoTimes.place(frame.hostTime);
    if (!time)
        return;
    const auto& settings = m_writer->settings();
    const QSize size(settings.width, settings.height);
    // The movie's size is even; a camera of odd size loses its last row or column.
    const Status appended = frame.image.size() == size ? m_writer->appendVideoFrame(frame.image, *time)
                                                       : m_writer->appendVideoFrame(frame.image.copy(QRect(QPoint(), size)), *time);
    if (!appended)
        ++m_failedAppends;
}

void WebcamWriterState::appendAudio(const AudioBuffer& buffer)
{
    std::lock_guard lock(m_lock);
    if (!m_writer || !m_hasAudio || !m_started || m_writer->hasFailed() || buffer.frameCount <= 0)
        return;
    const auto time = m_audioTimes.placeUnordered(buffer.hostTime);
    if (!time)
        return;
    // A failed append counts nowhere: the sound of a camera movie is a courtesy.
    (void)m_writer->appendAudio(0, buffer.samples, buffer.frameCount, *time);
}

std::optional<double> WebcamWriterState::firstFramePTS() const
{
    std::lock_guard lock(m_lock);
    return m_firstFramePTS;
}

std::int64_t WebcamWriterState::failedAppends() const
{
    std::lock_guard lock(m_lock);
    return m_failedAppends;
}

std::unique_ptr<MovieWriter> WebcamWriterState::detach()
{
    std::lock_guard lock(m_lock);
    m_hasAudio = false;
    m_started = false;
    m_videoTimes.reset();
    m_audioTimes.reset();
    return std::move(m_writer);
}

std::optional<Status> WebcamWriterState::finish()
{
    auto writer = detach();
    if (!writer)
        return std::nullopt;
    return writer->finish();
}

bool WebcamWriterState::cancel()
{
    auto writer = detach();
    if (writer)
        writer->cancel();
    return writer != nullptr;
}

} // namespace kelvara
