#include "recording/ScreenWriterState.h"

#include "platform/system/Memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace kelvara {

ScreenWriterState::ScreenWriterState(std::shared_ptr<CaptureTimeline> timeline)
    : m_timeline(std::move(timeline)), m_videoTimes(m_timeline), m_systemAudioTimes(m_timeline), m_microphoneTimes(m_timeline)
{
}

bool FrameRateStepDown::take(double hostTime, double queueFill)
{
    m_lastSeen = hostTime;
    if (!m_reduced) {
        if (queueFill >= fallingBehind && m_rate / 2 >= lowestRate) {
            m_reduced = true;
            m_everReduced = true;
            m_reducedSince = hostTime;
            m_keptUpSince.reset();
        }
    } else if (queueFill > keptUp) {
        m_keptUpSince.reset();
    } else if (!m_keptUpSince) {
        m_keptUpSince = hostTime;
    } else if (hostTime - *m_keptUpSince >= m_recovery) {
        m_reduced = false;
        m_reducedBefore += hostTime - m_reducedSince;
        m_recovery = std::min(m_recovery * 2, longestRecovery);
        m_keptUpSince.reset();
    }
    // Half the rate: a frame within one and a half periods of the last one taken waits out.
    if (m_reduced && m_lastTaken && hostTime - *m_lastTaken < 1.5 / m_rate)
        return false;
    m_lastTaken = hostTime;
    return true;
}

std::optional<double> FrameRateStepDown::reducedRate() const
{
    return m_everReduced ? std::optional<double>(m_rate / 2) : std::nullopt;
}

double FrameRateStepDown::reducedSeconds() const
{
    return m_reducedBefore + (m_reduced && m_lastSeen ? *m_lastSeen - m_reducedSince : 0.0);
}

void ScreenWriterState::expectTake(double framesPerSecond)
{
    std::scoped_lock lock(m_videoLock, m_audioLock);
    m_expectingTake = true;
    {
        std::lock_guard state(m_stateLock);
        m_soundBeforeWriter[0] = m_soundBeforeWriter[1] = false;
    }
    m_heldPictureLimit = std::size_t(std::max(2.0, std::isfinite(framesPerSecond) ? framesPerSecond * heldPictureSeconds : 2.0));
    m_heldPictures.clear();
    m_heldPictureBytes = 0;
    m_heldSpacing = 0;
    m_held.clear();
}

bool ScreenWriterState::waitForSystemAudio(std::chrono::milliseconds limit)
{
    std::unique_lock state(m_stateLock);
    return m_soundArrived.wait_for(state, limit, [&] { return m_soundBeforeWriter[int(Medium::systemAudio)]; });
}

void ScreenWriterState::forgetTake()
{
    std::scoped_lock lock(m_videoLock, m_audioLock);
    m_expectingTake = false;
    m_heldPictures.clear();
    m_heldPictureBytes = 0;
    m_held.clear();
}

std::size_t ScreenWriterState::heldPictures() const
{
    std::lock_guard video(m_videoLock);
    return m_heldPictures.size();
}

void ScreenWriterState::install(std::unique_ptr<MovieWriter> writer, int systemAudioTrack, int microphoneTrack)
{
    std::unique_ptr<MovieWriter> previous;
    // The video lock is held until the kept pictures are written: a picture grabbed meanwhile
    // comes after them.
    std::unique_lock video(m_videoLock);
    {
        std::scoped_lock lock(m_audioLock, m_stateLock);
        previous = std::exchange(m_writer, std::move(writer));
        m_systemAudioTrack = systemAudioTrack;
        m_microphoneTrack = microphoneTrack;
        m_started = false;
        m_sessionStart.reset();
        m_micTimelineEnd.reset();
        m_failure.reset();
        m_counts = {};
        m_rateStep = FrameRateStepDown(m_writer ? m_writer->settings().expectedFrameRate : 0);
        m_framesAppended = 0;
        m_ticksWithoutPicture = 0;
        m_encoderLost = 0;
        m_lastWrittenTick.reset();
        m_lastWrittenReduced = false;
        m_reducedFirstTick = 0;
        m_lastWrittenHost.reset();
        m_lastWrittenTime.reset();
        m_lastOfferedTick.reset();
        m_grabbedEnd.reset();
        m_videoTimes.reset();
        m_systemAudioTimes.reset();
        m_microphoneTimes.reset();
        m_lastFrameEnd.reset();
        m_soundEnd.reset();
        m_soundReached[0].reset();
        m_soundReached[1].reset();
        m_backlogUntil.reset();
        // Sound kept since the take began waits for its first picture, as sound that comes early does.
        if (!m_expectingTake)
            m_held.clear();
        m_expectingTake = false;
    }
    std::vector<HeldPicture> kept = std::exchange(m_heldPictures, {});
    m_heldPictureBytes = 0;
    if (m_writer && !kept.empty()) {
        {
            std::lock_guard state(m_stateLock);
            m_backlogUntil = kept.back().frame.hostTime + backlogSeconds;
        }
        for (const HeldPicture& picture : kept)
            appendVideoLocked(picture.frame, true);
    }
    video.unlock();
    if (previous)
        previous->cancel();
}

