#pragma once

// Turns one microphone into a stream of sample buffers for the screen-recording writer: 32-bit
// float, interleaved, at the device's own rate and channel count, each stamped with the capture
// time of its first frame on the host clock. Opening and closing run on a control queue of their
// own; buffers arrive on the sound server connection's thread.

#include "platform/capture/AudioDevices.h"
#include "platform/capture/AudioRecordStream.h"
#include "platform/capture/SerialQueue.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

struct MicrophoneCaptureError {
    enum class Case { cannotOpenDevice, cannotTapDevice, didNotStart, noDevice };

    Case kind = Case::noDevice;
    QString deviceName;  // the device's name as people see it; empty for noDevice

    QString description() const;
    // As a general error value: the description with a matching kind.
    Error toError() const;
    bool operator==(const MicrophoneCaptureError&) const = default;
};

class MicrophoneCapture {
public:
    using SampleHandler = std::function<void(const AudioBuffer&)>;
    using Completion = std::function<void(std::optional<MicrophoneCaptureError>)>;

    MicrophoneCapture();
    // Stops what still runs.
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // Main thread. On the control queue, stops any running capture and opens `device`; `done`
    // runs on the main thread (unless `context` is gone) once buffers are on their way to
    // `onSample`, or with the reason they are not.
    void start(const AudioInputDevice& device, SampleHandler onSample, QObject* context, Completion done);
    // Returns once the capture is closed; no buffer is delivered afterwards. Any thread but the
    // control queue; safe when nothing runs.
    void stop();

    bool isRunning() const;
    const QString& controlQueueLabel() const { return m_control.label(); }

private:
    void stopOnQueue();

    SerialQueue m_control{QStringLiteral("co.kelvara.capture.microphone.control")};
    std::unique_ptr<AudioRecordStream> m_stream;  // control queue only
    mutable std::mutex m_stateLock;                // guards m_onSample and m_running
    SampleHandler m_onSample;
    bool m_running = false;
};

} // namespace kelvara
