#include "EditorTestSupport.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using EditorUndoTest = test::EditorFixture;

std::shared_ptr<TimelineItem> textItem(const QString& text, double start)
{
    auto item = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::textOverlay, start, 2, 0);
    TextOverlayData payload;
    payload.text = text;
    item->textOverlay = payload;
    return item;
}

TEST_F(EditorUndoTest, EmptyStacksChangeNothing)
{
    state->duration = 60;
    state->cutRegions = std::vector<CutPair>{{1, 2}};
    state->undo();
    state->redo();
    EXPECT_EQ(state->cutRegions().size(), 1u);
    EXPECT_TRUE(services->calls.isEmpty());
}

TEST_F(EditorUndoTest, HistoryIsBoundedAndAPushForgetsTheRedos)
{
    state->duration = 100;
    for (int i = 0; i < 60; ++i) {
        state->overlayTrackCount = i;
        state->pushUndo();
    }
    ASSERT_EQ(state->undoStack().size(), 50u);
    EXPECT_EQ(state->undoStack().front().overlayTrackCount, 10);

    state->undo();
    EXPECT_EQ(state->redoStack().size(), 1u);
    state->pushUndo();
    EXPECT_TRUE(state->redoStack().empty());

    state->undo();
    state->isUndoRedoing = true;
    state->pushUndo();
    state->isUndoRedoing = false;
    EXPECT_EQ(state->redoStack().size(), 1u);
    EXPECT_EQ(state->undoStack().size(), 49u);
}

TEST_F(EditorUndoTest, DeletedItemComesBackWithPayloadLockAndPlace)
{
    state->duration = 60;
    auto kept = textItem("kept", 1);
    auto doomed = textItem("secret caption", 5);
    doomed->isLocked = true;
    doomed->label = QStringLiteral("Caption");
    state->timelineItems = std::vector<std::shared_ptr<TimelineItem>>{kept, doomed};

    state->pushUndo();
    state->timelineItems = std::vector<std::shared_ptr<TimelineItem>>{kept};
    state->undo();

    const auto& items = state->timelineItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], kept); // live items stay the same objects
    EXPECT_EQ(items[1]->id(), doomed->id());
    ASSERT_TRUE(items[1]->textOverlay().has_value());
    EXPECT_EQ(items[1]->textOverlay()->text, QStringLiteral("secret caption"));
    EXPECT_TRUE(items[1]->isLocked());
    EXPECT_EQ(items[1]->label(), QStringLiteral("Caption"));
    EXPECT_EQ(items[1]->startTime(), 5);

    // Redo deletes it again; a second undo brings it back once more.
    state->redo();
    EXPECT_EQ(state->timelineItems().size(), 1u);
    state->undo();
    EXPECT_EQ(state->timelineItems().size(), 2u);
}

TEST_F(EditorUndoTest, AddedItemGoesAndRedoBringsItBack)
{
    state->pushUndo();
    auto added = textItem("new", 3);
    state->timelineItems = std::vector<std::shared_ptr<TimelineItem>>{added};
    state->undo();
    EXPECT_TRUE(state->timelineItems().empty());
    state->redo();
    ASSERT_EQ(state->timelineItems().size(), 1u);
    EXPECT_EQ(state->timelineItems()[0]->id(), added->id());
    EXPECT_EQ(state->timelineItems()[0]->textOverlay()->text, QStringLiteral("new"));
}

TEST_F(EditorUndoTest, ItemEditsAndPayloadEditsAreUndone)
{
    auto item = textItem("before", 1);
    state->timelineItems = std::vector<std::shared_ptr<TimelineItem>>{item};
    state->pushUndo();
    item->startTime = 4;
    item->duration = 9;
    item->trackIndex = 2;
    item->isVisible = false;
    item->textOverlay.modify([](auto& payload) { payload->text = QStringLiteral("after"); });
    state->undo();
    EXPECT_EQ(item->startTime(), 1);
    EXPECT_EQ(item->duration(), 2);
    EXPECT_EQ(item->trackIndex(), 0);
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->textOverlay()->text, QStringLiteral("before"));
}

TEST_F(EditorUndoTest, EveryListOfTheTimelineIsRestored)
{
    state->duration = 60;
    state->pushUndo();
    state->zoomRegions = std::vector<ZoomRegion>{zoom(1, 2)};
    state->cameraRegions = std::vector<CameraRegion>{cameraRegion(3, 4)};
    state->speedSegments = std::vector<SpeedSegment>{segment(5, 6, 2)};
    auto tracks = state->cameras();
    tracks[0].fullscreenRegions = {fullscreen(1, 2)};
    tracks[1].fullscreenRegions = {fullscreen(3, 4)};
    state->cameras = tracks;
    state->timelineMarkers = std::vector<TimelineMarker>{TimelineMarker{}};
    state->overlayTrackCount = 3;
    state->markIn = 2;
    state->sourceMicrophoneTrackIndex = 1;
    services->calls.clear();

    state->undo();
    EXPECT_TRUE(state->zoomRegions().empty());
    EXPECT_TRUE(state->cameraRegions().empty());
    EXPECT_TRUE(state->speedSegments().empty());
    EXPECT_TRUE(state->cameras()[0].fullscreenRegions.empty());
    EXPECT_TRUE(state->cameras()[1].fullscreenRegions.empty());
    EXPECT_TRUE(state->timelineMarkers().empty());
    EXPECT_EQ(state->overlayTrackCount(), 0);
    EXPECT_FALSE(state->markIn().has_value());
    EXPECT_FALSE(state->sourceMicrophoneTrackIndex().has_value());
    // The track index changed the mix, so that alone rebuilds once; clips did not change.
    EXPECT_EQ(services->count("rebuild"), 1);

    state->redo();
    EXPECT_EQ(state->cameras()[1].fullscreenRegions.size(), 1u);
    EXPECT_EQ(state->timelineMarkers().size(), 1u);
    EXPECT_EQ(state->sourceMicrophoneTrackIndex(), std::optional<int>(1));
}

