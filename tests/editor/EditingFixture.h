#pragma once

// An editor model with recording playback services, for the editing-operation tests.

#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "editor/PlaybackServices.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace kelvara::test {

// Stands in for the playback layer: remembers every request.
class RecordingPlaybackServices : public PlaybackServices {
public:
    struct Sync {
        double time;
        bool forceSeek;
        bool updatePlayback;
    };
    struct EndObserver : PlaybackObserver {
        RecordingPlaybackServices* owner = nullptr;
        Player* player = nullptr;
        std::function<void()> handler;
        bool removed = false;
        void remove() override { removed = true; }
    };

    int rebuilds = 0;
    std::vector<Sync> cameraSyncs;
    std::vector<Sync> audioSyncs;
    std::vector<std::pair<Player*, double>> seeks;
    std::vector<std::pair<Player*, double>> rates;
    std::vector<std::shared_ptr<EndObserver>> endObservers;

    void rebuildComposition(EditorState&, std::uint64_t, std::shared_ptr<TaskHandle>) override { ++rebuilds; }
    void syncCameraPlayers(EditorState&, double time, bool forceSeek, bool updatePlayback) override
    {
        cameraSyncs.push_back({time, forceSeek, updatePlayback});
    }
    void syncAudioClipPlayers(EditorState&, double time, bool forceSeek, bool updatePlayback) override
    {
        audioSyncs.push_back({time, forceSeek, updatePlayback});
    }
    void reloadSoundEffectPlayers(EditorState&) override {}
    std::shared_ptr<Player> makeCameraPlayer(const QUrl&) override { return nullptr; }
    void seekPlayerExactly(Player* player, double seconds) override { seeks.emplace_back(player, seconds); }
    void setPlayerRate(Player* player, double rate) override { rates.emplace_back(player, rate); }
    void pausePlayer(Player*) override {}
    void setPlayerVolume(Player*, float) override {}
    std::shared_ptr<PlaybackObserver> observePlayedToEnd(Player* player, std::function<void()> handler) override
    {
        auto observer = std::make_shared<EndObserver>();
        observer->owner = this;
        observer->player = player;
        observer->handler = std::move(handler);
        endObservers.push_back(observer);
        return observer;
    }

    // Plays `player` to its end: every live observer of that player hears it.
    void playToEnd(Player* player)
    {
        for (const auto& observer : std::vector(endObservers))
            if (!observer->removed && observer->player == player)
                observer->handler();
    }
    int liveEndObservers() const
    {
        int n = 0;
        for (const auto& observer : endObservers)
            n += observer->removed ? 0 : 1;
        return n;
    }
};

// A stand-in player object: the model only passes player pointers back to its services.
inline std::shared_ptr<Player> fakePlayer()
{
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<Player>(owner, reinterpret_cast<Player*>(owner.get()));
}

class EditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        state = EditorState::create();
        services = std::make_shared<RecordingPlaybackServices>();
        state->setPlaybackServices(services);
    }

    // A recording of `seconds` with one clip covering it whole.
    void loadRecording(double seconds, const QString& path = QStringLiteral("/recordings/screen.mov"))
    {
        const QUrl url = QUrl::fromLocalFile(path);
        DocumentRestore::set(state->recordingURL, url);
        PlaybackRuntime::set(state->duration, seconds);
        VideoClip clip;
        clip.sourceURL = url;
        clip.sourceDuration = seconds;
        clip.sourceTotalDuration = seconds;
        DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip});
    }

    std::shared_ptr<EditorState> state;
    std::shared_ptr<RecordingPlaybackServices> services;
};

} // namespace kelvara::test
