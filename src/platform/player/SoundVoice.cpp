#include "platform/player/SoundVoice.h"

#include "platform/media/AudioReader.h"
#include "platform/player/AudioMixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kelvara {

namespace {

float clampedVolume(float volume)
{
    return std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
}

} // namespace

Result<std::shared_ptr<const SoundBuffer>> SoundBuffer::load(const QString& path)
{
    AudioReaderOptions options;
    options.sampleRate = mixerSampleRate;
    options.channelCount = mixerChannels;
    auto reader = AudioReader::open(path, options);
    if (!reader)
        return reader.error();
    const auto limit = std::int64_t(maximumSeconds * mixerSampleRate);
    std::vector<float> samples;
    AudioBuffer buffer;
    while ((*reader)->nextBuffer(buffer)) {
        if ((*reader)->framesRead() > limit)
            return Error(ErrorKind::tooLarge, QStringLiteral("The sound is longer than %1 seconds.").arg(maximumSeconds));
        samples.insert(samples.end(), buffer.samples.begin(), buffer.samples.end());
    }
    if ((*reader)->status() != ReaderStatus::completed)
        return Error(ErrorKind::unreadable, (*reader)->errorMessage());
    return fromSamples(std::move(samples));
}

std::shared_ptr<const SoundBuffer> SoundBuffer::fromSamples(std::vector<float> interleavedStereo)
{
    auto buffer = std::make_shared<SoundBuffer>();
    interleavedStereo.resize(interleavedStereo.size() / mixerChannels * mixerChannels);
    buffer->m_samples = std::move(interleavedStereo);
    return buffer;
}

std::int64_t SoundBuffer::frameCount() const
{
    return std::int64_t(m_samples.size() / mixerChannels);
}

struct SoundVoice::Source : AudioSource {
    std::shared_ptr<const SoundBuffer> sound;
    // The next frame to play; -1 while silent. A start from the main thread and the output's
    // progress meet in one atomic, so a restart is never lost.
    std::atomic<std::int64_t> position{-1};
    // The stream frame of a start to come; -1: none.
    std::atomic<std::int64_t> startAt{-1};
    std::atomic<float> volume{1.0f};

    void render(float* out, int frames, const RenderContext& context) override
    {
        int done = 0;
        std::int64_t at = startAt.load();
        if (at >= 0 && at < context.position + frames) {
            const int before = static_cast<int>(std::clamp<std::int64_t>(at - context.position, 0, frames));
            mix(out, before);
            if (startAt.compare_exchange_strong(at, -1) && sound->frameCount() > 0)
                position.store(0);
            done = before;
        }
        mix(out + std::ptrdiff_t(done) * mixerChannels, frames - done);
    }

    void mix(float* out, int frames)
    {
        std::int64_t from = position.load();
        if (from < 0 || frames <= 0)
            return;
        const std::int64_t total = sound->frameCount();
        const std::int64_t count = std::min<std::int64_t>(frames, total - from);
        const float gain = volume.load();
        const float* in = sound->samples().data() + from * mixerChannels;
        for (std::int64_t i = 0; i < count * mixerChannels; ++i)
            out[i] += in[i] * gain;
        const std::int64_t next = from + count >= total ? -1 : from + count;
        position.compare_exchange_strong(from, next);
    }
};

SoundVoice::SoundVoice(std::shared_ptr<const SoundBuffer> sound, std::shared_ptr<AudioMixer> mixer)
    : m_mixer(mixer ? std::move(mixer) : AudioMixer::shared()), m_source(std::make_shared<Source>())
{
    m_source->sound = sound ? std::move(sound) : SoundBuffer::fromSamples({});
    m_mixer->addSource(m_source);
}

SoundVoice::~SoundVoice()
{
    m_mixer->removeSource(m_source.get());
}

void SoundVoice::play()
{
    if (m_source->sound->frameCount() > 0)
        m_source->position.store(0);
}

void SoundVoice::playAt(std::int64_t streamFrame)
{
    m_source->startAt.store(std::max<std::int64_t>(streamFrame, 0));
}

void SoundVoice::cancelScheduled()
{
    m_source->startAt.store(-1);
}

void SoundVoice::stop()
{
    m_source->startAt.store(-1);
    m_source->position.store(-1);
}

bool SoundVoice::isPlaying() const
{
    return m_source->position.load() >= 0 || m_source->startAt.load() >= 0;
}

void SoundVoice::setVolume(float volume)
{
    m_source->volume.store(clampedVolume(volume));
}

float SoundVoice::volume() const
{
    return m_source->volume.load();
}

} // namespace kelvara
