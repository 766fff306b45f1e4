#include "FakeSoundClips.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorTestSupport.h"
#include "editor/PlaybackRuntime.h"
#include "editor/PlayerPlaybackServices.h"
#include "platform/player/AudioMixer.h"
#include "playback/sfx/EditorSoundEffects.h"
#include "playback/sfx/VoiceClipFactory.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

CursorEvent click(double t)
{
    CursorEvent e;
    e.timestamp = t;
    e.isClick = true;
    return e;
}

ZoomRegion zoom(double start, double end)
{
    return EditorFixture::zoom(start, end);
}

class EditorSoundEffectsTest : public TempHomeTest {
protected:
    void SetUp() override { PlaybackRuntime::set(state->duration, 60); }

    std::vector<double> startTimes(const std::vector<ExportAudioTrack>& events)
    {
        std::vector<double> times;
        for (const auto& e : events)
            times.push_back(e.startTime);
        return times;
    }
    std::vector<double> place(const std::vector<double>& times, double gap)
    {
        return startTimes(placeSoundEffectEvents(*state, times, QUrl(QStringLiteral("qrc:/Sounds/click_soft.wav")), 0.6, gap));
    }

    std::shared_ptr<EditorState> state = EditorState::create();
    std::shared_ptr<RecordingClipFactory> clips = std::make_shared<RecordingClipFactory>();
    EditorSoundEffects effects{clips};
};

void expectTimes(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << i;
}

} // namespace

TEST_F(EditorSoundEffectsTest, exportEventsSkipCutsKeepTheirGapInEditedTimeAndStayInsideTheEdit)
{
    expectTimes(place({1.0, 1.05, 1.09}, clickSoundGap), {1.0, 1.09});
    // Cut from 2 to 3: a click at the start is gone, one at the end lands where the cut was.
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{2.0, 3.0}});
    expectTimes(place({2.0, 3.0, 4.0}, clickSoundGap), {2.0, 3.0});
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{});
    // At double speed two clicks 0.1 s apart are 0.05 s apart on the timeline.
    SpeedSegment fast;
    fast.startTime = 10;
    fast.endTime = 20;
    fast.speed = 2;
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{fast});
    expectTimes(place({11.0, 11.1}, clickSoundGap), {10.5});
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{});
    // Nothing at or past the end of the edit, nothing before its start.
    expectTimes(place({-1.0, 59.9, 60.0, 70.0}, clickSoundGap), {0.0, 59.9});
}

TEST_F(EditorSoundEffectsTest, exportListsEachEnabledSoundWithItsVolumeAndFile)
{
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{click(1.0), click(5.0)});
    DocumentRestore::set(state->keyPressEvents, std::vector<KeyPressEvent>{
        {2.0, KeyPressClass::normal}, {2.01, KeyPressClass::space}, {2.02, KeyPressClass::normal}, {3.0, KeyPressClass::modifier}});
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(2.0, 5.0), zoom(5.0, 8.0)});
    EXPECT_TRUE(makeSoundEffectEvents(*state).empty());

    DocumentRestore::set(state->clickSoundEnabled, true);
    DocumentRestore::set(state->clickSoundID, QStringLiteral("notInTheCatalogue"));
    DocumentRestore::set(state->clickSoundVolume, 1.7);
    DocumentRestore::set(state->keyboardSoundEnabled, true);
    DocumentRestore::set(state->zoomSoundEnabled, true);
    DocumentRestore::set(state->zoomSoundVolume, 0.25);
    const auto events = makeSoundEffectEvents(*state);

    std::map<QString, std::vector<double>> byFile;
    for (const auto& e : events) {
        byFile[e.url.fileName()].push_back(e.startTime);
        EXPECT_EQ(e.trimStart, 0);
        EXPECT_FALSE(e.duration);
        EXPECT_EQ(e.fadeIn, 0);
        EXPECT_EQ(e.fadeOut, 0);
        EXPECT_EQ(e.volume, e.url.fileName().startsWith(QLatin1String("click")) ? 1.0
                            : e.url.fileName().startsWith(QLatin1String("zoom")) ? 0.25
                                                                                   : 0.5);
    }
    expectTimes(byFile[QStringLiteral("click_soft.wav")], {1.0, 5.0});
    // The space key 0.01 s after a normal one stays; the second normal one is too close; the
    // modifier sounds the kit's normal file.
    std::vector<double> normal = byFile[QStringLiteral("kbd_cherrybrown_normal.wav")];
    std::sort(normal.begin(), normal.end());
    expectTimes(normal, {2.0, 3.0});
    expectTimes(byFile[QStringLiteral("kbd_cherrybrown_space.wav")], {2.01});
    // Both ends of each zoom; the second region's start repeats 5.0 and is dropped.
    expectTimes(byFile[QStringLiteral("zoom_whoosh.wav")], {2.0, 5.0, 8.0});
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.front().url.fileName().startsWith(QLatin1String("click")));
    EXPECT_TRUE(events.back().url.fileName().startsWith(QLatin1String("zoom")));
}

