#pragma once

// The live input level of the recording bar's microphone meter: while no recording runs it
// records the chosen microphone on a queue of its own, measures each buffer's loudness and
// publishes one smoothed `level` from 0 to 1. It records nothing to disk.

#include "core/Property.h"
#include "platform/capture/AudioDevices.h"
#include "platform/capture/AudioRecordStream.h"
#include "platform/capture/SerialQueue.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

// The sample formats a buffer can arrive in; only 32-bit float and 16-bit integer are measured.
enum class LevelSampleFormat { float32, float64, int16, int24, int32 };

// Root mean square of every sample in the buffer (channels are not told apart); nothing for an
// empty buffer or a format that is not measured.
std::optional<float> computeRMS(const void* data, std::size_t bytes, LevelSampleFormat format);
// 0 at -60 dB and below, 1 at full scale, above 1 beyond it.
float levelFromRMS(float rms);
// One step of the meter: rises by half the distance to the new value, falls by 15 %.
double smoothedLevel(double current, double measured);

// Main thread only.
class MicLevelMonitor {
public:
    // What one `start` opened; stopping it closes the microphone.
    struct Session {
        std::unique_ptr<AudioRecordStream> stream;  // the meter's queue only
    };

    static MicLevelMonitor& shared();

    MicLevelMonitor();
    // Stops its session and waits for that.
    ~MicLevelMonitor();
    MicLevelMonitor(const MicLevelMonitor&) = delete;
    MicLevelMonitor& operator=(const MicLevelMonitor&) = delete;

    Property<double> level{0.0};

    // Meters `device`, replacing what ran; with no device it only stops. Returns at once.
    void start(const std::optional<AudioInputDevice>& device);
    // Forgets the session and sets `level` to 0 without stopping it; stop it with `stopSession`.
    std::shared_ptr<Session> detachSession();
    // Stops a detached session on the meter's queue.
    void stopSession(std::shared_ptr<Session> session);
    // Detaches and runs `done` on the main thread (unless `context` is gone) once the session has
    // stopped; at once when there was none.
    void stopAndWait(QObject* context, std::function<void()> done);

    // A session was started and has not failed to open or been detached.
    bool isMetering() const { return m_session != nullptr; }
    const QString& queueLabel() const { return m_queue.label(); }

private:
    void updateLevel(double measured);

    SerialQueue m_queue{QStringLiteral("com.kelvara.micLevelMonitor")};
    std::shared_ptr<Session> m_session;
    std::shared_ptr<MicLevelMonitor*> m_alive;  // weakly held by level hand-offs
};

} // namespace kelvara
