#pragma once

// Records the pointer while a screen recording runs: its position 120 times a second, left and
// right button presses and releases, and the cursor shape, as `CursorEvent`s. The X work runs on
// the pointer monitor's thread; the tracker itself belongs to the main thread.

#include "capture/CursorRecorder.h"
#include "core/Property.h"
#include "model/CursorEvent.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/PointerMonitor.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

class CursorTracker {
public:
    // `timeline` is the recording's, which its owner resets for each recording; without one the
    // tracker keeps a private timeline and resets it at each start.
    explicit CursorTracker(std::shared_ptr<CaptureTimeline> timeline = nullptr);
    ~CursorTracker();
    CursorTracker(const CursorTracker&) = delete;
    CursorTracker& operator=(const CursorTracker&) = delete;

    // The samples of the last recording, set when tracking stops: in screen-movie time once the
    // movie's first frame is known, else in seconds since the start.
    AlwaysNotifyingProperty<std::vector<CursorEvent>> events;
    Property<bool> isTracking{false};
    Property<std::optional<double>> pauseStartTime;

    // Without a display nothing is recorded and nothing is reported.
    void startTracking();
    void pauseTracking();
    void resumeTracking();
    void stopTracking();

    // The samples so far, in seconds since the start; safe while tracking.
    std::vector<CursorEvent> eventsSoFar() const;
    // The host time of the last thing the monitor reported, recorded or not.
    double lastObservationTime() const;
    // Whether the X pointer is being watched (and which parts of it).
    bool isMonitoring() const { return m_monitor != nullptr; }
    bool seesButtons() const { return m_monitor && m_monitor->reportsButtons(); }
    bool seesCursorShapes() const { return m_monitor && m_monitor->reportsCursors(); }

    const std::shared_ptr<CaptureTimeline>& timeline() const { return m_timeline; }

private:
    bool m_ownsTimeline;
    std::shared_ptr<CaptureTimeline> m_timeline;
    mutable std::mutex m_mutex;  // guards m_recorder, which the monitor's thread feeds
    CursorRecorder m_recorder;
    double m_lastObservation = 0;
    std::unique_ptr<PointerMonitor> m_monitor;
};

} // namespace kelvara