TEST_F(EditorSoundEffectsTest, reloadLoadsTheChosenSoundsUnderTheirStoredIds)
{
    DocumentRestore::set(state->clickSoundEnabled, true);
    DocumentRestore::set(state->clickSoundID, QStringLiteral("notInTheCatalogue"));
    DocumentRestore::set(state->keyboardSoundEnabled, true);
    DocumentRestore::set(state->keyboardSoundKitID, QStringLiteral("holypanda"));
    effects.reloadSoundEffectPlayers(*state);
    EXPECT_EQ(state->clickSoundPlayer()->loadedKey, QStringLiteral("single:click:notInTheCatalogue"));
    EXPECT_EQ(state->keyboardSoundPlayer()->loadedKey, QStringLiteral("kit:kbd:holypanda"));
    EXPECT_EQ(state->keyboardSoundPlayer()->poolsByClass.size(), 5u);
    EXPECT_FALSE(state->zoomSoundPlayer()->loadedKey);
    EXPECT_EQ(clips->log->made, 4 + 5 * 4);

    // Disabling stops a player; a kit with a file missing stops the keyboard player too.
    DocumentRestore::set(state->clickSoundEnabled, false);
    effects.reloadSoundEffectPlayers(*state);
    EXPECT_FALSE(state->clickSoundPlayer()->loadedKey);
    QDir(tempHome.home()).mkpath(QStringLiteral("res/Sounds"));
    EditorSoundEffects partial(clips, tempHome.path(QStringLiteral("res")));
    partial.reloadSoundEffectPlayers(*state);
    EXPECT_FALSE(state->keyboardSoundPlayer()->loadedKey);
    EXPECT_TRUE(makeSoundEffectEvents(*state, tempHome.path(QStringLiteral("res"))).empty());
}

TEST_F(EditorSoundEffectsTest, livePlaybackSoundsTheEventsThePlayheadPasses)
{
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{click(1.5), click(3.0)});
    DocumentRestore::set(state->clickSoundEnabled, true);
    effects.reloadSoundEffectPlayers(*state);

    // Paused: moving the playhead sounds nothing.
    for (double t : {1.0, 1.2, 1.6})
        effects.playLiveSoundEffects(*state, t);
    EXPECT_TRUE(clips->log->plays.empty());

    PlaybackRuntime::set(state->isPlaying, true);
    effects.playLiveSoundEffects(*state, 1.0);
    effects.playLiveSoundEffects(*state, 1.4);
    EXPECT_TRUE(clips->log->plays.empty());
    effects.playLiveSoundEffects(*state, 1.55);   // passes the click at 1.5
    EXPECT_EQ(clips->log->plays.size(), 1u);
    effects.playLiveSoundEffects(*state, 3.5);    // a seek across the click at 3.0
    EXPECT_EQ(clips->log->plays.size(), 1u);
    EXPECT_EQ(state->keyboardSoundPlayer()->lastSourceTime, 3.5);
}

