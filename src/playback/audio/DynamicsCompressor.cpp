#include "playback/audio/DynamicsCompressor.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

double smoothing(double seconds, double sampleRate)
{
    return seconds > 0 && sampleRate > 0 ? std::exp(-1.0 / (seconds * sampleRate)) : 0.0;
}

} // namespace

DynamicsCompressor::DynamicsCompressor(double sampleRate, int channelCount, CompressorSettings settings)
    : m_settings(settings)
    , m_channels(std::max(channelCount, 1))
    , m_attack(smoothing(settings.attackSeconds, sampleRate))
    , m_release(smoothing(settings.releaseSeconds, sampleRate))
    , m_threshold(std::pow(10.0, settings.thresholdDb / 20))
{
}

double DynamicsCompressor::outputLevelDb(double inputDb, const CompressorSettings& settings)
{
    if (inputDb <= settings.thresholdDb || settings.headroomDb <= 0)
        return std::min(inputDb, settings.thresholdDb + std::max(settings.headroomDb, 0.0));
    const double over = inputDb - settings.thresholdDb;
    return settings.thresholdDb + settings.headroomDb * std::tanh(over / settings.headroomDb);
}

void DynamicsCompressor::process(float* interleaved, std::int64_t frameCount)
{
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        float* samples = interleaved + frame * m_channels;
        double peak = 0;
        for (int c = 0; c < m_channels; ++c)
            peak = std::max(peak, double(std::fabs(samples[c])));
        const double coefficient = peak > m_level ? m_attack : m_release;
        m_level = coefficient * m_level + (1 - coefficient) * peak;
        if (m_level <= m_threshold)
            continue;
        const double levelDb = 20 * std::log10(m_level);
        const float gain = float(std::pow(10.0, (outputLevelDb(levelDb, m_settings) - levelDb) / 20));
        for (int c = 0; c < m_channels; ++c)
            samples[c] *= gain;
    }
}

} // namespace kelvara
