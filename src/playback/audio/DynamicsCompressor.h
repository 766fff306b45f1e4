#pragma once

// A feed-forward compressor with one gain for all channels. The level is the channels' peak,
// followed with the attack time while it rises and the release time while it falls. Below the
// threshold the gain is 1; above it the output level bends smoothly from the threshold towards a
// ceiling `headroom` dB higher (slope 1 at the threshold, about 3:1 at 6 dB over, a limiter from 10 dB over).

#include <cstdint>

namespace kelvara {

struct CompressorSettings {
    double thresholdDb = -18;
    double headroomDb = 5;
    double attackSeconds = 0.005;
    double releaseSeconds = 0.1;
};

class DynamicsCompressor {
public:
    DynamicsCompressor(double sampleRate, int channelCount, CompressorSettings settings = {});

    void process(float* interleaved, std::int64_t frameCount);

    // The static curve: output level (dBFS) for a steady input level (dBFS).
    static double outputLevelDb(double inputDb, const CompressorSettings& settings);

private:
    CompressorSettings m_settings;
    int m_channels;
    double m_attack;
    double m_release;
    double m_threshold;   // linear
    double m_level = 0;   // followed peak, linear
};

} // namespace kelvara
