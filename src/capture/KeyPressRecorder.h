#pragma once

// The key tracker's bookkeeping, apart from the X server so it can be driven by hand: which key
// presses count, their times across pauses, and the move to screen-movie time.

#include "capture/TrackerClock.h"
#include "model/KeyPressEvent.h"

#include <cstdint>
#include <vector>

namespace kelvara {

class KeyPressRecorder {
public:
    explicit KeyPressRecorder(std::shared_ptr<CaptureTimeline> timeline) : m_clock(std::move(timeline)) {}

    // Forgets the last recording and measures from `hostTime`.
    void start(double hostTime);
    // A key went down at `hostTime`. Kept: its class and time, unless it came during a pause or
    // was a modifier pressed alone.
    void record(double hostTime, std::uint32_t keysym);
    // Moves the presses to screen-movie time, dropping those before the movie's first frame (they
    // have no picture to sound over); unchanged while the first frame is unknown.
    void moveToMovieTime();

    const std::vector<KeyPressEvent>& events() const { return m_events; }
    const TrackerClock& clock() const { return m_clock; }

private:
    TrackerClock m_clock;
    std::vector<KeyPressEvent> m_events;
};

} // namespace kelvara
