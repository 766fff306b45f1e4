#include "editor/PlayerPlaybackServices.h"

#include "platform/player/AudioMixer.h"

#include "support/EventLoop.h"
#include "support/MediaFixtures.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class EngineServices : public PlayerPlaybackServices {
public:
    using PlayerPlaybackServices::PlayerPlaybackServices;
    void rebuildComposition(EditorState&, std::uint64_t, std::shared_ptr<TaskHandle>) override {}
    void syncCameraPlayers(EditorState&, double, bool, bool) override {}
    void syncAudioClipPlayers(EditorState&, double, bool, bool) override {}
    void reloadSoundEffectPlayers(EditorState&) override {}
};

} // namespace

TEST(PlayerPlaybackServices, drivesEnginePlayersForTheEditor)
{
    FixtureMovieSpec spec;
    spec.duration = 0.4;
    spec.audioTracks = {FixtureTone{}};
    const QString movie = fixtureMovie(spec);
    EngineServices services(AudioMixer::create(std::make_unique<NullAudioOutput>()));

    // Camera players are muted, play to their end and stop there.
    const auto camera = services.makeCameraPlayer(QUrl::fromLocalFile(movie));
    const auto other = services.makeCameraPlayer(QUrl::fromLocalFile(movie));
    ASSERT_TRUE(waitUntil([&] { return camera->status() == PlayerStatus::readyToPlay && other->status() == PlayerStatus::readyToPlay; }));
    EXPECT_EQ(camera->volume(), 0.0f);
    services.setPlayerVolume(camera.get(), 0.5f);
    EXPECT_EQ(camera->volume(), 0.5f);

    services.seekPlayerExactly(camera.get(), 0.2);
    ASSERT_TRUE(waitUntil([&] { return camera->currentFrame() && fixtureFrameNumber(camera->currentFrame()->image) == 6; }));
    EXPECT_DOUBLE_EQ(camera->currentTime(), 0.2);

    int cameraEnds = 0;
    int otherEnds = 0;
    auto cameraToken = services.observePlayedToEnd(camera.get(), [&] { ++cameraEnds; });
    auto otherToken = services.observePlayedToEnd(other.get(), [&] { ++otherEnds; });
    ASSERT_TRUE(cameraToken);
    EXPECT_FALSE(services.observePlayedToEnd(nullptr, [] {}));
    services.setPlayerRate(camera.get(), 2.0);
    EXPECT_EQ(camera->rate(), 2.0);
    ASSERT_TRUE(waitUntil([&] { return cameraEnds == 1; }));
    EXPECT_EQ(otherEnds, 0);
    EXPECT_EQ(camera->rate(), 0.0);

    // A removed observation hears no more ends.
    cameraToken->remove();
    services.seekPlayerExactly(camera.get(), 0.3);
    services.setPlayerRate(camera.get(), 2.0);
    ASSERT_TRUE(waitUntil([&] { return camera->rate() == 0.0; }));
    EXPECT_EQ(cameraEnds, 1);

    services.setPlayerRate(other.get(), 1.0);
    services.pausePlayer(other.get());
    EXPECT_EQ(other->rate(), 0.0);
}

TEST(PlayerPlaybackServices, soundClipsArePooledVoices)
{
    auto mixer = AudioMixer::create(std::make_unique<NullAudioOutput>());
    auto sound = SoundBuffer::fromSamples(fixtureTone(880, mixerSampleRate, 2, 0, mixerSampleRate));
    SoundEventPlayer pool;
    auto& clips = pool.poolsByClass[KeyPressClass::normal];
    for (int i = 0; i < SoundEventPlayer::poolSize; ++i)
        clips.push_back(std::make_shared<VoiceSoundClip>(sound, mixer));
    for (const auto& clip : clips)
        clip->play(0.5f);
    for (const auto& clip : clips)
        EXPECT_TRUE(std::static_pointer_cast<VoiceSoundClip>(clip)->isPlaying());
    pool.stopAll();
    for (const auto& clip : clips)
        EXPECT_FALSE(std::static_pointer_cast<VoiceSoundClip>(clip)->isPlaying());
}
