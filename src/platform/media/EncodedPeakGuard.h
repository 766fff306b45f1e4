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
class EncodedPeakMeterBackend;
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
    // same order, a few encoder blocks later. `gains`, when given, takes the gain of each frame
    // appended to `out`, so the same lowering can be applied elsewhere by position.
    void process(const float* in, std::int64_t frames, std::vector<float>& out, std::vector<float>* gains = nullptr);
    // The end of the stream: appends every frame still held.
    void finish(std::vector<float>& out, std::vector<float>* gains = nullptr);

private:
    // Implemented by the media module; none when it cannot be loaded.
    using Impl = media::EncodedPeakGuardBackend;
    std::unique_ptr<Impl> d;
    std::int64_t m_channels = 1;
};

// What the movie writer's encoder will make of a stream: the stream is encoded as the writer encodes
// it (AAC at `bitRate`, whole encoder blocks from its first frame) and decoded again, and the true
// peak of the decoded sound is kept for each block of `blockFrames()` input frames. The encoder
// gives the same result for the same stream, so this is the written file's peak, block by block.
class EncodedPeakMeter {
public:
    EncodedPeakMeter(int channels, int sampleRate, std::int64_t bitRate);
    ~EncodedPeakMeter();
    EncodedPeakMeter(const EncodedPeakMeter&) = delete;
    EncodedPeakMeter& operator=(const EncodedPeakMeter&) = delete;

    // Interleaved frames, in order from the stream's first.
    void add(const float* in, std::int64_t frames);
    // The end of the stream: each block's decoded true peak (linear; what rings on past the end
    // counts to the last block). Empty when the sound could not be encoded here.
    std::vector<double> finish();
    int blockFrames() const;

private:
    std::unique_ptr<media::EncodedPeakMeterBackend> d;
};

} // namespace kelvara
