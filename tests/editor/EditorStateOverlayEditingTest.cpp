#include "EditingFixture.h"

#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "model/TimelineItem.h"
#include "model/TimelineItemWrite.h"

namespace kelvara::test {
namespace {

class OverlayEditing : public EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        loadRecording(60);
    }

    WebcamFullscreenRegion moment(double start, double end, double phase = 0.5)
    {
        WebcamFullscreenRegion m;
        m.id = QUuid::createUuid();
        m.startTime = start;
        m.expandTime = start + phase;
        m.collapseTime = end - phase;
        m.endTime = end;
        return m;
    }
    const WebcamFullscreenRegion& at(int i) const { return state->webcamFullscreenRegions()[std::size_t(i)]; }
    std::shared_ptr<TimelineItem> item(TimelineItemType type, double start, double length, int lane = 0)
    {
        auto made = std::make_shared<TimelineItem>(QUuid::createUuid(), type, start, length, lane);
        DocumentRestore::modify(state->timelineItems, [&](auto& list) { list.push_back(made); });
        return made;
    }
};

// A project may hold no camera slot at all: everything that reads or writes the first slot treats
// it as one empty slot instead of reading past the end of the list.
TEST_F(OverlayEditing, AProjectWithoutCameraSlotsReadsAsOneEmptySlot)
{
    state->webcamFullscreenRegions(); // the usual two slots
    DocumentRestore::set(state->cameras, std::vector<CameraTrack>{});
    EXPECT_TRUE(state->webcamFullscreenRegions().empty());
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), std::nullopt);
    EXPECT_EQ(state->webcamPosition(), CameraTrack().position);
    EXPECT_EQ(state->webcamEnabled(), CameraTrack().enabled);

    state->selectWebcamFullscreenRegion(0, 0);
    state->setCameraLook(0, &CameraTrack::size, 0.5);
    state->addWebcamFullscreenAtPlayhead(3);
    state->moveWebcamFullscreenRegion(0, 5);
    state->resizeWebcamFullscreenRegion(0, 1, 2);
    state->deleteAllWebcamFullscreenRegions();
    EXPECT_TRUE(state->cameras().empty());
    EXPECT_TRUE(state->undoStack().empty());

    // Undo steps taken without slots restore without them.
    state->addOverlayTrack();
    state->undo();
    EXPECT_TRUE(state->cameras().empty());
}

TEST_F(OverlayEditing, AddingAMomentAtThePlayhead)
{
    const struct {
        const char* name;
        double playhead, length;
        bool added;
        double start, expand, collapse, end;
    } cases[] = {
        {"3 s at 10 s", 10, 3, true, 10, 10.5, 12.5, 13},
        {"5 s, 0.6 s before the end", 59.4, 5, true, 59.4, 59.7, 59.7, 60},
        {"0.08 s before the end", 59.92, 5, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PlaybackRuntime::set(state->currentTime, c.playhead);
        state->addWebcamFullscreenAtPlayhead(c.length);
        ASSERT_EQ(state->webcamFullscreenRegions().size(), c.added ? 1u : 0u);
        EXPECT_EQ(state->undoStack().size(), c.added ? 1u : 0u);
        if (!c.added)
            continue;
        EXPECT_NEAR(at(0).startTime, c.start, 1e-9);
        EXPECT_NEAR(at(0).expandTime, c.expand, 1e-9);
        EXPECT_NEAR(at(0).collapseTime, c.collapse, 1e-9);
        EXPECT_NEAR(at(0).endTime, c.end, 1e-9);
    }
}

// The sort an add makes keeps the selection on the moment it named.
TEST_F(OverlayEditing, AnAddKeepsTheSelectedMomentSelected)
{
    DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = {moment(20, 23), moment(40, 43)}; });
    state->selectWebcamFullscreenRegion(0, 1);
    const QUuid selected = at(1).id;
    PlaybackRuntime::set(state->currentTime, 5);
    state->addWebcamFullscreenAtPlayhead(3);
    ASSERT_EQ(state->webcamFullscreenRegions().size(), 3u);
    EXPECT_DOUBLE_EQ(at(0).startTime, 5);
    ASSERT_EQ(state->selectedWebcamFullscreenIndex(), 2);
    EXPECT_EQ(at(2).id, selected);
}

