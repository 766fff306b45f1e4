#include "EditingFixture.h"
#include "FakePlaybackServices.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"

namespace kelvara::test {
namespace {

using ZoomEditing = EditingTest;

struct Times {
    double start, in, out, end;
};

void expectTimes(const ZoomRegion& r, Times t)
{
    EXPECT_NEAR(r.startTime, t.start, 1e-9);
    EXPECT_NEAR(r.zoomInTime, t.in, 1e-9);
    EXPECT_NEAR(r.zoomOutTime, t.out, 1e-9);
    EXPECT_NEAR(r.endTime, t.end, 1e-9);
}

TEST_F(ZoomEditing, AddsAroundThePlayheadCentredOnThePointer)
{
    loadRecording(60);
    DocumentRestore::set(state->screenWidth, 1000);
    DocumentRestore::set(state->screenHeight, 500);
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{{1, 100, 100}, {4.9, 250, 400}, {5.5, 900, 50}});
    PlaybackRuntime::set(state->currentTime, 5);
    state->addZoomRegionAtPlayhead();
    ASSERT_EQ(state->zoomRegions().size(), 1u);
    expectTimes(state->zoomRegions()[0], {4.5, 4.8, 6.7, 7.0});
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].zoomLevel, 2);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].centerX, 0.25);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].centerY, 0.2);
    EXPECT_EQ(state->undoStack().size(), 1u);

    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    state->addZoomRegionWithLevel(3);
    expectTimes(state->zoomRegions()[0], {4.7, 5.0, 7.2, 7.5});
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].zoomLevel, 3);

    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
    PlaybackRuntime::set(state->currentTime, 0.2);
    state->addZoomRegionAtPlayhead();
    expectTimes(state->zoomRegions()[0], {0, 0.3, 1.9, 2.2});
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].centerX, 0.5); // no sample at or before 0.2 s
}

// A source reported without a size (0 × 0, or one side 0) gives no place to zoom on: that axis of
// the centre is the middle, never a value that is not a number and could not be saved.
TEST_F(ZoomEditing, ASourceWithoutASizeZoomsOnTheMiddle)
{
    loadRecording(60);
    DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{{1, 250, 100}});
    PlaybackRuntime::set(state->currentTime, 5);
    const struct {
        double width, height, centerX, centerY;
    } cases[] = {{0, 0, 0.5, 0.5}, {1000, 0, 0.25, 0.5}, {0, 500, 0.5, 0.8}, {-10, 500, 0.5, 0.8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        DocumentRestore::set(state->screenWidth, c.width);
        DocumentRestore::set(state->screenHeight, c.height);
        DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{});
        state->addZoomRegionAtPlayhead();
        ASSERT_EQ(state->zoomRegions().size(), 1u);
        EXPECT_DOUBLE_EQ(state->zoomRegions()[0].centerX, c.centerX);
        EXPECT_DOUBLE_EQ(state->zoomRegions()[0].centerY, c.centerY);
        EXPECT_TRUE(listToJson<ZoomRegion>(state->zoomRegions()).hasValue());
    }
}

TEST_F(ZoomEditing, NearTheEndRampsShrinkInsteadOfCrossing)
{
    loadRecording(10);
    PlaybackRuntime::set(state->currentTime, 9.9); // region 9.6 to 10: shorter than two ramps
    state->addZoomRegionWithLevel(2);
    ASSERT_EQ(state->zoomRegions().size(), 1u);
    expectTimes(state->zoomRegions()[0], {9.6, 9.8, 9.8, 10});

    PlaybackRuntime::set(state->currentTime, 10); // 9.7 to 10 is below the shortest region: refused
    state->addZoomRegionWithLevel(2);
    EXPECT_EQ(state->zoomRegions().size(), 1u);
}

