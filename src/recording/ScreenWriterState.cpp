#include "recording/ScreenWriterState.h"

#include <cmath>

namespace kelvara {

ScreenWriterState::ScreenWriterState(std::shared_ptr<CaptureTimeline> timeline)
    : m_timeline(std::move(timeline)), m_videoTimes(m_timeline), m_systemAudioTimes(m_timeline), m_microphoneTimes(m_timeline)
{
}

void ScreenWriterState::install(std::unique_ptr<MovieWriter> writer, int systemAudioTrack, int microphoneTrack)
{
    std::unique_ptr<MovieWriter> previous;
    {
        std::scoped_lock lock(m_videoLock, m_audioLock, m_stateLock);
        previous = std::exchange(m_writer, std::move(writer));
        m_systemAudioTrack = systemAudioTrack;
        m_microphoneTrack = microphoneTrack;
        m_started = false;
        m_sessionStart.reset();
        m_micTimelineEnd.reset();
        m_failure.reset();
        m_counts = {};
        m_framesAppended = 0;
        m_videoTimes.reset();
        m_systemAudioTimes.reset();
        m_microphoneTimes.reset();
    }
    if (previous)
        previous->cancel();
}

void ScreenWriterState::appendVideo(const ScreenFrame& frame)
{
    std::lock_guard video(m_videoLock);
    if (!m_writer || !frame.bgra)
        return;
    MovieWriter& writer = *m_writer;
    std::optional<double> time;
    {
        std::lock_guard state(m_stateLock);
        if (m_timeline->isPausedAt(frame.hostTime))
            return;
        if (writer.hasFailed()) {
            ++m_counts.droppedVideoFrames;
            return;
        }
        if (!m_started) {
            m_timeline->setOrigin(frame.hostTime);
            m_videoTimes.setZero(frame.hostTime);
            m_systemAudioTimes.setZero(frame.hostTime);
            m_microphoneTimes.setZero(frame.hostTime);
            m_sessionStart = frame.hostTime;
            m_started = true;
        }
        time = m_videoTimes.place(frame.hostTime);
        if (!time)
            return;
        // A picture of another size (the source changed under us) cannot go into this movie.
        if (frame.width != writer.settings().width || frame.height != writer.settings().height) {
            ++m_counts.droppedVideoFrames;
            return;
        }
    }
    const std::int64_t droppedBefore = writer.dropCounts().videoFrames;
    const Status appended = writer.appendVideoFrame(frame.bgra, frame.bytesPerLine, *time);
    std::lock_guard state(m_stateLock);
    if (!appended || writer.dropCounts().videoFrames > droppedBefore)
        ++m_counts.droppedVideoFrames;
    else
        ++m_framesAppended;
}

void ScreenWriterState::appendSystemAudio(const AudioBuffer& buffer)
{
    appendAudio(Medium::systemAudio, buffer);
}

void ScreenWriterState::appendMicrophone(const AudioBuffer& buffer)
{
    appendAudio(Medium::microphone, buffer);
}

void ScreenWriterState::countDrop(Medium medium)
{
    if (medium == Medium::systemAudio)
        ++m_counts.droppedSystemAudio;
    else
        ++m_counts.droppedMic;
}

void ScreenWriterState::appendAudio(Medium medium, const AudioBuffer& buffer)
{
    std::lock_guard audio(m_audioLock);
    const int track = medium == Medium::systemAudio ? m_systemAudioTrack : m_microphoneTrack;
    if (!m_writer || track < 0 || !buffer.samples || buffer.frameCount <= 0)
        return;
    MovieWriter& writer = *m_writer;
    std::optional<double> time;
    {
        std::lock_guard state(m_stateLock);
        if (m_timeline->isPausedAt(buffer.hostTime))
            return;
        if (writer.hasFailed()) {
            if (m_started)
                countDrop(medium);
            return;
        }
        if (!m_started)
            return;
        if (medium == Medium::microphone) {
            if (m_micTimelineEnd && std::isfinite(buffer.hostTime)
                && std::abs(buffer.hostTime - *m_micTimelineEnd) > microphoneGapTolerance + 1e-9)
                ++m_counts.micTimelineGaps;
            m_micTimelineEnd = buffer.hostTime + buffer.duration();
        }
        time = (medium == Medium::systemAudio ? m_systemAudioTimes : m_microphoneTimes).placeUnordered(buffer.hostTime);
        if (!time)
            return;
        const auto& format = writer.settings().audioTracks[size_t(track)];
        if (buffer.sampleRate != format.sampleRate || buffer.channelCount != format.channelCount) {
            countDrop(medium);
            return;
        }
    }
    const std::int64_t droppedBefore = writer.dropCounts().audioBuffers;
    const Status appended = writer.appendAudio(track, buffer.samples, buffer.frameCount, *time);
    if (!appended || writer.dropCounts().audioBuffers > droppedBefore) {
        std::lock_guard state(m_stateLock);
        countDrop(medium);
    }
}

void ScreenWriterState::forgetMicrophoneTimeline()
{
    std::lock_guard state(m_stateLock);
    m_micTimelineEnd.reset();
}

CaptureDropCounts ScreenWriterState::counts() const
{
    std::lock_guard state(m_stateLock);
    return m_counts;
}

std::int64_t ScreenWriterState::framesAppended() const
{
    std::lock_guard state(m_stateLock);
    return m_framesAppended;
}

std::optional<double> ScreenWriterState::sessionStartHostTime() const
{
    std::lock_guard state(m_stateLock);
    return m_sessionStart;
}

std::optional<Error> ScreenWriterState::failure() const
{
    std::lock_guard state(m_stateLock);
    if (m_writer)
        if (auto failed = m_writer->failure())
            return failed;
    return m_failure;
}

bool ScreenWriterState::hasWriter() const
{
    std::lock_guard state(m_stateLock);
    return m_writer != nullptr;
}

std::unique_ptr<MovieWriter> ScreenWriterState::detach()
{
    std::scoped_lock lock(m_videoLock, m_audioLock, m_stateLock);
    if (m_writer)
        m_failure = m_writer->failure();
    m_started = false;
    m_micTimelineEnd.reset();
    m_videoTimes.reset();
    m_systemAudioTimes.reset();
    m_microphoneTimes.reset();
    return std::move(m_writer);
}

std::optional<Status> ScreenWriterState::finish()
{
    auto writer = detach();
    if (!writer)
        return std::nullopt;
    Status finished = writer->finish();
    if (!finished) {
        std::lock_guard state(m_stateLock);
        if (!m_failure)
            m_failure = finished.error();
    }
    return finished;
}

void ScreenWriterState::cancel()
{
    if (auto writer = detach())
        writer->cancel();
}

} // namespace kelvara