TEST_F(EditorSoundEffectsTest, clicksAndKeysSoundWhereTheClipTrackPlaysTheirRecordedMoment)
{
    // The recording's 5…8 s, then its 0…2 s with a cut at 1…1.5 s of the track's second clip.
    const QUrl recording = QUrl::fromLocalFile(QStringLiteral("/media/recording.mov"));
    DocumentRestore::set(state->recordingURL, std::optional<QUrl>(recording));
    VideoClip late;
    late.sourceURL = recording;
    late.sourceStartTime = 5;
    late.sourceDuration = 3;
    VideoClip early = late;
    early.sourceStartTime = 0;
    early.sourceDuration = 2;
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{late, early});
    PlaybackRuntime::set(state->duration, 8);
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{4.0, 4.5}});
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{click(0.5), click(1.2), click(7.0), click(9.0)});
    KeyPressEvent key;
    key.timestamp = 6.0;
    DocumentRestore::set(state->keyPressEvents, std::vector<KeyPressEvent>{key});

    // 7 s is at 2 s of the track, 0.5 s at 3.5 s; 1.2 s lies in the cut and 9 s in no clip.
    expectTimes(soundEffectSourceTimes(*state, {0.5, 1.2, 7.0, 9.0}), {2.0, 3.5});

    DocumentRestore::set(state->clickSoundEnabled, true);
    DocumentRestore::set(state->keyboardSoundEnabled, true);
    expectTimes(startTimes(makeSoundEffectEvents(*state)), {2.0, 3.5, 1.0});

    effects.reloadSoundEffectPlayers(*state);
    PlaybackRuntime::set(state->isPlaying, true);
    // Steps shorter than a second, as the preview's ticks are.
    for (double t : {0.5, 0.9, 1.1})
        effects.playLiveSoundEffects(*state, t);
    EXPECT_EQ(clips->log->plays.size(), 1u) << "the key at 1 s of the track";
    for (double t : {1.9, 2.1})
        effects.playLiveSoundEffects(*state, t);
    EXPECT_EQ(clips->log->plays.size(), 2u) << "the click at 2 s of the track";
    for (double t : {2.9, 3.6, 3.9, 4.6}) // the last step passes over the cut: its click stays silent
        effects.playLiveSoundEffects(*state, t);
    EXPECT_EQ(clips->log->plays.size(), 3u);
}

TEST_F(EditorSoundEffectsTest, previewPlaysASampleEvenWhenTheEffectIsOff)
{
    effects.previewSoundEffect(*state, SfxCategory::zoom);
    ASSERT_EQ(clips->log->plays.size(), 1u);
    EXPECT_FLOAT_EQ(clips->log->plays[0].volume, 0.5f);
    // The next reload turns the disabled effect off again.
    effects.reloadSoundEffectPlayers(*state);
    EXPECT_FALSE(state->zoomSoundPlayer()->loadedKey);

    effects.previewSoundEffect(*state, SfxCategory::keyboard);
    EXPECT_EQ(effects.pendingPreviewPresses(), 6);
    ASSERT_TRUE(waitUntil([&] { return effects.pendingPreviewPresses() == 0; }));
    EXPECT_EQ(clips->log->plays.size(), 7u);
}

TEST_F(EditorSoundEffectsTest, keyboardSampleStopsWhenTheEditorCloses)
{
    effects.previewSoundEffect(*state, SfxCategory::keyboard);
    ASSERT_TRUE(waitUntil([&] { return !clips->log->plays.empty(); }));
    const size_t played = clips->log->plays.size();
    ASSERT_LT(played, 6u);
    std::weak_ptr<EditorState> closed = state;
    state.reset();
    ASSERT_TRUE(closed.expired());
    ASSERT_TRUE(waitUntil([&] { return effects.pendingPreviewPresses() == 0; }));
    EXPECT_EQ(clips->log->plays.size(), played);
}

TEST_F(EditorSoundEffectsTest, catalogueSoundsPlayThroughThePreviewsVoices)
{
    auto mixer = AudioMixer::create(std::make_unique<NullAudioOutput>());
    auto voiced = std::make_shared<EditorSoundEffects>(std::make_shared<VoiceClipFactory>(mixer));
    const SoundEffectHooks hooks = EditorSoundEffects::hooks(voiced);
    DocumentRestore::set(state->clickSoundEnabled, true);
    DocumentRestore::set(state->keyboardSoundEnabled, true);
    DocumentRestore::set(state->zoomSoundEnabled, true);
    hooks.reload(*state);
    for (const auto& player : {state->clickSoundPlayer(), state->keyboardSoundPlayer(), state->zoomSoundPlayer()}) {
        ASSERT_FALSE(player->poolsByClass.empty());
        for (const auto& [keyClass, pool] : player->poolsByClass) {
            SoundEventPlayback::play(*player, keyClass);
            auto clip = std::dynamic_pointer_cast<VoiceSoundClip>(pool.front());
            ASSERT_TRUE(clip);
            EXPECT_TRUE(clip->isPlaying());
        }
    }
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{click(1.0)});
    const auto events = hooks.makeEvents(*state);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].url.fileName(), QStringLiteral("click_soft.wav"));
}
