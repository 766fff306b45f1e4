#include "capture/KeyPressTracker.h"

namespace kelvara {

KeyPressTracker::KeyPressTracker(std::shared_ptr<CaptureTimeline> timeline)
    : m_ownsTimeline(!timeline), m_timeline(timeline ? std::move(timeline) : std::make_shared<CaptureTimeline>()),
      m_recorder(m_timeline)
{
}

KeyPressTracker::~KeyPressTracker()
{
    m_monitor.reset();
}

void KeyPressTracker::startTracking()
{
    m_monitor.reset();
    if (m_ownsTimeline)
        m_timeline->reset();
    {
        std::lock_guard lock(m_mutex);
        m_recorder.start(hostSeconds());
    }
    m_pauseStartTime.reset();
    m_permissionGranted = false;
    auto monitor = KeyMonitor::start([this](double hostTime, std::uint32_t keysym) {
        std::lock_guard lock(m_mutex);
        m_recorder.record(hostTime, keysym);
    });
    if (monitor) {
        m_monitor = std::move(monitor).value();
        m_permissionGranted = true;
    }
}

void KeyPressTracker::pauseTracking()
{
    if (!m_monitor || m_pauseStartTime)
        return;
    m_timeline->pause(hostSeconds());
    m_pauseStartTime = m_timeline->pauseStartTime();
}

void KeyPressTracker::resumeTracking()
{
    if (!m_pauseStartTime)
        return;
    m_timeline->resume(hostSeconds());
    m_pauseStartTime.reset();
}

void KeyPressTracker::stopTracking()
{
    const bool wasListening = m_monitor != nullptr;
    m_monitor.reset();
    m_pauseStartTime.reset();
    if (!wasListening)
        return;
    std::lock_guard lock(m_mutex);
    m_recorder.moveToMovieTime();
}

std::vector<KeyPressEvent> KeyPressTracker::events() const
{
    std::lock_guard lock(m_mutex);
    return m_recorder.events();
}

} // namespace kelvara
