#include "platform/capture/CaptureClock.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace kelvara {

double hostSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void CaptureTimeline::reset()
{
    std::lock_guard lock(m_mutex);
    m_pauses.clear();
    m_openPause.reset();
    m_origin.reset();
    m_end.reset();
}

bool CaptureTimeline::end(double hostTime)
{
    std::lock_guard lock(m_mutex);
    if (m_end || !std::isfinite(hostTime))
        return false;
    m_end = hostTime;
    return true;
}

bool CaptureTimeline::pause(double hostTime)
{
    std::lock_guard lock(m_mutex);
    if (m_openPause || !std::isfinite(hostTime))
        return false;
    // Pauses are kept in order; a late report of an earlier moment starts at the last resume.
    if (!m_pauses.empty())
        hostTime = std::max(hostTime, m_pauses.back().end);
    m_openPause = hostTime;
    return true;
}

bool CaptureTimeline::resume(double hostTime)
{
    std::lock_guard lock(m_mutex);
    if (!m_openPause)
        return false;
    const double start = *m_openPause;
    m_pauses.push_back({start, std::isfinite(hostTime) ? std::max(hostTime, start) : start});
    m_openPause.reset();
    return true;
}

bool CaptureTimeline::isPaused() const
{
    std::lock_guard lock(m_mutex);
    return m_openPause.has_value();
}

std::optional<double> CaptureTimeline::pauseStartTime() const
{
    std::lock_guard lock(m_mutex);
    return m_openPause;
}

bool CaptureTimeline::isPausedAt(double hostTime) const
{
    std::lock_guard lock(m_mutex);
    if ((m_openPause && hostTime >= *m_openPause) || (m_end && hostTime >= *m_end))
        return true;
    return std::any_of(m_pauses.begin(), m_pauses.end(),
                       [&](const Span& s) { return hostTime >= s.start && hostTime < s.end; });
}

double CaptureTimeline::continuousLocked(double hostTime) const
{
    double removed = 0;
    for (const Span& s : m_pauses) {
        if (hostTime <= s.start)
            return hostTime - removed;
        if (hostTime < s.end)
            return s.start - removed;
        removed += s.end - s.start;
    }
    if (m_openPause && hostTime > *m_openPause)
        return *m_openPause - removed;
    return hostTime - removed;
}

double CaptureTimeline::continuousTime(double hostTime) const
{
    std::lock_guard lock(m_mutex);
    return continuousLocked(hostTime);
}

bool CaptureTimeline::setOrigin(double hostTime)
{
    std::lock_guard lock(m_mutex);
    if (m_origin || !std::isfinite(hostTime))
        return false;
    m_origin = hostTime;
    return true;
}

std::optional<double> CaptureTimeline::origin() const
{
    std::lock_guard lock(m_mutex);
    return m_origin;
}

std::optional<double> CaptureTimeline::movieTime(double hostTime) const
{
    std::lock_guard lock(m_mutex);
    if (!m_origin)
        return std::nullopt;
    return continuousLocked(hostTime) - continuousLocked(*m_origin);
}

TrackTimes::TrackTimes(std::shared_ptr<const CaptureTimeline> timeline) : m_timeline(std::move(timeline)) {}

void TrackTimes::setZero(double hostTime)
{
    m_zeroHost = hostTime;
    m_zeroContinuous = m_timeline->continuousTime(hostTime);
    m_last.reset();
}

std::optional<double> TrackTimes::placeUnordered(double hostTime)
{
    if (!m_zeroHost || !std::isfinite(hostTime) || m_timeline->isPausedAt(hostTime))
        return std::nullopt;
    const double t = m_timeline->continuousTime(hostTime) - m_zeroContinuous;
    if (t < 0)
        return std::nullopt;
    m_last = m_last ? std::max(*m_last, t) : t;
    return t;
}

std::optional<double> TrackTimes::place(double hostTime)
{
    if (!m_zeroHost || !std::isfinite(hostTime) || m_timeline->isPausedAt(hostTime))
        return std::nullopt;
    double t = m_timeline->continuousTime(hostTime) - m_zeroContinuous;
    if (t < 0)
        return std::nullopt;
    if (m_last && t <= *m_last)
        t = *m_last + minimumStep;
    m_last = t;
    return t;
}

void TrackTimes::reset()
{
    m_zeroHost.reset();
    m_zeroContinuous = 0;
    m_last.reset();
}

} // namespace kelvara
