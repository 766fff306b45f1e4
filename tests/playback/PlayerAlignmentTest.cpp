#include "PreviewTestSupport.h"

#include "editor/DocumentRestore.h"
#include "model/TimelineItemWrite.h"
#include "playback/AudioClipGain.h"
#include "playback/ExportConfigBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara::test {
namespace {

class PlayerAlignmentTest : public PreviewTest {
protected:
    std::shared_ptr<TimelineItem> addAudioItem(const QString& path, double start, double length, double trimStart = 0)
    {
        auto item = std::make_shared<TimelineItem>(QUuid::createUuid(), TimelineItemType::audioClip, start, length, 0);
        AudioClipData clip;
        clip.url = QUrl::fromLocalFile(path);
        clip.trimStart = trimStart;
        TimelineItemWrite::set(item->audioClip, clip);
        DocumentRestore::modify(state->timelineItems, [&](auto& items) { items.push_back(item); });
        return item;
    }
    Player& clipPlayer(const TimelineItem& item) { return *state->audioClipPlayers().at(item.id())->player; }

    // A four-second recording with a camera, split at 2 s with the second half put first: the clip
    // track plays 2…4 s of the recording, then 0…2 s.
    void loadWithCameraAndHalvesSwapped()
    {
        ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
        auto cameraSpec = recordingSpec();
        cameraSpec.audioTracks.clear();
        cameraSpec.width = 128;
        cameraSpec.height = 96;
        state->loadWebcamVideo(0, QUrl::fromLocalFile(fixtureMovie(cameraSpec)), 0.0);
        ASSERT_TRUE(waitUntilReady(*state->cameras()[0].player));
        playback->seek(2.0);
        ASSERT_TRUE(state->splitVideoClipAtPlayhead());
        const auto before = state->player();
        state->moveVideoClip(1, 0);
        ASSERT_TRUE(waitForPlayer(before));
    }
};

TEST_F(PlayerAlignmentTest, WebcamsFollowTheRecordingTimeAfterClipsAreReordered)
{
    ASSERT_NO_FATAL_FAILURE(loadWithCameraAndHalvesSwapped());
    playback->seek(1.5);
    playback->togglePlayback();
    seen.clear();

    const Player& camera = *state->cameras()[0].player;
    ASSERT_TRUE(stepUntil([&] {
        const double expected = state->clipSourceTime(state->currentSourceTime());
        EXPECT_NEAR(camera.currentTime(), expected, 0.08 + 0.011) << "at clip-track time " << state->currentSourceTime();
        return state->currentSourceTime() > 2.3;
    }));
}

TEST_F(PlayerAlignmentTest, WebcamsKeepPaceWithTheRecordingThroughASpeedSegment)
{
    ASSERT_NO_FATAL_FAILURE(loadWithCameraAndHalvesSwapped());
    // A 2× segment spans the clip boundary, and the editor plays at 1.5×.
    SpeedSegment segment;
    segment.startTime = 1.5;
    segment.endTime = 2.6;
    segment.speed = 2.0;
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{segment});
    DocumentRestore::set(state->speed, 1.5);
    playback->seek(state->editedTimeFromSource(1.2));
    playback->togglePlayback();

    const Player& camera = *state->cameras()[0].player;
    bool sawSegment = false;
    ASSERT_TRUE(stepUntil([&] {
        const double t = state->currentSourceTime();
        const bool inSegment = t >= 1.5 + 0.05 && t < 2.6 - 0.05 && std::abs(t - 2.0) > 0.05;
        const double tolerance = 0.08 + (inSegment ? 3.0 : 1.5) * 0.01 + 0.001;
        EXPECT_NEAR(camera.currentTime(), state->clipSourceTime(t), tolerance) << "at clip-track time " << t;
        if (inSegment) {
            sawSegment = true;
            EXPECT_DOUBLE_EQ(camera.rate(), 3.0) << "at clip-track time " << t;
        }
        return t > 2.8;
    }));
    EXPECT_TRUE(sawSegment);
    EXPECT_DOUBLE_EQ(camera.rate(), 1.5);
}

