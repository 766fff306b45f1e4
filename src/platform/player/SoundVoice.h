#pragma once

// Short sounds played from memory: a sound is decoded once into a `SoundBuffer`, and any number of
// voices play it, each from its start and at its own volume, mixed into the same output as the
// players. Starting a voice neither allocates nor reads a file.

#include "core/Result.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelvara {

class AudioMixer;

class SoundBuffer {
public:
    static constexpr double maximumSeconds = 60.0;

    // Decodes a whole sound file to the mixer's format; a file longer than `maximumSeconds` is refused.
    static Result<std::shared_ptr<const SoundBuffer>> load(const QString& path);
    // Interleaved stereo at the mixer's rate.
    static std::shared_ptr<const SoundBuffer> fromSamples(std::vector<float> interleavedStereo);

    const std::vector<float>& samples() const { return m_samples; }
    std::int64_t frameCount() const;

private:
    std::vector<float> m_samples;
};

class SoundVoice {
public:
    // `mixer` null: the process's mixer.
    explicit SoundVoice(std::shared_ptr<const SoundBuffer> sound, std::shared_ptr<AudioMixer> mixer = nullptr);
    ~SoundVoice();
    SoundVoice(const SoundVoice&) = delete;
    SoundVoice& operator=(const SoundVoice&) = delete;

    // Plays from the start; a voice still sounding starts over.
    void play();
    // Plays from the start once the mixer's stream reaches `streamFrame` (at once when it has
    // been rendered already); what sounds until then plays on.
    void playAt(std::int64_t streamFrame);
    // Forgets a start that has not come yet.
    void cancelScheduled();
    void stop();
    bool isPlaying() const;
    // Linear, 0...1.
    void setVolume(float volume);
    float volume() const;

    struct Source;

private:
    std::shared_ptr<AudioMixer> m_mixer;
    std::shared_ptr<Source> m_source;
};

} // namespace kelvara