void ScreenWriterState::holdPicture(const ScreenFrame& frame)
{
    if (!m_heldPictures.empty() && frame.hostTime < m_heldPictures.back().frame.hostTime + m_heldSpacing)
        return;
    const std::size_t bytes = std::size_t(frame.bytesPerLine) * std::size_t(std::max(frame.height, 0));
    if (bytes == 0 || bytes > heldPictureBytes)
        return;
    const auto full = [&] {
        return m_heldPictureBytes + bytes > heldPictureBytes || m_heldPictures.size() >= m_heldPictureLimit;
    };
    while (full() && m_heldPictures.size() > 1) {
        // Every other picture goes, the first stays: the start keeps its first picture and an
        // even, lower rate after it.
        std::vector<HeldPicture> thinned;
        for (std::size_t i = 0; i < m_heldPictures.size(); i += 2)
            thinned.push_back(std::move(m_heldPictures[i]));
        m_heldPictures = std::move(thinned);
        m_heldPictureBytes = 0;
        for (const HeldPicture& picture : m_heldPictures)
            m_heldPictureBytes += picture.bytes;
        const double period = m_heldPictures.size() > 1 ? m_heldPictures[1].frame.hostTime - m_heldPictures[0].frame.hostTime : 0;
        m_heldSpacing = std::max(m_heldSpacing * 2, period * 0.75);
        if (frame.hostTime < m_heldPictures.back().frame.hostTime + m_heldSpacing)
            return;
    }
    if (full())
        return;
    HeldPicture held;
    // A picture kept while the take starts is a fresh buffer of several megabytes: its pages are
    // made in one call, not one fault at a time while the grab thread waits.
    held.pixels.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!held.pixels)
        return;
    prefaultPages(held.pixels.get(), bytes);
    std::memcpy(held.pixels.get(), frame.bgra, bytes);
    held.bytes = bytes;
    held.frame = frame;
    held.frame.bgra = held.pixels.get();
    m_heldPictureBytes += bytes;
    m_heldPictures.push_back(std::move(held));
}

namespace {
// The tick of the movie's frame rate a picture taken at `movieTime` belongs to: a tick is a
// period of the rate, and a grab comes on its tick or a little after (up to three quarters of a
// period late), now and then a little before.
std::int64_t tickOf(double movieTime, double rate)
{
    return rate > 0 ? std::int64_t(std::floor(movieTime * rate + 0.25)) : 0;
}

// The tick of the lower rate `tick` lies in, in a stretch at that rate whose first picture was on
// `first`: its ticks are pairs of the movie's from there on. Counted on pairs, not per gap: gaps
// of three ticks, common when grabs run late, would each hide half a tick.
std::int64_t lowerRateTick(std::int64_t tick, std::int64_t first)
{
    return (tick - first) / 2;
}
} // namespace

void ScreenWriterState::appendVideo(const ScreenFrame& frame)
{
    std::lock_guard video(m_videoLock);
    appendVideoLocked(frame, false);
}

