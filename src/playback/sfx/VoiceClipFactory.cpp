#include "playback/sfx/VoiceClipFactory.h"

#include "editor/PlayerPlaybackServices.h"
#include "platform/player/AudioMixer.h"
#include "platform/player/SoundVoice.h"

namespace kelvara {

static_assert(SfxSound::sampleRate == mixerSampleRate && SfxSound::channelCount == mixerChannels,
              "sound effects are decoded in the mixer's format");

VoiceClipFactory::VoiceClipFactory(std::shared_ptr<AudioMixer> mixer) : m_mixer(mixer ? std::move(mixer) : AudioMixer::shared()) {}

std::optional<SoundOutputPosition> VoiceClipFactory::outputPosition() const
{
    return SoundOutputPosition{m_mixer->playHead(), m_mixer->renderedFrames()};
}

std::shared_ptr<SoundClip> VoiceClipFactory::makeClip(const std::shared_ptr<const SfxSound>& sound)
{
    if (!sound)
        return nullptr;
    if (m_lastSound.lock() != sound || !m_lastBuffer) {
        m_lastBuffer = SoundBuffer::fromSamples(sound->samples);
        m_lastSound = sound;
    }
    return std::make_shared<VoiceSoundClip>(m_lastBuffer, m_mixer);
}

} // namespace kelvara
