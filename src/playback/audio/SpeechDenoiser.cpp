#include "playback/audio/SpeechDenoiser.h"

#include "playback/audio/VectorState.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/system/TemporaryFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace kelvara::RNNoiseDenoiser {

namespace {

constexpr int kSampleRate = 48000;
constexpr int kMaximumChannels = 8;
constexpr std::int64_t kBlockFrames = 4096;
constexpr float kScale = 32768.0f;

// The state of one run: an engine, its queue of samples not yet making a whole frame, and the
// speech gain, per channel.
struct Channel {
    std::unique_ptr<SpeechDenoiserEngine> engine;
    std::vector<float> pending;
    float gain = 1.0f;
};

class Run {
public:
    // `outputChannels` is a multiple of the working channels: each working channel fills that
    // many output channels (all of them when one channel stands for identical ones).
    Run(std::vector<Channel>& channels, int frameSize, int outputChannels)
        : m_channels(channels), m_n(size_t(frameSize)), m_outputChannels(size_t(outputChannels))
    {
        m_in.resize(m_n);
        m_out.resize(m_n);
    }

    // Denoises the first `frames` frames of every channel's queue into `output` (interleaved);
    // frames past `frames` inside the last engine frame are processed but not written.
    void process(size_t frames, std::vector<float>& output)
    {
        clearUpperVectorState();
        const size_t c = m_outputChannels;
        const size_t copies = c / m_channels.size();
        output.assign(frames * c, 0.0f);
        for (size_t ch = 0; ch < m_channels.size(); ++ch) {
            Channel& channel = m_channels[ch];
            for (size_t written = 0; written < frames; written += m_n) {
                std::copy_n(channel.pending.begin() + std::ptrdiff_t(written), m_n, m_in.begin());
                const float probability = channel.engine->processFrame(m_out.data(), m_in.data());
                channel.gain = nextSpeechGain(channel.gain, targetSpeechGain(probability));
                const size_t count = std::min(m_n, frames - written);
                for (size_t i = 0; i < count; ++i) {
                    const float value = channel.gain * (m_out[i] * (1.0f / kScale));
                    for (size_t copy = 0; copy < copies; ++copy)
                        output[(written + i) * c + ch * copies + copy] = value;
                }
            }
        }
    }

private:
    std::vector<Channel>& m_channels;
    size_t m_n;
    size_t m_outputChannels;
    std::vector<float> m_in;
    std::vector<float> m_out;
};

// A microphone recorded in mono reaches us with the same samples on every channel. Then one engine
// does the work of all: engines are deterministic, so the result is the same. Leaves the file at
// its start.
bool channelsAreIdentical(AudioFileReader& input, std::vector<float>& buffer, std::int64_t blockFrames)
{
    const int channels = input.channelCount();
    bool identical = channels > 1;
    while (identical) {
        auto got = input.read(buffer.data(), blockFrames);
        if (!got || *got == 0)
            break;
        for (std::int64_t frame = 0; frame < *got && identical; ++frame) {
            const float* samples = buffer.data() + frame * channels;
            for (int c = 1; c < channels; ++c)
                identical = identical && std::memcmp(&samples[c], &samples[0], sizeof(float)) == 0;
        }
    }
    return input.seek(0) && identical;
}

} // namespace

float targetSpeechGain(float probability)
{
    if (!(probability > 0.35f))
        return 0.1f;
    if (probability >= 0.8f)
        return 1.0f;
    const float t = (probability - 0.35f) / (0.8f - 0.35f);
    const float s = t * t * (3.0f - 2.0f * t);
    return 0.1f + 0.9f * s;
}

float nextSpeechGain(float current, float target)
{
    if (target >= current)
        return current + (target - current) * 0.45f;
    return current + (target - current) * 0.08f;
}

