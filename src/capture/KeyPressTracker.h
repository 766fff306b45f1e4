#pragma once

// Records, while a screen recording runs, when a key went down anywhere on the display and its
// sound class, nothing more: which key it was is gone once it is classified. The X work runs on
// the key monitor's thread; the tracker belongs to the main thread.
//
// X11 asks no permission to watch keys, so access counts as granted and the permission prompt
// never shows. What remains of the permission is whether the display offers key recording.

#include "capture/KeyPressRecorder.h"
#include "model/KeyPressEvent.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/KeyMonitor.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

class KeyPressTracker {
public:
    // `timeline` as for CursorTracker: the recording's, or a private one reset at each start.
    explicit KeyPressTracker(std::shared_ptr<CaptureTimeline> timeline = nullptr);
    ~KeyPressTracker();
    KeyPressTracker(const KeyPressTracker&) = delete;
    KeyPressTracker& operator=(const KeyPressTracker&) = delete;

    // Always granted on X11; asks nothing.
    static bool requestInputMonitoringAccess() { return true; }
    // There is no settings page to open on X11.
    static void openInputMonitoringSettings() {}
    // Access is granted, so the prompt never shows and its flag is never set.
    static void showOnboardingIfNeeded() {}

    // Clears the presses and listens; without a display (or its key recording) it stays idle
    // with `permissionGranted` false, and the recording goes on without key presses.
    void startTracking();
    void pauseTracking();
    void resumeTracking();
    // Stops listening; the presses stay, in screen-movie time once the movie's first frame is known.
    void stopTracking();

    // The presses so far (while tracking: in seconds since the start). Safe from any thread.
    std::vector<KeyPressEvent> events() const;
    bool permissionGranted() const { return m_permissionGranted; }
    bool isListening() const { return m_monitor != nullptr; }
    std::optional<double> pauseStartTime() const { return m_pauseStartTime; }

    const std::shared_ptr<CaptureTimeline>& timeline() const { return m_timeline; }

private:
    bool m_ownsTimeline;
    std::shared_ptr<CaptureTimeline> m_timeline;
    mutable std::mutex m_mutex;  // guards m_recorder, which the monitor's thread feeds
    KeyPressRecorder m_recorder;
    bool m_permissionGranted = false;
    std::optional<double> m_pauseStartTime;
    std::unique_ptr<KeyMonitor> m_monitor;
};

} // namespace kelvara
