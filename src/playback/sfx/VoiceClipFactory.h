#pragma once

// Sound-effect clips on the player engine's voices, mixed into the preview's audio output. All
// clips made for one sound share one buffer of its samples.

#include "playback/sfx/SoundEventPlayback.h"

#include <memory>

namespace kelvara {

class AudioMixer;
class SoundBuffer;

class VoiceClipFactory : public SoundClipFactory {
public:
    // `mixer` null: the process's mixer.
    explicit VoiceClipFactory(std::shared_ptr<AudioMixer> mixer = nullptr);

    std::shared_ptr<SoundClip> makeClip(const std::shared_ptr<const SfxSound>& sound) override;
    std::optional<SoundOutputPosition> outputPosition() const override;

private:
    std::shared_ptr<AudioMixer> m_mixer;
    // A pool's clips are made one after another for the same sound.
    std::weak_ptr<const SfxSound> m_lastSound;
    std::shared_ptr<const SoundBuffer> m_lastBuffer;
};

} // namespace kelvara
