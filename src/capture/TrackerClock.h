#pragma once

// The time base of the pointer and key trackers. While tracking, times count from the tracker's
// start with the recording's pauses removed. When tracking stops and the screen movie's first
// frame is known, they move to the screen movie's time, through the same timeline that times the
// movie, so pointer, clicks and key presses sit exactly on the picture.

#include "platform/capture/CaptureClock.h"

#include <memory>
#include <optional>

namespace kelvara {

class TrackerClock {
public:
    explicit TrackerClock(std::shared_ptr<CaptureTimeline> timeline) : m_timeline(std::move(timeline)) {}

    const std::shared_ptr<CaptureTimeline>& timeline() const { return m_timeline; }

    void start(double hostTime) { m_start = m_timeline->continuousTime(hostTime); }

    // Seconds since the start, pauses removed.
    double timestamp(double hostTime) const { return m_timeline->continuousTime(hostTime) - m_start; }

    // What to add to a timestamp to get movie time; nothing while the first frame is unknown.
    std::optional<double> movieTimeShift() const
    {
        const auto origin = m_timeline->origin();
        if (!origin)
            return std::nullopt;
        return m_start - m_timeline->continuousTime(*origin);
    }

private:
    std::shared_ptr<CaptureTimeline> m_timeline;
    double m_start = 0;
};

} // namespace kelvara
