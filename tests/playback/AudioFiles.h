#pragma once

// Small audio-file helpers for the playback tests: files are written into the private temporary
// folder of the test's home and read back whole.

#include <QString>

#include <cstdint>
#include <vector>

namespace kelvara::test {

struct AudioData {
    int sampleRate = 0;
    int channelCount = 0;
    std::vector<float> samples;   // interleaved

    std::int64_t frameCount() const { return channelCount > 0 ? std::int64_t(samples.size()) / channelCount : 0; }
    std::vector<float> channel(int which) const;
};

// A float file (".caf" or ".wav") at `path`; fails the test when it cannot be written.
void writeAudioFile(const QString& path, const AudioData& data);
// A new path "<private temporary folder>/<name>".
QString privatePath(const QString& name);
// The whole file; an empty result and a test failure when it cannot be read.
AudioData readAudioFile(const QString& path);

// Peak and RMS level of samples, in dBFS.
double peakDb(const std::vector<float>& samples);
double rmsDb(const std::vector<float>& samples);
// A sine of `seconds` at `amplitude` (peak) in every channel.
AudioData sine(double frequency, double amplitude, double seconds, int channelCount = 2, int sampleRate = 48000);
// The names in the private temporary folder that start with `prefix`.
QStringList privateFilesStartingWith(const QString& prefix);

} // namespace kelvara::test