TEST_F(PlayerAlignmentTest, AnAddedAudioClipStartsAtItsItemTimeAndPlaysOnTheRecordingsClockAsTheExportMixesIt)
{
    ASSERT_TRUE(load(fixtureMovie(recordingSpec())));
    FixtureMovieSpec soundSpec;
    soundSpec.video = false;
    soundSpec.duration = 3.0;
    soundSpec.container = QStringLiteral("mov");
    soundSpec.audioTracks = {FixtureTone{660.0}};
    // Speed doubled from 1.2 s of source on, and a cut at 2.4…2.8 s: inside the segment the clip
    // runs twice as fast, and what lies under the cut is skipped.
    SpeedSegment segment;
    segment.startTime = 1.2;
    segment.endTime = 2.4;
    segment.speed = 2.0;
    segment.easeIn = segment.easeOut = false;
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{segment});
    state->addCutRegion(2.4, 2.8);
    const auto item = addAudioItem(fixtureMovie(soundSpec), 1.0, 1.5, 0.25);
    // The export's entry for the same item: where in the recording's clock it starts.
    const auto exported = makeAdditionalExportAudioTracks(*state);
    ASSERT_EQ(exported.size(), 1u);
    playback->seek(0.7);
    ASSERT_TRUE(waitUntilReady(clipPlayer(*item)));
    playback->togglePlayback();

    ASSERT_TRUE(stepUntil([&] { return state->currentTime() > 0.95; }));
    EXPECT_DOUBLE_EQ(clipPlayer(*item).rate(), 0.0);
    EXPECT_FLOAT_EQ(clipPlayer(*item).volume(), 0.0f);
    bool sawSegment = false;
    ASSERT_TRUE(stepUntil([&] {
        const double edited = state->currentTime();
        const double source = state->currentSourceTime();
        const bool inSegment = source >= 1.2 + 0.05 && source < 2.4 - 0.05;
        const bool nearEdge = std::abs(source - 1.2) < 0.05 || std::abs(source - 2.4) < 0.05 || std::abs(source - 2.8) < 0.05;
        if (edited >= 1.0 && edited <= 2.45 && !nearEdge) {
            sawSegment = sawSegment || inSegment;
            EXPECT_DOUBLE_EQ(clipPlayer(*item).rate(), inSegment ? 2.0 : 1.0) << edited;
            const double file = source - exported[0].startTime + exported[0].trimStart;
            EXPECT_NEAR(clipPlayer(*item).currentTime(), file, 0.12 + 2 * 0.011) << edited;
        }
        return edited > 2.55;
    }));
    EXPECT_TRUE(sawSegment);
    EXPECT_DOUBLE_EQ(clipPlayer(*item).rate(), 0.0);
}

TEST(AudioClipGain, FadesLikeTheExport)
{
    struct Case {
        double volume, fadeIn, fadeOut, length, offset, gain;
    };
    const Case cases[] = {
        {2.0, 0, 0, 4, 1, 2.0},          // a volume above 1 stays; the player caps what it plays
        {1.0, 2.0, 0, 4, 0.5, 0.25},     // a quarter into the fade-in
        {1.0, 0.01, 0.01, 4, 0.0, 1.0},  // fades of 0.01 s are none
        {1.0, 3.0, 3.0, 4, 3.5, 0.5},    // the fade-in takes 3 s, the fade-out only the 1 s left
        {1.0, 5.0, 0, 4, 2.0, 0.5},      // a fade-in longer than the clip is cut to it
        {1.0, 0, 1.0, 4, 3.75, 0.25},    // a quarter of the fade-out left
        {0.0, 0, 0, 4, 1, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(audioClipGain(c.volume, c.fadeIn, c.fadeOut, c.length, c.offset), c.gain, 1e-9)
            << c.fadeIn << " " << c.fadeOut << " at " << c.offset;
}

} // namespace
} // namespace kelvara::test