TEST_F(ZoomEditing, SelectionStaysOnItsRegionWhenAnAddSorts)
{
    loadRecording(60);
    PlaybackRuntime::set(state->currentTime, 20);
    state->addZoomRegionAtPlayhead();
    PlaybackRuntime::set(state->currentTime, 40);
    state->addZoomRegionAtPlayhead();
    state->selectZoomRegion(1); // the region at 40 s
    PlaybackRuntime::set(state->currentTime, 5);
    state->addZoomRegionAtPlayhead(); // lands first
    ASSERT_EQ(state->zoomRegions().size(), 3u);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].startTime, 4.5);
    ASSERT_EQ(state->selectedZoomIndex(), 2);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[2].startTime, 39.5);

    // Equal start times: the new region goes after the old one.
    state->addZoomRegionWithLevel(4); // 4.7: between
    PlaybackRuntime::set(state->currentTime, 5);
    state->addZoomRegionWithLevel(5);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[1].zoomLevel, 4);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[2].zoomLevel, 5);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[state->selectedZoomIndex().value()].startTime, 39.5);
}

TEST_F(ZoomEditing, LevelRampResizeAndDelete)
{
    loadRecording(60);
    PlaybackRuntime::set(state->currentTime, 10);
    state->addZoomRegionAtPlayhead(); // 9.5 to 12
    state->setZoomRegionLevel(0, 2.5);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].zoomLevel, 2.5);

    state->setZoomRegionRamp(0, 5); // longer than half: both ramps meet at the midpoint
    expectTimes(state->zoomRegions()[0], {9.5, 10.75, 10.75, 12});
    state->setZoomRegionRamp(0, -1);
    expectTimes(state->zoomRegions()[0], {9.5, 9.5, 12, 12});
    state->setZoomRegionRamp(0, std::numeric_limits<double>::quiet_NaN());
    expectTimes(state->zoomRegions()[0], {9.5, 9.5, 12, 12});
    EXPECT_EQ(state->undoStack().size(), 5u); // the add, the level and three ramps

    state->resizeZoomRegion(0, 10, 10.39); // too short
    expectTimes(state->zoomRegions()[0], {9.5, 9.5, 12, 12});
    state->resizeZoomRegion(0, 10, 10.4);
    expectTimes(state->zoomRegions()[0], {10, 10.06, 10.34, 10.4});
    state->resizeZoomRegion(0, -5, 80);
    expectTimes(state->zoomRegions()[0], {0, 0.3, 59.7, 60});

    // Out-of-range indexes do nothing at all.
    for (int bad : {-1, 1}) {
        state->setZoomRegionRamp(bad, 1);
        state->setZoomRegionLevel(bad, 9);
        state->resizeZoomRegion(bad, 1, 5);
    }
    EXPECT_EQ(state->undoStack().size(), 7u); // and two resizes

    state->deleteSelectedZoomRegion(); // nothing selected
    EXPECT_EQ(state->zoomRegions().size(), 1u);
    EXPECT_EQ(state->undoStack().size(), 7u);
    state->selectZoomRegion(0);
    state->deleteSelectedZoomRegion();
    EXPECT_TRUE(state->zoomRegions().empty());
    EXPECT_EQ(state->selectedZoomIndex(), std::nullopt);
    state->undo();
    EXPECT_EQ(state->zoomRegions().size(), 1u);
}

// Three regions 10-13, 20-23 and 30-33 s, the one at `selected` selected.
void placeThree(EditorState& state, std::optional<int> selected)
{
    std::vector<ZoomRegion> regions;
    for (double start : {10.0, 20.0, 30.0}) {
        ZoomRegion r;
        r.startTime = start;
        r.zoomInTime = start + 0.3;
        r.zoomOutTime = start + 2.7;
        r.endTime = start + 3;
        r.zoomLevel = 2;
        regions.push_back(r);
    }
    DocumentRestore::set(state.zoomRegions, regions);
    if (selected)
        state.selectZoomRegion(*selected);
    else
        state.clearSelection();
}

