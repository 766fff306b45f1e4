#include "capture/KeyPressTracker.h"

namespace kelvara {

namespace {

// Shift, Control, Caps Lock, Alt, Meta, Super, Hyper and the ISO level and group keys: pressed
// alone they are no key press, only a change of what the next key means.
bool isModifierKey(std::uint32_t keysym)
{
    return (keysym >= 0xffe1 && keysym <= 0xffee) || (keysym >= 0xfe01 && keysym <= 0xfe0f) || keysym == 0xff7e;
}

} // namespace

KeyPressTracker::KeyPressTracker(std::shared_ptr<CaptureTimeline> timeline) : m_clock(std::move(timeline)) {}

KeyPressTracker::~KeyPressTracker()
{
    m_monitor.reset();
}

void KeyPressTracker::startTracking()
{
    m_monitor.reset();
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
        m_clock.start(hostSeconds());
    }
    m_pauseStartTime.reset();
    m_permissionGranted = false;
    auto monitor = KeyMonitor::start([this](double hostTime, std::uint32_t keysym) { record(hostTime, keysym); });
    if (monitor) {
        m_monitor = std::move(monitor).value();
        m_permissionGranted = true;
    }
}

void KeyPressTracker::record(double hostTime, std::uint32_t keysym)
{
    if (isModifierKey(keysym))
        return;
    const KeyPressClass keyClass = KeyPressClass::fromKeyCode(keysym);
    std::lock_guard lock(m_mutex);
    if (m_clock.timeline()->isPausedAt(hostTime))
        return;
    m_events.push_back(KeyPressEvent{m_clock.timestamp(hostTime), keyClass});
}

void KeyPressTracker::pauseTracking()
{
    if (!m_monitor || m_pauseStartTime)
        return;
    m_clock.timeline()->pause(hostSeconds());
    m_pauseStartTime = m_clock.timeline()->pauseStartTime();
}

void KeyPressTracker::resumeTracking()
{
    if (!m_pauseStartTime)
        return;
    m_clock.timeline()->resume(hostSeconds());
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
    const auto shift = m_clock.movieTimeShift();
    if (!shift)
        return;
    std::vector<KeyPressEvent> moved;
    for (KeyPressEvent event : m_events) {
        event.timestamp += *shift;
        // A press before the first frame has no picture to sound over.
        if (event.timestamp >= 0)
            moved.push_back(event);
    }
    m_events = std::move(moved);
}

std::vector<KeyPressEvent> KeyPressTracker::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

} // namespace kelvara
