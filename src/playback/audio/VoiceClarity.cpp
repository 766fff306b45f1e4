#include "playback/audio/AudioEnhancer.h"

#include "playback/audio/Biquad.h"
#include "playback/audio/DynamicsCompressor.h"
#include "playback/audio/VectorState.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

namespace kelvara::AudioEnhancer {

namespace {

constexpr std::int64_t kChunkFrames = 4096;

// The equaliser of one channel: rumble out, presence up.
struct ClarityFilter {
    Biquad highPass;
    Biquad presence;
};

} // namespace

Status applyVoiceClarity(const QString& inputPath, const QString& outputPath, bool enabled,
                         const AudioProgress& progress, const TaskHandle* cancel)
{
    auto input = AudioFileReader::open(inputPath);
    if (!input)
        return input.error();
    AudioFileReader& reader = **input;
    const int rate = reader.sampleRate();
    const int channels = reader.channelCount();
    const std::int64_t length = reader.frameCount();

    std::vector<float> chunk;
    std::vector<ClarityFilter> filters;
    std::optional<DynamicsCompressor> compressor;
    try {
        chunk.resize(size_t(kChunkFrames) * size_t(channels));
        if (enabled) {
            filters.assign(size_t(channels), ClarityFilter{Biquad{BiquadCoefficients::highPass(rate, 100.0)},
                                                           Biquad{BiquadCoefficients::peaking(rate, 3000.0, 1.0, 3.0)}});
            compressor.emplace(double(rate), channels);
        }
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::outOfMemory, QString());
    }

    auto output = AudioFileWriter::create(outputPath, rate, channels, AudioFileOptions{.ownerOnly = true});
    if (!output)
        return output.error();

    std::int64_t done = 0;
    while (done < length) {
        if (cancel && cancel->isCancelled())
            return Error(ErrorKind::cancelled, QStringLiteral("Voice clarity was cancelled."));
        auto got = reader.read(chunk.data(), std::min(kChunkFrames, length - done));
        if (!got)
            return got.error();
        if (*got == 0)
            break;   // the file held less than it said: keep what was rendered
        if (enabled) {
            clearUpperVectorState();
            for (std::int64_t frame = 0; frame < *got; ++frame) {
                float* samples = chunk.data() + frame * channels;
                for (int c = 0; c < channels; ++c) {
                    auto& filter = filters[size_t(c)];
                    samples[c] = float(filter.presence.process(filter.highPass.process(double(samples[c]))));
                }
            }
            compressor->process(chunk.data(), *got);
        }
        if (Status written = (*output)->write(chunk.data(), *got); !written)
            return written;
        done += *got;
        if (progress && length > 0)
            progress(std::clamp(double(done) / double(length), 0.0, 1.0));
    }
    return (*output)->finish();
}

} // namespace kelvara::AudioEnhancer
