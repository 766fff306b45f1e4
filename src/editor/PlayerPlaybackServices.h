#pragma once

// The editor's playback services carried out on the player engine: the calls that act on one
// player, the observer token and the pooled short sound. The composition rebuild and the
// alignment of the camera and sound players stay with the playback layer, which derives from this.

#include "editor/PlaybackServices.h"
#include "platform/player/Player.h"
#include "platform/player/SoundVoice.h"

#include <memory>

namespace kelvara {

class AudioMixer;

// A player observation handed to the editor model.
class PlayerObserverToken : public PlaybackObserver {
public:
    explicit PlayerObserverToken(PlayerObservation observation) : m_observation(std::move(observation)) {}
    void remove() override { m_observation.remove(); }

private:
    PlayerObservation m_observation;
};

// One voice of a sound pool.
class VoiceSoundClip : public SoundClip {
public:
    explicit VoiceSoundClip(std::shared_ptr<const SoundBuffer> sound, std::shared_ptr<AudioMixer> mixer = nullptr)
        : m_voice(std::move(sound), std::move(mixer))
    {
    }
    void play(float volume) override
    {
        m_voice.setVolume(volume);
        m_voice.play();
    }
    void playAt(float volume, std::int64_t streamFrame) override
    {
        m_voice.setVolume(volume);
        m_voice.playAt(streamFrame);
    }
    void cancelScheduled() override { m_voice.cancelScheduled(); }
    void stop() override { m_voice.stop(); }
    bool isPlaying() const { return m_voice.isPlaying(); }

private:
    SoundVoice m_voice;
};

class PlayerPlaybackServices : public PlaybackServices {
public:
    // `mixer` null: the process's mixer.
    explicit PlayerPlaybackServices(std::shared_ptr<AudioMixer> mixer = nullptr) : m_mixer(std::move(mixer)) {}

    std::shared_ptr<Player> makeCameraPlayer(const QUrl& url) override;
    void seekPlayerExactly(Player* player, double seconds) override;
    void setPlayerRate(Player* player, double rate) override;
    void pausePlayer(Player* player) override;
    void setPlayerVolume(Player* player, float volume) override;
    std::shared_ptr<PlaybackObserver> observePlayedToEnd(Player* player, std::function<void()> handler) override;

protected:
    PlayerOptions playerOptions() const;

private:
    std::shared_ptr<AudioMixer> m_mixer;
};

} // namespace kelvara