TEST_F(EditorUndoTest, OnlyClipChangesRebuildAndThePlayheadLeavesRestoredCuts)
{
    state->duration = 60;
    state->videoClips = std::vector<VideoClip>{clip("A", 0, 60, 60)};
    state->addCutRegion(10, 20);
    state->clearAllCuts();
    state->currentSourceTime = 15;
    state->currentTime = 15;
    services->calls.clear();

    state->undo(); // back to the list with the cut [10, 20]
    EXPECT_EQ(services->count("rebuild"), 0);
    EXPECT_EQ(state->currentSourceTime(), 20);
    EXPECT_EQ(state->currentTime(), 10);
    EXPECT_EQ(services->count("syncCameras 20 true true"), 1);
    EXPECT_EQ(services->count("syncAudioClips 20 true true"), 1);

    state->currentTime = 30;
    state->splitVideoClipAtPlayhead();
    services->calls.clear();
    state->undo();
    EXPECT_EQ(state->videoClips().size(), 1u);
    EXPECT_EQ(services->count("rebuild"), 1);
}

// A selection names a region, not a place in a list: through undo and redo it stays on that region
// wherever the restored list puts it, and is cleared when the region is not there.
TEST_F(EditorUndoTest, SelectionsStayOnTheirRegionThroughUndoAndRedo)
{
    // Deleting clip A (0–4) ripples the zoom regions on B (4–10) 4 s earlier and drops A's own.
    state->duration = 10;
    state->videoClips = std::vector<VideoClip>{clip("A", 0, 4), clip("B", 0, 6)};
    state->zoomRegions = std::vector<ZoomRegion>{zoom(1, 2), zoom(5, 7), zoom(8, 9)};
    const QUuid a = state->videoClips()[0].id;
    state->pushUndo();
    state->rippleEditVideoClips([&] { state->removeVideoClip(a); });
    state->selectedZoomIndex = 1; // the region now at 4–5, before the deletion at 8–9
    state->undo();
    ASSERT_EQ(state->selectedZoomIndex(), std::optional<int>(2));
    EXPECT_EQ(state->zoomRegions()[2].startTime, 8);
    state->redo();
    EXPECT_EQ(state->selectedZoomIndex(), std::optional<int>(1));
    state->undo();
    state->deleteSelectedZoomRegion();
    ASSERT_EQ(state->zoomRegions().size(), 2u);
    EXPECT_EQ(state->zoomRegions()[1].startTime, 5); // the one the user selected went

    // A full-screen region added before the selected one moves it down the list; undoing the
    // addition brings the selection back to its place.
    state->markIn = 2;
    state->markOut = 3;
    state->setWebcamFullscreenRegions({fullscreen(5, 6), fullscreen(7, 8)});
    state->setSelectedWebcamFullscreenIndex(1);
    ASSERT_TRUE(state->addWebcamFullscreenRegion(0, 0.5));
    ASSERT_EQ(state->selectedWebcamFullscreenIndex(), std::optional<int>(2));
    state->undo();
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), std::optional<int>(1));

    // What an undo takes away is no longer selected.
    state->currentSourceTime = 5;
    state->addCameraRegion(CameraTransform{});
    ASSERT_TRUE(state->selectedCameraRegionID().has_value());
    state->undo();
    EXPECT_FALSE(state->selectedCameraRegionID().has_value());

    auto kept = textItem("kept", 1);
    state->timelineItems = std::vector<std::shared_ptr<TimelineItem>>{kept};
    state->addTextOverlay();
    const QUuid added = state->timelineItems().back()->id();
    state->selectedItemIDs = QSet<QUuid>{kept->id(), added};
    ASSERT_EQ(state->selectedItemID(), std::optional<QUuid>(added));
    state->undo();
    EXPECT_FALSE(state->selectedItemID().has_value());
    EXPECT_EQ(state->selectedItemIDs(), QSet<QUuid>{kept->id()});

    state->zoomRegions = std::vector<ZoomRegion>{zoom(1, 2)};
    state->currentTime = 5;
    state->pushUndo();
    state->addZoomRegionAtPlayhead();
    state->selectedZoomIndex = 1;
    state->undo();
    EXPECT_FALSE(state->selectedZoomIndex().has_value());
}

} // namespace
} // namespace kelvara