std::optional<QString> denoise(const QString& inputPath, const QString& outputPath, const AudioProgress& progress,
                               const TaskHandle* cancel, const SpeechDenoiserEngineFactory& makeEngine)
{
    auto opened = AudioFileReader::open(inputPath);
    if (!opened)
        return std::nullopt;
    AudioFileReader& input = **opened;
    const int channelCount = input.channelCount();
    if (input.sampleRate() != kSampleRate || channelCount < 1 || channelCount > kMaximumChannels)
        return std::nullopt;

    std::vector<float> block;
    try {
        block.resize(size_t(kBlockFrames) * size_t(channelCount));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const int working = channelsAreIdentical(input, block, kBlockFrames) ? 1 : channelCount;

    auto writer = AudioFileWriter::create(outputPath, kSampleRate, channelCount, AudioFileOptions{.ownerOnly = true});
    if (!writer)
        return std::nullopt;
    std::vector<Channel> channels(static_cast<size_t>(working));
    for (auto& channel : channels) {
        channel.engine = makeEngine ? makeEngine() : nullptr;
        if (!channel.engine)
            return std::nullopt;
    }
    const int frameSize = channels.front().engine->frameSize();
    if (frameSize < 1)
        return std::nullopt;
    const size_t n = size_t(frameSize);

    std::vector<float> output;
    try {
        for (auto& channel : channels)
            channel.pending.reserve(size_t(kBlockFrames) + n);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    Run run(channels, frameSize, channelCount);

    const std::int64_t length = input.frameCount();
    std::int64_t position = 0;
    if (progress)
        progress(0.0);
    // The engine's output trails its input: its first `latency` samples come before the file's
    // first frame and are dropped, and as many samples of silence after the input flush its tail.
    const size_t latency = size_t(std::max(channels.front().engine->latency(), 0));
    size_t toSkip = latency;
    std::int64_t toWrite = 0;   // frames read whose output is not yet written
    auto writeOutput = [&](size_t frames) {
        const size_t skipped = std::min(toSkip, frames);
        toSkip -= skipped;
        const std::int64_t count = std::min(std::int64_t(frames - skipped), toWrite);
        toWrite -= count;
        return count == 0 || (*writer)->write(output.data() + skipped * size_t(channelCount), count);
    };

    while (position < length) {
        if (cancel && cancel->isCancelled())
            return std::nullopt;
        auto got = input.read(block.data(), std::min(kBlockFrames, length - position));
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        position += *got;
        toWrite += *got;
        for (size_t ch = 0; ch < channels.size(); ++ch) {
            auto& pending = channels[ch].pending;
            for (std::int64_t i = 0; i < *got; ++i)
                pending.push_back(block[size_t(i) * size_t(channelCount) + ch] * kScale);
        }
        size_t whole = SIZE_MAX;
        for (const auto& channel : channels)
            whole = std::min(whole, channel.pending.size() / n);
        if (whole >= 1) {
            const size_t frames = whole * n;
            run.process(frames, output);
            for (auto& channel : channels)
                channel.pending.erase(channel.pending.begin(), channel.pending.begin() + std::ptrdiff_t(frames));
            if (!writeOutput(frames))
                return std::nullopt;
        }
        if (length >= 1 && progress)
            progress(std::clamp(double(position) / double(length), 0.0, 1.0));
    }

    // The rest, with the silence that flushes the engine, padded to whole frames; the padding
    // never reaches the file.
    size_t last = 0;
    for (const auto& channel : channels)
        last = std::max(last, channel.pending.size());
    const size_t tail = last + latency;
    if (tail > 0) {
        const size_t padded = (tail + n - 1) / n * n;
        try {
            for (auto& channel : channels)
                channel.pending.resize(padded, 0.0f);
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        run.process(tail, output);
        if (!writeOutput(tail))
            return std::nullopt;
    }
    if (!(*writer)->finish())
        return std::nullopt;
    if (!AudioEnhancer::hasMinimumFileSize(outputPath)) {
        removeWithoutFollowing(outputPath);
        return std::nullopt;
    }
    if (progress)
        progress(1.0);
    return outputPath;
}

} // namespace kelvara::RNNoiseDenoiser