// Deleting a region keeps the selection on the region it named, and both deletions undo with
// the selection on the region it named.
TEST_F(ZoomEditing, DeletingKeepsTheSelectionOnItsRegionAndUndoes)
{
    loadRecording(60);
    const struct {
        int deleted;
        std::optional<int> selectedBefore;
        std::optional<int> selectedAfter;
    } cases[] = {{0, 2, 1}, {1, 1, std::nullopt}, {2, 0, 0}, {0, std::nullopt, std::nullopt}, {5, 2, 2}, {-1, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "delete " << c.deleted);
        placeThree(*state, c.selectedBefore);
        const QUuid selectedID = c.selectedBefore ? state->zoomRegions()[std::size_t(*c.selectedBefore)].id : QUuid();
        const auto steps = state->undoStack().size();
        state->deleteZoomRegion(c.deleted);
        EXPECT_EQ(state->selectedZoomIndex(), c.selectedAfter);
        if (c.selectedAfter) {
            EXPECT_EQ(state->zoomRegions()[std::size_t(*c.selectedAfter)].id, selectedID);
        }
        const bool removed = c.deleted >= 0 && c.deleted < 3;
        EXPECT_EQ(state->zoomRegions().size(), removed ? 2u : 3u);
        EXPECT_EQ(state->undoStack().size(), steps + (removed ? 1 : 0));
        if (removed) {
            state->undo();
            EXPECT_EQ(state->zoomRegions().size(), 3u);
            // The selection follows its region back; a deleted selection is not brought back.
            EXPECT_EQ(state->selectedZoomIndex(), c.selectedAfter ? c.selectedBefore : std::nullopt);
        }
    }

    placeThree(*state, 1);
    state->deleteAllZoomRegions();
    EXPECT_TRUE(state->zoomRegions().empty());
    EXPECT_EQ(state->selectedZoomIndex(), std::nullopt);
    const auto steps = state->undoStack().size();
    state->deleteAllZoomRegions(); // nothing left: no step
    EXPECT_EQ(state->undoStack().size(), steps);
    state->undo();
    EXPECT_EQ(state->zoomRegions().size(), 3u);
}

// A move keeps length and ramps, stays inside the recording (a region longer than it sits at 0),
// is undoable, and wakes a paused preview so the moved zoom shows at once.
TEST_F(ZoomEditing, MoveClampsKeepsRampsUndoesAndRefreshesThePreview)
{
    loadRecording(60);
    auto link = std::make_shared<test::FakeDisplayLink>();
    state->setPreviewDisplayLink(link, false);
    const struct {
        double wanted, start;
    } cases[] = {{16, 16}, {-4, 0}, {58, 57}, {std::numeric_limits<double>::quiet_NaN(), 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        placeThree(*state, std::nullopt);
        state->moveZoomRegion(0, c.wanted);
        expectTimes(state->zoomRegions()[0], {c.start, c.start + 0.3, c.start + 2.7, c.start + 3});
    }
    EXPECT_GE(link->starts, 1);

    placeThree(*state, std::nullopt);
    PlaybackRuntime::set(state->duration, 2); // shorter than the region
    state->moveZoomRegion(1, 5);
    expectTimes(state->zoomRegions()[1], {0, 0.3, 2.7, 3});
    state->undo();
    expectTimes(state->zoomRegions()[1], {20, 20.3, 22.7, 23});
}

// Deleting wakes a paused preview too.
TEST_F(ZoomEditing, DeletingRefreshesAPausedPreview)
{
    loadRecording(60);
    for (int all = 0; all < 2; ++all) {
        auto link = std::make_shared<test::FakeDisplayLink>();
        state->setPreviewDisplayLink(link, false);
        placeThree(*state, std::nullopt);
        if (all)
            state->deleteAllZoomRegions();
        else
            state->deleteZoomRegion(1);
        EXPECT_EQ(link->starts, 1) << all;
        state->pausePreviewDisplayLink();
    }
}

} // namespace
} // namespace kelvara::test
