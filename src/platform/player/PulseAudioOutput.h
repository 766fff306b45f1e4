#pragma once

// Plays the mixer's stream on a PulseAudio server (PipeWire answers the same protocol). The play
// position is the write position less the stream's latency as the server reports it (buffer and
// device, interpolated between timing updates), so it says what is heard, not what was handed
// over. If the server goes away the output keeps time on its own, like the null output.

#include "core/Result.h"
#include "platform/player/AudioMixer.h"

#include <memory>

namespace kelvara {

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
