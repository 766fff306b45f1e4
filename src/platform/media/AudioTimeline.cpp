#include "platform/media/AudioTimeline.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kelvara::media {

double longestSampleStep(int ticksPerSecond)
{
    return double(INT_MAX / 2) / double(ticksPerSecond);
}

AudioTimeline::AudioTimeline(int sampleRate, AudioTimelineLimits limits, bool keepsGaps, bool fromZero)
    : m_sampleRate(sampleRate)
    , m_drift(std::llround(std::max(0.0, limits.drift) * sampleRate))
    , m_gap(std::max<std::int64_t>(m_drift, std::llround(std::max(0.0, limits.gap) * sampleRate)))
    , m_longestStep(std::llround(longestSampleStep(sampleRate) * sampleRate))
    , m_keepsGaps(keepsGaps)
    , m_fromZero(fromZero)
{
}

Result<AudioPlacement> AudioTimeline::place(double time, std::int64_t frameCount)
{
    if (!std::isfinite(time))
        return Error(ErrorKind::badTime, QStringLiteral("The audio's time is not a valid time."));
    // Measured in doubles first: a time far out of range must not overflow the sample count.
    const double offset = time * m_sampleRate - double(m_shift) - double(m_end);
    if (offset > double(m_longestStep))
        return Error(ErrorKind::badTime, QStringLiteral("The audio's time is too far after the audio before it."));
    AudioPlacement placement;
    const std::int64_t count = std::max<std::int64_t>(frameCount, 0);
    // A time far before the end is held just beyond where the whole buffer is dropped, so the
    // count cannot overflow; the buffer's real distance decides, however short it is.
    const double floor = double(m_end) - double(count) - double(m_drift) - 1.0;
    const std::int64_t at = std::llround(std::max(offset + double(m_end), floor));
    if (!m_placed) {
        // Samples before the movie's start are not kept.
        placement.skip = std::clamp<std::int64_t>(-at, 0, count);
        placement.start = std::max<std::int64_t>(at, 0);
        placement.frames = count - placement.skip;
        if (placement.frames == 0)
            return placement;
        // However late the track begins: its header was written before it began, and without an
        // edit its first sample would be taken to zero.
        if (m_fromZero && placement.start > 0) {
            placement.silence = placement.start;
            placement.start = 0;
        }
        m_placed = true;
    } else {
        const std::int64_t step = at - m_end;
        placement.start = m_end;
        if (step > m_gap) {
            placement.cut = true;
            if (m_keepsGaps)
                placement.start = at;
            else
                m_shift += step;
        } else if (step > m_drift) {
            placement.silence = step;
        } else if (step < -m_drift) {
            placement.skip = std::min(-step, count);
        }
        placement.frames = count - placement.skip;
    }
    m_end = placement.start + placement.silence + placement.frames;
    return placement;
}

} // namespace kelvara::media
