#include "FakeSoundClips.h"

#include "playback/sfx/SoundEventPlayback.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvara;
using namespace kelvara::test;

namespace {

QUrl sound(const char* file)
{
    return soundResourceURL(QString::fromUtf8(file)).value_or(QUrl());
}

class SoundEventPlaybackTest : public ::testing::Test {
protected:
    RecordingClipFactory clips;
    SoundEventPlayer player;

    std::vector<int> playedClips() const
    {
        std::vector<int> numbers;
        for (const auto& p : clips.log->plays)
            numbers.push_back(p.clip);
        return numbers;
    }
};

} // namespace

TEST_F(SoundEventPlaybackTest, aCatalogueSoundPlaysFromItsPoolRoundRobin)
{
    SoundEventPlayback::loadSingle(player, clips, sound("click_soft.wav"), QStringLiteral("click:softTap"), 0.6);
    EXPECT_EQ(player.loadedKey, QStringLiteral("single:click:softTap"));
    ASSERT_EQ(player.poolsByClass.size(), 1u);
    EXPECT_EQ(player.poolsByClass.at(KeyPressClass::normal).size(), 4u);
    // Five events: the fifth restarts the first clip.
    for (int i = 0; i < 5; ++i)
        SoundEventPlayback::play(player, KeyPressClass::space);
    EXPECT_EQ(playedClips(), (std::vector<int>{0, 1, 2, 3, 0}));
    ASSERT_NE(clips.log->plays[0].sound, nullptr);
    EXPECT_GT(clips.log->plays[0].sound->frameCount(), 0);
    EXPECT_FLOAT_EQ(clips.log->plays[0].volume, 0.6f);
}

TEST_F(SoundEventPlaybackTest, reloadingTheSameKeyOnlyChangesTheVolume)
{
    const QUrl url = sound("zoom_whoosh.wav");
    struct Case {
        double volume;
        float stored;
    };
    for (const Case c : {Case{0.3, 0.3f}, Case{1.7, 1.0f}, Case{-0.2, 0.0f}}) {
        SoundEventPlayback::loadSingle(player, clips, url, QStringLiteral("zoom:zoomWhoosh"), c.volume);
        EXPECT_FLOAT_EQ(player.volume, c.stored);
    }
    EXPECT_EQ(clips.log->made, 4);
    SoundEventPlayback::play(player, KeyPressClass::normal);
    EXPECT_FLOAT_EQ(clips.log->plays.back().volume, 0.0f);

    // Another key replaces the pools; an absent file unloads them but keeps its key.
    SoundEventPlayback::loadSingle(player, clips, std::nullopt, QStringLiteral("zoom:gone"), 0.5);
    EXPECT_TRUE(player.poolsByClass.empty());
    EXPECT_EQ(clips.log->stops, 4);
    SoundEventPlayback::loadSingle(player, clips, url, QStringLiteral("zoom:gone"), 0.5);
    EXPECT_TRUE(player.poolsByClass.empty());
}

TEST_F(SoundEventPlaybackTest, kitPlaysEachClassFromItsOwnPoolAndFallsBackToNormal)
{
    KeyboardSoundURLs urls = *KeyboardSoundKit::soundURLs(QStringLiteral("typewriter"));
    urls.erase(KeyPressClass::space);
    urls[KeyPressClass::backspace] = QUrl::fromLocalFile(QStringLiteral("/nonexistent/sound.wav"));
    SoundEventPlayback::loadKit(player, clips, urls, QStringLiteral("kbd:typewriter"), 0.5);
    EXPECT_EQ(player.loadedKey, QStringLiteral("kit:kbd:typewriter"));
    EXPECT_EQ(player.poolsByClass.size(), 3u);   // normal, enter, modifier
    // The modifier shares the normal file, which is decoded once.
    EXPECT_EQ(player.poolsByClass.at(KeyPressClass::modifier).size(), 4u);

    clips.log->plays.clear();
    for (auto keyClass : {KeyPressClass::enter, KeyPressClass::space, KeyPressClass::backspace, KeyPressClass::modifier})
        SoundEventPlayback::play(player, keyClass);
    const auto& plays = clips.log->plays;
    ASSERT_EQ(plays.size(), 4u);
    EXPECT_NE(plays[0].sound, plays[1].sound);   // enter has its own sound
    EXPECT_EQ(plays[1].sound, plays[2].sound);   // space and backspace sound normal
    EXPECT_EQ(plays[3].sound, plays[1].sound);   // so does the modifier, from its own pool
    EXPECT_NE(plays[3].clip, plays[1].clip);

    // Without voices nothing is pooled and nothing plays.
    clips.available = false;
    SoundEventPlayback::loadKit(player, clips, urls, QStringLiteral("kbd:other"), 0.5);
    EXPECT_TRUE(player.poolsByClass.empty());
    SoundEventPlayback::play(player, KeyPressClass::normal);
    EXPECT_EQ(plays.size(), 4u);
}

TEST_F(SoundEventPlaybackTest, thePlayheadPlaysWhatAShortForwardStepPassed)
{
    SoundEventPlayback::loadSingle(player, clips, sound("click_soft.wav"), QStringLiteral("click:softTap"), 0.6);
    const std::vector<double> times{9.9, 10.0, 10.2, 10.5, 10.7};
    struct Case {
        const char* name;
        double last;
        double t;
        int plays;
    };
    const Case cases[] = {
        {"forward half a second", 10.0, 10.5, 2},   // 10.2 and 10.5
        {"a step of exactly one second", 10.0, 11.0, 0},
        {"backwards", 10.6, 10.1, 0},
        {"standing still", 10.2, 10.2, 0},
        {"after a reset", -INFINITY, 10.5, 0},
        {"not a number", NAN, 10.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clips.log->plays.clear();
        player.lastSourceTime = c.last;
        SoundEventPlayback::advanceTimes(player, times, c.t);
        EXPECT_EQ(int(clips.log->plays.size()), c.plays);
        EXPECT_EQ(player.lastSourceTime, c.t);
    }

    SoundEventPlayback::stop(player);
    EXPECT_FALSE(player.loadedKey);
    EXPECT_TRUE(std::isinf(player.lastSourceTime) && player.lastSourceTime < 0);
    EXPECT_FLOAT_EQ(player.volume, 0.6f);
}

TEST_F(SoundEventPlaybackTest, keyPressesPlayUnderTheirOwnClass)
{
    SoundEventPlayback::loadKit(player, clips, *KeyboardSoundKit::soundURLs(QStringLiteral("cherrybrown")),
                                QStringLiteral("kbd:cherrybrown"), 0.5);
    const std::vector<KeyPressEvent> presses{{1.0, KeyPressClass::normal}, {1.1, KeyPressClass::space}, {1.2, KeyPressClass::enter},
                                             {1.9, KeyPressClass::backspace}};
    player.lastSourceTime = 0.95;
    SoundEventPlayback::advanceKeyPresses(player, presses, 1.5);
    const auto& plays = clips.log->plays;
    ASSERT_EQ(plays.size(), 3u);
    EXPECT_NE(plays[0].sound, plays[1].sound);
    EXPECT_NE(plays[1].sound, plays[2].sound);
    EXPECT_EQ(player.lastSourceTime, 1.5);
}
