#pragma once

// An editor model with its real preview on a mixer whose clock moves only when the test says so:
// `step` plays the stream in 10 ms blocks and runs one playback tick after each, as the player's
// periodic observer would.

#include "PlayerTestSupport.h"
#include "editor/FakePlaybackServices.h"
#include "editor/EditorState.h"
#include "platform/player/AudioMixer.h"
#include "playback/PreviewPlayback.h"
#include "support/EventLoop.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace kelvara::test {

class PreviewTest : public TempHomeTest {
protected:
    ManualMixer manual = makeManualMixer();
    std::shared_ptr<EditorState> state = EditorState::create();
    std::shared_ptr<PreviewPlayback> playback;
    std::vector<std::shared_ptr<FakeDisplayLink>> links;
    // What the ticks of `step` saw: source and edited time after each.
    std::vector<std::pair<double, double>> seen;

    void attach(MicrophoneProcessing microphone = {}, SoundEffectHooks soundEffects = {})
    {
        PreviewPlayback::Options options;
        options.mixer = manual.mixer;
        options.microphone = std::move(microphone);
        options.soundEffects = std::move(soundEffects);
        options.makeDisplayLink = [this](std::function<void()>) {
            links.push_back(std::make_shared<FakeDisplayLink>());
            return links.back();
        };
        playback = PreviewPlayback::attach(state, std::move(options));
    }

    void TearDown() override
    {
        if (!state->isTornDown())
            state->teardown();
        drainEvents();
    }

    // Loads `path` as the recording and waits for the preview player to be ready.
    bool load(const QString& path)
    {
        if (!playback)
            attach();
        state->applyRecordingInfo(QUrl::fromLocalFile(path), MovieAsset::probe(path));
        return waitForPlayer();
    }

    // Waits for a rebuild to hand over a ready player with its clock, other than `previous`.
    bool waitForPlayer(const std::shared_ptr<Player>& previous = nullptr)
    {
        return waitUntil(
            [this, previous] {
                return state->player() != previous && playback->isReady() && state->timeObserver() && !state->statusObserver();
            },
            std::chrono::seconds(30));
    }

    // A player's clock holds while a seek lands (its frame is decoded on the player's threads);
    // the test's clock waits for that, so what a step plays does not depend on the machine's load.
    static bool settled(const Player& player)
    {
        if (player.status() != PlayerStatus::readyToPlay)
            return true;
        const double t = player.currentTime();
        const auto frame = player.currentFrame();
        return !frame || (frame->time <= t + 1e-6 && t < frame->time + frame->duration + 1e-6);
    }
    void waitForSeeks()
    {
        std::vector<std::shared_ptr<Player>> players{state->player()};
        for (const auto& track : state->cameras())
            players.push_back(track.player);
        waitUntil([&] {
            return std::all_of(players.begin(), players.end(), [](const auto& p) { return !p || settled(*p); });
        });
    }

    // Plays 10 ms blocks, each followed by a tick, until `done` holds after a tick or `limit`
    // seconds of stream have played; returns `done`. A seek holds a player's clock until its frame
    // is decoded, so how many blocks that takes depends on the machine, not what they show.
    bool stepUntil(const std::function<bool()>& done, double limit = 5.0)
    {
        for (int i = 0; i < int(std::lround(limit * 100)); ++i) {
            waitForSeeks();
            auto block = manual.output->advance(0.01);
            heard.insert(heard.end(), block.begin(), block.end());
            drainEvents();
            if (const auto player = state->player())
                playback->playbackTick(player->currentTime());
            seen.emplace_back(state->currentSourceTime(), state->currentTime());
            if (done())
                return true;
        }
        return false;
    }
    // What the steps played, interleaved stereo.
    std::vector<float> heard;

    Player& player() { return *state->player(); }
};

inline FixtureMovieSpec recordingSpec(double seconds = 4.0)
{
    FixtureMovieSpec spec;
    spec.duration = seconds;
    spec.width = 160;
    spec.height = 120;
    spec.audioTracks = {FixtureTone{440.0}};
    return spec;
}

} // namespace kelvara::test
