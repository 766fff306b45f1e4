#pragma once

// What the editor model asks of preview playback and export without depending on them: players,
// observer tokens, the display link, task handles, and the rebuild / synchronisation work that the
// playback layer carries out for the model. The playback layer implements these; tests record them.

#include "model/KeyPressEvent.h"

#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class EditorState;
class PlaybackObserver;

// The preview players (the main one, the cameras', the audio clips') are the player layer's
// `Player`; the model holds them and passes them back to the services, never touching them itself.
class Player;

// A player observation (periodic time, item status, end of item); `remove` detaches it for good.
class PlaybackObserver {
public:
    virtual ~PlaybackObserver() = default;
    virtual void remove() = 0;
};

// The preview's frame clock.
class PreviewDisplayLink {
public:
    virtual ~PreviewDisplayLink() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Handle of a started asynchronous task. Cancelling is idempotent and thread-safe; the task checks
// it before it hands anything back.
class TaskHandle {
public:
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
};

// The playable composition built for the preview; defined by the playback layer.
class PreviewComposition;
// The export in progress; defined by the export layer.
class VideoProcessor;

// The preview player of one audio timeline item.
struct AudioClipPreviewPlayer {
    QUrl url;
    std::shared_ptr<Player> player;
};

// One short sound that a pool can play.
class SoundClip {
public:
    virtual ~SoundClip() = default;
    // Plays from the start at a linear volume (0...1); a clip still sounding starts over.
    virtual void play(float volume) = 0;
    // The same from frame `streamFrame` of the preview's sound output on; at once when the output
    // has gone past it.
    virtual void playAt(float volume, std::int64_t streamFrame)
    {
        (void)streamFrame;
        play(volume);
    }
    // Forgets a start that has not come yet; what sounds already plays on.
    virtual void cancelScheduled() {}
    virtual void stop() = 0;
};

// Plays short sound events from pools of players, one pool per key-press class, round robin.
struct SoundEventPlayer {
    std::map<KeyPressClass::Value, std::vector<std::shared_ptr<SoundClip>>> poolsByClass;
    std::map<KeyPressClass::Value, int> nextIndexByClass;
    std::optional<QString> loadedKey;
    float volume = 0.6f;
    double lastSourceTime = -std::numeric_limits<double>::infinity();
    KeyPressClass defaultClass = KeyPressClass::normal;
    static constexpr int poolSize = 4;

    void stopAll()
    {
        for (auto& [keyClass, pool] : poolsByClass)
            for (auto& clip : pool)
                if (clip)
                    clip->stop();
    }
    void cancelScheduled()
    {
        for (auto& [keyClass, pool] : poolsByClass)
            for (auto& clip : pool)
                if (clip)
                    clip->cancelScheduled();
    }
};

// The work the playback layer does on the model's behalf. Every call comes on the main thread.
class PlaybackServices {
public:
    virtual ~PlaybackServices() = default;

    // Rebuilds the preview composition and player from the current clips and audio settings, and
    // sets `duration` to the sum of the clip lengths. The result may be applied only while `state.compositionRebuildGeneration()` still equals
    // `generation`, `task` is not cancelled and the model is not torn down.
    virtual void rebuildComposition(EditorState& state, std::uint64_t generation,
                                    std::shared_ptr<TaskHandle> task) = 0;
    // Positions (and with `updatePlayback` plays or pauses) every camera player for clip-track time t.
    virtual void syncCameraPlayers(EditorState& state, double time, bool forceSeek, bool updatePlayback) = 0;
    // Keeps one player per audio item in `state.audioClipPlayers()` and aligns them to source time t.
    // Holds the model weakly (`state.weak_from_this()`) for anything that finishes later.
    virtual void syncAudioClipPlayers(EditorState& state, double time, bool forceSeek, bool updatePlayback) = 0;
    // Loads or stops the three sound-effect players to match the nine sound settings.
    virtual void reloadSoundEffectPlayers(EditorState& state) = 0;
    // A muted camera player (volume 0, pauses at the end) for a camera movie.
    virtual std::shared_ptr<Player> makeCameraPlayer(const QUrl& url) = 0;

    // Exact seek (no tolerance either way) to seconds on the player's own clock.
    virtual void seekPlayerExactly(Player* player, double seconds) = 0;
    virtual void setPlayerRate(Player* player, double rate) = 0;
    virtual void pausePlayer(Player* player) = 0;
    virtual void setPlayerVolume(Player* player, float volume) = 0;
    // Calls `handler` on the main thread each time `player`'s current item plays to its end, until
    // the returned observer is removed; other players never trigger it. Nothing when unsupported.
    virtual std::shared_ptr<PlaybackObserver> observePlayedToEnd(Player* player, std::function<void()> handler)
    {
        (void)player;
        (void)handler;
        return nullptr;
    }
};

} // namespace kelvara