void ScreenWriterState::appendVideoLocked(const ScreenFrame& frame, bool kept)
{
    if (!frame.bgra)
        return;
    if (!m_writer) {
        if (m_expectingTake && std::isfinite(frame.hostTime) && !m_timeline->isPausedAt(frame.hostTime))
            holdPicture(frame);
        return;
    }
    MovieWriter& writer = *m_writer;
    std::optional<double> time;
    bool startedNow = false;
    {
        std::lock_guard state(m_stateLock);
        if (m_timeline->isPausedAt(frame.hostTime))
            return;
        // The movie ends where its writer failed; what comes after is lost all the same.
        if (writer.hasFailed()) {
            ++m_counts.droppedVideoFrames;
            noteGrabbed(frame.hostTime, writer.settings().expectedFrameRate);
            m_pictureOffered.notify_all();
            return;
        }
        if (!m_started) {
            m_timeline->setOrigin(frame.hostTime);
            m_videoTimes.setZero(frame.hostTime);
            m_systemAudioTimes.setZero(frame.hostTime);
            m_microphoneTimes.setZero(frame.hostTime);
            m_sessionStart = frame.hostTime;
            m_started = true;
            startedNow = true;
        }
        // The tick this picture belongs to, whether or not it is written.
        if (const auto movieTime = m_timeline->movieTime(frame.hostTime))
            m_lastOfferedTick = std::max(m_lastOfferedTick.value_or(0), tickOf(*movieTime, writer.settings().expectedFrameRate));
        noteGrabbed(frame.hostTime, writer.settings().expectedFrameRate);
        // The pictures kept from the start fill the writer's queue at once; until they are
        // encoded that is no sign of an encoder falling behind.
        double fill = writer.videoQueueFill();
        if (m_backlogUntil) {
            if (kept || (fill > FrameRateStepDown::keptUp && frame.hostTime < *m_backlogUntil))
                fill = 0;
            else
                m_backlogUntil.reset();
        }
        // A picture the lower rate leaves out is no loss: the take is written at that rate.
        if (!m_rateStep.take(frame.hostTime, fill))
            return;
        time = m_videoTimes.place(frame.hostTime);
        if (!time)
            return;
        // Ticks are counted on the time the movie keeps: a picture a hair short of a tick's edge
        // may be stored on it.
        time = MovieWriter::storedVideoTime(*time);
        // A picture of another size (the source changed under us) cannot go into this movie; its
        // tick stays empty.
        if (frame.width != writer.settings().width || frame.height != writer.settings().height)
            return;
    }
    const std::int64_t droppedBefore = writer.dropCounts().videoFrames;
    const Status appended = writer.appendVideoFrame(frame.bgra, frame.bytesPerLine, *time, frame.picture);
    {
        std::lock_guard state(m_stateLock);
        // A picture the writer dropped leaves its tick empty.
        if (appended && writer.dropCounts().videoFrames == droppedBefore) {
            ++m_framesAppended;
            const double rate = writer.settings().expectedFrameRate;
            const std::int64_t tick = tickOf(*time, rate);
            // A pause between two pictures is no tick of the movie's, nor the part of a tick
            // around it.
            const bool pausedBetween = m_lastWrittenHost && m_lastWrittenTime
                                       && (frame.hostTime - *m_lastWrittenHost) - (*time - *m_lastWrittenTime) > 0.5 / rate;
            // A stretch at the lower rate counts its ticks in pairs from the last picture before it
            // (the tick between them was left out on purpose), up to the gap after its last picture.
            const bool reduced = m_rateStep.isReduced();
            if (reduced && !m_lastWrittenReduced) {
                m_reducedFirstTick = m_lastWrittenTick.value_or(tick);
                const double from = m_lastWrittenTime.value_or(*time);
                m_counts.reducedFrameRateSpans.push_back({from, from});
            }
            if (m_lastWrittenTick && !pausedBetween)
                m_ticksWithoutPicture += reduced || m_lastWrittenReduced
                                             ? std::max<std::int64_t>(0, lowerRateTick(tick, m_reducedFirstTick)
                                                                             - lowerRateTick(*m_lastWrittenTick, m_reducedFirstTick) - 1)
                                             : std::max<std::int64_t>(0, tick - *m_lastWrittenTick - 1);
            if (reduced)
                m_counts.reducedFrameRateSpans.back().second = *time;
            m_lastWrittenReduced = reduced;
            m_lastWrittenTick = std::max(tick, m_lastWrittenTick.value_or(tick));
            m_lastWrittenHost = frame.hostTime;
            m_lastWrittenTime = *time;
            m_lastFrameEnd = frame.hostTime + (rate > 0 ? 1.0 / rate : 0.0);
        } else {
            ++m_encoderLost;
        }
    }
    m_pictureOffered.notify_all();
    if (startedNow) {
        std::lock_guard audio(m_audioLock);
        writeHeldAudio();
    }
}

