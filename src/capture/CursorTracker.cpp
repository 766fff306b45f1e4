#include "capture/CursorTracker.h"

namespace kelvara {

CursorTracker::CursorTracker(std::shared_ptr<CaptureTimeline> timeline)
    : m_ownsTimeline(!timeline), m_timeline(timeline ? std::move(timeline) : std::make_shared<CaptureTimeline>()),
      m_recorder(m_timeline)
{
}

CursorTracker::~CursorTracker()
{
    m_monitor.reset();
}

void CursorTracker::startTracking()
{
    m_monitor.reset();
    if (m_ownsTimeline)
        m_timeline->reset();
    {
        std::lock_guard lock(m_mutex);
        m_recorder.start(hostSeconds());
    }
    events = std::vector<CursorEvent>{};
    pauseStartTime = std::nullopt;
    isTracking = true;
    auto monitor = PointerMonitor::start([this](const PointerObservation& observation) {
        std::lock_guard lock(m_mutex);
        m_recorder.observe(observation);
        m_lastObservation = observation.hostTime;
    });
    // No display: the tracker records nothing, as with a monitor the system refuses.
    if (monitor)
        m_monitor = std::move(monitor).value();
}

void CursorTracker::pauseTracking()
{
    if (!isTracking() || pauseStartTime().has_value())
        return;
    m_timeline->pause(hostSeconds());
    pauseStartTime = m_timeline->pauseStartTime();
}

void CursorTracker::resumeTracking()
{
    if (!pauseStartTime().has_value())
        return;
    m_timeline->resume(hostSeconds());
    pauseStartTime = std::nullopt;
}

void CursorTracker::stopTracking()
{
    m_monitor.reset();
    if (!isTracking()) {
        pauseStartTime = std::nullopt;
        return;
    }
    std::vector<CursorEvent> recorded;
    {
        std::lock_guard lock(m_mutex);
        recorded = m_recorder.eventsInMovieTime();
    }
    pauseStartTime = std::nullopt;
    isTracking = false;
    events = std::move(recorded);
}

double CursorTracker::lastObservationTime() const
{
    std::lock_guard lock(m_mutex);
    return m_lastObservation;
}

std::vector<CursorEvent> CursorTracker::eventsSoFar() const
{
    std::lock_guard lock(m_mutex);
    return m_recorder.events();
}

} // namespace kelvara
