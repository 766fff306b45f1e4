#pragma once

// Keeps the true peaks of audio under a ceiling after lossy encoding. An AAC encoder's quantisation
// noise lifts sharp transients (clicks, claps, plosives) above the peaks it was given, by more than
// a decibel, so a limiter ahead of the encoder cannot promise the decoded file's peaks. The guard
// encodes and decodes the stream on the side with the same encoder and settings, finds the encoder
// blocks whose decoded true peak rises above the ceiling, and lowers the gain around them by that
// much and a little more, before the stream goes on to the real encoder.

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvara {

namespace media {
class EncodedPeakGuardBackend;
}

class EncodedPeakGuard {
public:
    // AAC at `bitRate` bits a second, as the real encoder will be set up. Without an AAC encoder
    // the audio passes unchanged.
    EncodedPeakGuard(int channels, int sampleRate, std::int64_t bitRate, double ceilingDb);
    ~EncodedPeakGuard();
    EncodedPeakGuard(const EncodedPeakGuard&) = delete;
    EncodedPeakGuard& operator=(const EncodedPeakGuard&) = delete;

    // Takes interleaved frames in and appends to `out` those it is done with: the same frames in the
    // same order, a few encoder blocks later.
    void process(const float* in, std::int64_t frames, std::vector<float>& out);
    // The end of the stream: appends every frame still held.
    void finish(std::vector<float>& out);

private:
    // Implemented by the media module; none when it cannot be loaded.
    using Impl = media::EncodedPeakGuardBackend;
    std::unique_ptr<Impl> d;
    std::int64_t m_channels = 1;
};

} // namespace kelvara