void ScreenWriterState::noteGrabbed(double hostTime, double rate)
{
    if (!m_started)
        return;
    if (const auto movieTime = m_timeline->movieTime(hostTime)) {
        const double end = *movieTime + (rate > 0 ? 1.0 / rate : 0.0);
        m_grabbedEnd = std::max(end, m_grabbedEnd.value_or(end));
    }
}

std::optional<double> ScreenWriterState::grabbedEnd() const
{
    std::lock_guard state(m_stateLock);
    return m_grabbedEnd;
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
    if (!buffer.samples || buffer.frameCount <= 0)
        return;
    if (!m_writer) {
        // The take's sound from its start on, held for its first picture.
        if (m_expectingTake) {
            holdAudio(medium, buffer);
            {
                std::lock_guard state(m_stateLock);
                m_soundBeforeWriter[int(medium)] = true;
            }
            m_soundArrived.notify_all();
        }
        return;
    }
    const int track = medium == Medium::systemAudio ? m_systemAudioTrack : m_microphoneTrack;
    if (track < 0)
        return;
    bool started = false;
    {
        std::lock_guard state(m_stateLock);
        if (std::isfinite(buffer.hostTime)) {
            auto& reached = m_soundReached[int(medium)];
            const double end = buffer.hostTime + buffer.duration();
            reached = reached ? std::max(*reached, end) : end;
        }
        started = m_started;
    }
    m_soundArrived.notify_all();
    if (!started) {
        holdAudio(medium, buffer);
        return;
    }
    writeHeldAudio();
    writeAudio(medium, track, buffer);
}

void ScreenWriterState::writeHeldAudio()
{
    for (HeldAudio& held : std::exchange(m_held, {})) {
        const int track = held.medium == Medium::systemAudio ? m_systemAudioTrack : m_microphoneTrack;
        if (m_writer && track >= 0)
            writeAudio(held.medium, track, held.buffer);
    }
}

void ScreenWriterState::holdAudio(Medium medium, const AudioBuffer& buffer)
{
    if (!std::isfinite(buffer.hostTime) || buffer.channelCount <= 0 || m_timeline->isPausedAt(buffer.hostTime))
        return;
    HeldAudio held{medium, std::vector<float>(buffer.samples, buffer.samples + buffer.frameCount * buffer.channelCount), buffer};
    held.buffer.samples = held.samples.data();
    m_held.push_back(std::move(held));
    // Only the latest sound can follow a picture still to come; a take that is starting keeps more.
    // The medium's oldest buffers go, so what is kept is one run without a hole.
    const double limit = m_expectingTake ? heldStartSoundLimit : heldSoundLimit;
    double kept = 0;
    for (const HeldAudio& sound : m_held)
        if (sound.medium == medium)
            kept += sound.buffer.duration();
    for (auto it = m_held.begin(); it != m_held.end() && kept > limit;) {
        if (it->medium != medium) {
            ++it;
            continue;
        }
        kept -= it->buffer.duration();
        it = m_held.erase(it);
    }
}

