#include "capture/KeyPressRecorder.h"

namespace kelvara {

namespace {

// Shift, Control, Caps Lock, Alt, Meta, Super, Hyper and the ISO level and group keys: pressed
// alone they are no key press, only a change of what the next key means.
bool isModifierKey(std::uint32_t keysym)
{
    return (keysym >= 0xffe1 && keysym <= 0xffee) || (keysym >= 0xfe01 && keysym <= 0xfe0f) || keysym == 0xff7e;
}

} // namespace

void KeyPressRecorder::start(double hostTime)
{
    m_events.clear();
    m_clock.start(hostTime);
}

void KeyPressRecorder::record(double hostTime, std::uint32_t keysym)
{
    if (isModifierKey(keysym) || m_clock.timeline()->isPausedAt(hostTime))
        return;
    m_events.push_back(KeyPressEvent{m_clock.timestamp(hostTime), KeyPressClass::fromKeyCode(keysym)});
}

void KeyPressRecorder::moveToMovieTime()
{
    const auto shift = m_clock.movieTimeShift();
    if (!shift)
        return;
    std::vector<KeyPressEvent> moved;
    for (KeyPressEvent event : m_events) {
        event.timestamp += *shift;
        if (event.timestamp >= 0)
            moved.push_back(event);
    }
    m_events = std::move(moved);
}

} // namespace kelvara
