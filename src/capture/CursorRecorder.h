#pragma once

// The pointer tracker's bookkeeping, apart from the X server so it can be driven by hand: turns
// what the pointer monitor observes into `CursorEvent`s (button state, cursor shape, the
// near-duplicate filter, pauses).

#include "capture/TrackerClock.h"
#include "model/CursorEvent.h"
#include "platform/capture/PointerMonitor.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara {

class CursorRecorder {
public:
    explicit CursorRecorder(std::shared_ptr<CaptureTimeline> timeline) : m_clock(std::move(timeline)) {}

    // Forgets the last recording and measures from `hostTime`.
    void start(double hostTime);
    void observe(const PointerObservation& observation);

    const std::vector<CursorEvent>& events() const { return m_events; }
    bool isButtonDown() const { return m_isButtonDown; }
    const TrackerClock& clock() const { return m_clock; }

    // The recorded events in screen-movie time: shifted by the clock, without what happened
    // before the movie's first frame except the pointer's place then, which becomes a sample at
    // time 0. Unchanged while the first frame is unknown.
    std::vector<CursorEvent> eventsInMovieTime() const;

private:
    void recordSample(const PointerObservation& observation, bool isClick);
    CursorType detectCursorType(const PointerObservation& observation);

    TrackerClock m_clock;
    std::vector<CursorEvent> m_events;
    bool m_isButtonDown = false;
    std::optional<std::uint32_t> m_lastCursorIdentity;
    CursorType m_lastDetectedType = CursorType::arrow;
};

} // namespace kelvara