TEST_F(OverlayEditing, MovingAndResizingAMomentKeepsItsPhases)
{
    const struct {
        const char* name;
        bool move;
        std::optional<double> start, end;
        double s, expand, collapse, e;
    } cases[] = {
        {"move by 6 s", true, 16, std::nullopt, 16, 16.5, 19.5, 20},
        {"move past the end", true, 58, std::nullopt, 56, 56.5, 59.5, 60},
        {"move before 0", true, -3, std::nullopt, 0, 0.5, 3.5, 4},
        {"right edge to 16 s", false, std::nullopt, 16, 10, 10.75, 15.25, 16},
        {"left edge leaving 0.2 s is refused", false, 13.8, std::nullopt, 10, 10.5, 13.5, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = {moment(10, 14)}; });
        if (c.move)
            state->moveWebcamFullscreenRegion(0, *c.start);
        else
            state->resizeWebcamFullscreenRegion(0, c.start, c.end);
        EXPECT_NEAR(at(0).startTime, c.s, 1e-9);
        EXPECT_NEAR(at(0).expandTime, c.expand, 1e-9);
        EXPECT_NEAR(at(0).collapseTime, c.collapse, 1e-9);
        EXPECT_NEAR(at(0).endTime, c.e, 1e-9);
    }
    // A stale index changes nothing.
    state->moveWebcamFullscreenRegion(7, 3);
    state->resizeWebcamFullscreenRegion(-1, 3, 5);
    EXPECT_EQ(state->webcamFullscreenRegions().size(), 1u);
}

TEST_F(OverlayEditing, DeletingAllMomentsIsOneUndoStep)
{
    DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = {moment(1, 3), moment(5, 8)}; });
    state->selectWebcamFullscreenRegion(0, 1);
    state->deleteAllWebcamFullscreenRegions();
    EXPECT_TRUE(state->webcamFullscreenRegions().empty());
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), std::nullopt);
    EXPECT_EQ(state->undoStack().size(), 1u);
    state->undo();
    EXPECT_EQ(state->webcamFullscreenRegions().size(), 2u);
}

// Each item edit is one undo step of its own, and none inside a gesture that recorded one.
TEST_F(OverlayEditing, ItemEditsUndoAndAudioTrimFollows)
{
    const auto text = item(TimelineItemType::textOverlay, 2, 3);
    const auto sound = item(TimelineItemType::audioClip, 4, 2, 1);
    AudioClipData audio;
    audio.trimStart = 1;
    audio.fileDuration = 10;
    TimelineItemWrite::set(sound->audioClip, audio);

    state->moveItem(text->id(), 5, 1);
    EXPECT_DOUBLE_EQ(text->startTime(), 5);
    EXPECT_EQ(text->trackIndex(), 1);
    state->setItemVisible(text->id(), false);
    EXPECT_FALSE(text->isVisible());
    EXPECT_EQ(state->undoStack().size(), 2u);

    const std::size_t syncs = services->audioSyncs.size();
    state->beginUndoableGesture();
    state->resizeItem(sound->id(), 3.5, 2.5, 0.5);
    state->resizeItem(sound->id(), 3, 3, 0.0);
    state->endUndoableGesture();
    EXPECT_DOUBLE_EQ(sound->startTime(), 3);
    EXPECT_DOUBLE_EQ(sound->duration(), 3);
    EXPECT_DOUBLE_EQ(sound->audioClip()->trimStart, 0);
    EXPECT_EQ(services->audioSyncs.size(), syncs + 2);
    EXPECT_EQ(state->undoStack().size(), 3u);

    state->undo();
    EXPECT_DOUBLE_EQ(sound->startTime(), 4);
    EXPECT_DOUBLE_EQ(sound->audioClip()->trimStart, 1);
    state->undo();
    state->undo();
    EXPECT_DOUBLE_EQ(text->startTime(), 2);
    EXPECT_EQ(text->trackIndex(), 0);

    // An id that names nothing records nothing.
    const std::size_t steps = state->undoStack().size();
    state->moveItem(QUuid::createUuid(), 1, 0);
    state->resizeItem(QUuid::createUuid(), 1, 1, std::nullopt);
    EXPECT_EQ(state->undoStack().size(), steps);
}

} // namespace
} // namespace kelvara::test
