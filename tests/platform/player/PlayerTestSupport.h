#pragma once

// Outputs and measurements for player tests: a mixer whose clock moves only when the test says so
// (every player's sound is waited for, so what is rendered does not depend on the machine's load),
// and the level of one frequency in a signal.

#include "platform/player/AudioMixer.h"
#include "platform/player/Player.h"

#include <QString>

#include <memory>
#include <vector>

namespace kelvara::test {

class ManualAudioOutput : public AudioOutput {
public:
    void start(AudioMixer& mixer) override { m_mixer = &mixer; }
    void stop() override { m_mixer = nullptr; }
    bool isRealTime() const override { return false; }
    QString name() const override { return QStringLiteral("manual"); }

    // Plays `seconds` of the stream in 10 ms blocks and returns what was rendered (interleaved stereo).
    std::vector<float> advance(double seconds);
    // Frames rendered ahead of the one reported heard, as a sound server's buffer holds them.
    int latency = 0;

private:
    AudioMixer* m_mixer = nullptr;
};

struct ManualMixer {
    ManualAudioOutput* output = nullptr;
    std::shared_ptr<AudioMixer> mixer;
};
ManualMixer makeManualMixer();

// The first channel of interleaved stereo.
std::vector<float> leftChannel(const std::vector<float>& stereo);

// Amplitude of a sine at `frequency` in `mono` (a Goertzel filter over whole periods).
double toneAmplitude(const std::vector<float>& mono, double frequency, int sampleRate);

// Waits (spinning the event loop) for the player to become ready; false when it failed or timed out.
bool waitUntilReady(Player& player);

// Seeks and waits for the seek to land.
bool seekAndWait(Player& player, double time, double before = 0, double after = 0);

} // namespace kelvara::test
