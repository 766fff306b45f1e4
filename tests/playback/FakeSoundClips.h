#pragma once

// Clips that record what they are asked to do instead of making sound.

#include "playback/sfx/SoundEventPlayback.h"

#include <memory>
#include <vector>

namespace kelvara::test {

struct ClipLog {
    struct Play {
        int clip;            // which clip, in the order they were made
        const SfxSound* sound;
        float volume;
    };
    std::vector<Play> plays;
    int made = 0;
    int stops = 0;
};

class RecordingClip : public SoundClip {
public:
    RecordingClip(std::shared_ptr<ClipLog> log, int number, std::shared_ptr<const SfxSound> sound)
        : m_log(std::move(log)), m_number(number), m_sound(std::move(sound))
    {
    }
    void play(float volume) override { m_log->plays.push_back({m_number, m_sound.get(), volume}); }
    void stop() override { ++m_log->stops; }

private:
    std::shared_ptr<ClipLog> m_log;
    int m_number;
    std::shared_ptr<const SfxSound> m_sound;
};

class RecordingClipFactory : public SoundClipFactory {
public:
    std::shared_ptr<ClipLog> log = std::make_shared<ClipLog>();
    // Makes no clips while false, as an audio output without voices would.
    bool available = true;

    std::shared_ptr<SoundClip> makeClip(const std::shared_ptr<const SfxSound>& sound) override
    {
        if (!available)
            return nullptr;
        return std::make_shared<RecordingClip>(log, log->made++, sound);
    }
};

} // namespace kelvara::test