void ScreenWriterState::writeAudio(Medium medium, int track, AudioBuffer buffer)
{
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
        TrackTimes& times = medium == Medium::systemAudio ? m_systemAudioTimes : m_microphoneTimes;
        // Sound reaches from the first picture to the end of the last one, to the sample.
        if (buffer.sampleRate > 0 && buffer.channelCount > 0) {
            if (const auto zero = times.zeroHostTime(); zero && buffer.hostTime < *zero) {
                const auto before = std::int64_t(std::ceil((*zero - buffer.hostTime) * buffer.sampleRate - 1e-6));
                if (before >= buffer.frameCount)
                    return;
                buffer.samples += before * buffer.channelCount;
                buffer.frameCount -= before;
                buffer.hostTime += double(before) / buffer.sampleRate;
            }
            if (m_soundEnd) {
                const auto kept = std::int64_t(std::floor((*m_soundEnd - buffer.hostTime) * buffer.sampleRate + 1e-6));
                if (kept <= 0)
                    return;
                buffer.frameCount = std::min(buffer.frameCount, kept);
            }
        }
        if (medium == Medium::microphone) {
            if (m_micTimelineEnd && std::isfinite(buffer.hostTime)
                && std::abs(buffer.hostTime - *m_micTimelineEnd) > microphoneGapTolerance + 1e-9)
                ++m_counts.micTimelineGaps;
            m_micTimelineEnd = buffer.hostTime + buffer.duration();
        }
        time = times.placeUnordered(buffer.hostTime);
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

std::optional<double> ScreenWriterState::endSoundWithPictures()
{
    std::lock_guard state(m_stateLock);
    m_soundEnd = m_lastFrameEnd;
    return m_soundEnd;
}

bool ScreenWriterState::waitForSoundThrough(double hostTime, std::chrono::milliseconds limit)
{
    std::unique_lock state(m_stateLock);
    return m_soundArrived.wait_for(state, limit, [&] {
        for (const Medium medium : {Medium::systemAudio, Medium::microphone}) {
            const int track = medium == Medium::systemAudio ? m_systemAudioTrack : m_microphoneTrack;
            const auto& reached = m_soundReached[int(medium)];
            if (m_writer && track >= 0 && reached && *reached < hostTime)
                return false;
        }
        return true;
    });
}

bool ScreenWriterState::waitForFirstPicture(std::chrono::milliseconds limit)
{
    std::unique_lock state(m_stateLock);
    return m_pictureOffered.wait_for(state, limit, [&] { return m_framesAppended > 0 || (m_writer && m_writer->hasFailed()); })
           && m_framesAppended > 0;
}

void ScreenWriterState::forgetMicrophoneTimeline()
{
    std::lock_guard state(m_stateLock);
    m_micTimelineEnd.reset();
}

CaptureDropCounts ScreenWriterState::counts() const
{
    std::lock_guard state(m_stateLock);
    CaptureDropCounts counts = m_counts;
    counts.droppedVideoFrames += ticksWithoutPictureLocked();
    counts.reducedFrameRate = m_rateStep.reducedRate();
    counts.reducedFrameRateSeconds = m_rateStep.reducedSeconds();
    counts.picturesEncoderLost = m_encoderLost;
    return counts;
}

std::int64_t ScreenWriterState::ticksWithoutPicture() const
{
    std::lock_guard state(m_stateLock);
    return ticksWithoutPictureLocked();
}

std::int64_t ScreenWriterState::ticksWithoutPictureLocked() const
{
    // Pictures offered after the last one written (refused, or dropped by the encoder) leave
    // their ticks empty too.
    if (!m_lastWrittenTick || !m_lastOfferedTick)
        return m_ticksWithoutPicture;
    // At the lower rate, even when no picture at it was written yet.
    const std::int64_t first = m_lastWrittenReduced ? m_reducedFirstTick : *m_lastWrittenTick;
    const std::int64_t tail = m_lastWrittenReduced || m_rateStep.isReduced()
                                  ? lowerRateTick(*m_lastOfferedTick, first) - lowerRateTick(*m_lastWrittenTick, first)
                                  : *m_lastOfferedTick - *m_lastWrittenTick;
    return m_ticksWithoutPicture + std::max<std::int64_t>(0, tail);
}

std::int64_t ScreenWriterState::framesAppended() const
{
    std::lock_guard state(m_stateLock);
    return m_framesAppended;
}

std::optional<double> ScreenWriterState::lastPictureEnd() const
{
    std::lock_guard state(m_stateLock);
    return m_lastFrameEnd;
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
    m_lastFrameEnd.reset();
    m_soundEnd.reset();
    m_held.clear();
    m_expectingTake = false;
    m_heldPictures.clear();
    m_heldPictureBytes = 0;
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
