#pragma once

// The sound server's capture sources: microphones and the monitors of outputs (system audio),
// with the defaults, read once or followed while they come and go.

#include "core/Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

struct AudioInputDevice {
    QString id;    // the source's name on the sound server; stable across runs
    QString name;  // its description, as shown to people
    bool isMonitor = false;  // the sound an output plays, not a microphone
    int sampleRate = 0;
    int channelCount = 0;

    bool operator==(const AudioInputDevice&) const = default;
};

struct AudioDeviceSnapshot {
    std::vector<AudioInputDevice> inputs;  // in the server's order
    QString defaultInputID;                // the default source; may be a monitor
    QString defaultOutputMonitorID;        // the default output's monitor: system audio

    std::vector<AudioInputDevice> microphones() const;
    // The default source when it is a microphone, else the first microphone.
    std::optional<AudioInputDevice> defaultMicrophone() const;
    std::optional<AudioInputDevice> find(const QString& id) const;

    bool operator==(const AudioDeviceSnapshot&) const = default;
};

// Connects, reads the sources and disconnects. Blocks for the round trips: not on the main thread.
Result<AudioDeviceSnapshot> readAudioDevices();

// Follows the sources while it lives.
class AudioDeviceWatcher {
public:
    using Handler = std::function<void(const AudioDeviceSnapshot&)>;
    // Reads the sources before it returns (blocking); `changed` runs on the watcher's thread each
    // time a later reading differs.
    static Result<std::unique_ptr<AudioDeviceWatcher>> start(Handler changed);
    ~AudioDeviceWatcher();
    AudioDeviceWatcher(const AudioDeviceWatcher&) = delete;
    AudioDeviceWatcher& operator=(const AudioDeviceWatcher&) = delete;

    AudioDeviceSnapshot snapshot() const;

private:
    struct Impl;
    explicit AudioDeviceWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
