#pragma once

// A recording stand-in for the playback layer: every request the editor model makes is noted in
// order, with its arguments, and players are opaque tokens the fake hands out itself.

#include "editor/EditorState.h"
#include "core/Numbers.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace kelvara::test {

class FakePlaybackServices : public PlaybackServices {
public:
    QStringList calls;
    std::vector<std::shared_ptr<TaskHandle>> rebuildTasks;

    // A player token: the model never looks inside a `Player`, it only hands it back.
    std::shared_ptr<Player> makePlayer(const QString& name)
    {
        auto holder = std::make_shared<QString>(name);
        return std::shared_ptr<Player>(holder, reinterpret_cast<Player*>(holder.get()));
    }
    static QString nameOf(Player* player) { return player ? *reinterpret_cast<QString*>(player) : QStringLiteral("none"); }

    int count(const QString& prefix) const
    {
        int n = 0;
        for (const auto& call : calls)
            n += call.startsWith(prefix) ? 1 : 0;
        return n;
    }

    void rebuildComposition(EditorState&, std::uint64_t generation, std::shared_ptr<TaskHandle> task) override
    {
        calls << qFormat("rebuild {}", generation);
        rebuildTasks.push_back(std::move(task));
    }
    void syncCameraPlayers(EditorState&, double time, bool forceSeek, bool updatePlayback) override
    {
        calls << qFormat("syncCameras {} {} {}", time, forceSeek, updatePlayback);
    }
    void syncAudioClipPlayers(EditorState&, double time, bool forceSeek, bool updatePlayback) override
    {
        calls << qFormat("syncAudioClips {} {} {}", time, forceSeek, updatePlayback);
    }
    void reloadSoundEffectPlayers(EditorState&) override { calls << QStringLiteral("reloadSounds"); }
    std::shared_ptr<Player> makeCameraPlayer(const QUrl& url) override
    {
        calls << QStringLiteral("makeCameraPlayer ") + url.fileName();
        return makePlayer(QStringLiteral("camera:") + url.fileName());
    }
    void seekPlayerExactly(Player* player, double seconds) override
    {
        calls << qFormat("seek {} {}", nameOf(player).toStdString(), seconds);
    }
    void setPlayerRate(Player* player, double rate) override
    {
        calls << qFormat("rate {} {}", nameOf(player).toStdString(), rate);
    }
    void pausePlayer(Player* player) override { calls << qFormat("pause {}", nameOf(player).toStdString()); }
    void setPlayerVolume(Player* player, float volume) override
    {
        calls << qFormat("volume {} {}", nameOf(player).toStdString(), volume);
    }
};

// An observer token that notes its removal.
class FakeObserver : public PlaybackObserver {
public:
    int removals = 0;
    void remove() override { ++removals; }
};

class FakeDisplayLink : public PreviewDisplayLink {
public:
    int starts = 0;
    int stops = 0;
    void start() override { ++starts; }
    void stop() override { ++stops; }
};

class FakeSoundClip : public SoundClip {
public:
    int plays = 0;
    int stops = 0;
    void play(float) override { ++plays; }
    void stop() override { ++stops; }
};

} // namespace kelvara::test
