#include "capture/CursorRecorder.h"

#include "capture/CursorShapes.h"

#include <cmath>

namespace kelvara {

void CursorRecorder::start(double hostTime)
{
    m_events.clear();
    m_clock.start(hostTime);
    m_isButtonDown = false;
    m_lastCursorIdentity.reset();
    m_lastDetectedType = CursorType::arrow;
}

void CursorRecorder::observe(const PointerObservation& observation)
{
    switch (observation.kind) {
    case PointerObservation::Kind::tick:
        recordSample(observation, false);
        break;
    case PointerObservation::Kind::buttonDown:
        m_isButtonDown = true;
        recordSample(observation, true);
        break;
    case PointerObservation::Kind::buttonUp:
        recordSample(observation, false);
        m_isButtonDown = false;
        break;
    }
}

void CursorRecorder::recordSample(const PointerObservation& observation, bool isClick)
{
    if (m_clock.timeline()->isPausedAt(observation.hostTime))
        return;
    const double t = m_clock.timestamp(observation.hostTime);
    const CursorType type = detectCursorType(observation);
    if (!isClick && !m_events.empty()) {
        const CursorEvent& last = m_events.back();
        if (std::abs(last.x - observation.x) < 0.5 && std::abs(last.y - observation.y) < 0.5
            && t - last.timestamp < 0.01 && last.cursorType == type && last.isDrag == m_isButtonDown)
            return;
    }
    m_events.push_back(CursorEvent{t, observation.x, observation.y, isClick, type, m_isButtonDown});
}

CursorType CursorRecorder::detectCursorType(const PointerObservation& observation)
{
    if (observation.cursorSerial == 0)
        return CursorType::arrow;
    if (m_lastCursorIdentity == observation.cursorSerial)
        return m_lastDetectedType;
    // Each new cursor is named at once (its name comes with it, looked up once per shape): a still
    // Wayland stream sends nothing after a shape it replaced a moment later, so a cursor passed over
    // would stand for the whole rest.
    m_lastCursorIdentity = observation.cursorSerial;
    m_lastDetectedType = cursorTypeForName(observation.cursorName);
    return m_lastDetectedType;
}

std::vector<CursorEvent> CursorRecorder::eventsInMovieTime() const
{
    const auto shift = m_clock.movieTimeShift();
    if (!shift)
        return m_events;
    std::vector<CursorEvent> result;
    result.reserve(m_events.size());
    std::optional<CursorEvent> before;
    for (CursorEvent event : m_events) {
        event.timestamp += *shift;
        if (event.timestamp < 0) {
            before = event;
            continue;
        }
        if (before && event.timestamp > 0) {
            before->timestamp = 0;
            before->isClick = false;
            result.push_back(*before);
        }
        before.reset();
        result.push_back(event);
    }
    if (before) {
        before->timestamp = 0;
        before->isClick = false;
        result.push_back(*before);
    }
    return result;
}

} // namespace kelvara
