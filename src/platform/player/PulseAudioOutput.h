#pragma once

// Plays the mixer's stream on a PulseAudio server (PipeWire answers the same protocol). The play
// position is what the server has taken of the stream less what its device still holds, as of
// the moment the server said so, so it says what is heard, not what was handed over. If the
// server goes away the output keeps time on its own, like the null output.

#include "core/Result.h"
#include "platform/player/AudioMixer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kelvara {

// What the sound server said of a stream: where it reads and where the next write lands (in
// frames of its own count), how long its device takes to play what it holds, and whether it is
// passing the stream on (not before the device has started on it, nor once it has run dry).
struct ServerTiming {
    std::int64_t readFrames = 0;
    std::int64_t writeFrames = 0;
    double deviceSeconds = 0;
    bool playing = false;
};

// Where the stream is heard when `timing` was current, in frames of the mixer, which has rendered
// `written` frames; while the server does not pass the stream on, the sound stops at what it took.
struct HeardPosition {
    double frame = 0;
    std::optional<double> limit;
};
HeardPosition heardPosition(const ServerTiming& timing, std::int64_t written);

class PulseAudioOutput : public AudioOutput {
public:
    // Connects to `server` (empty: the default one, $PULSE_SERVER included); fails within a few
    // seconds when none answers.
    static Result<std::unique_ptr<PulseAudioOutput>> connect(const QString& server = {});
    ~PulseAudioOutput() override;

    void start(AudioMixer& mixer) override;
    void stop() override;
    bool isRealTime() const override { return true; }
    QString name() const override { return QStringLiteral("pulseaudio"); }

    struct Impl;

private:
    explicit PulseAudioOutput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
