#include "EditingFixture.h"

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
    state->screenWidth = 1000;
    state->screenHeight = 500;
    state->cursorEvents = std::vector<CursorEvent>{{1, 100, 100}, {4.9, 250, 400}, {5.5, 900, 50}};
    state->currentTime = 5;
    state->addZoomRegionAtPlayhead();
    ASSERT_EQ(state->zoomRegions().size(), 1u);
    expectTimes(state->zoomRegions()[0], {4.5, 4.8, 6.7, 7.0});
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].zoomLevel, 2);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].centerX, 0.25);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].centerY, 0.2);
    EXPECT_EQ(state->undoStack().size(), 1u);

    state->zoomRegions = std::vector<ZoomRegion>{};
    state->addZoomRegionWithLevel(3);
    expectTimes(state->zoomRegions()[0], {4.7, 5.0, 7.2, 7.5});
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].zoomLevel, 3);

    state->zoomRegions = std::vector<ZoomRegion>{};
    state->currentTime = 0.2;
    state->addZoomRegionAtPlayhead();
    expectTimes(state->zoomRegions()[0], {0, 0.3, 1.9, 2.2});
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].centerX, 0.5); // no sample at or before 0.2 s
}

// A source reported without a size (0 × 0, or one side 0) gives no place to zoom on: that axis of
// the centre is the middle, never a value that is not a number and could not be saved.
TEST_F(ZoomEditing, ASourceWithoutASizeZoomsOnTheMiddle)
{
    loadRecording(60);
    state->cursorEvents = std::vector<CursorEvent>{{1, 250, 100}};
    state->currentTime = 5;
    const struct {
        double width, height, centerX, centerY;
    } cases[] = {{0, 0, 0.5, 0.5}, {1000, 0, 0.25, 0.5}, {0, 500, 0.5, 0.8}, {-10, 500, 0.5, 0.8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        state->screenWidth = c.width;
        state->screenHeight = c.height;
        state->zoomRegions = std::vector<ZoomRegion>{};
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
    state->currentTime = 9.9; // region 9.6 to 10: shorter than two ramps
    state->addZoomRegionWithLevel(2);
    ASSERT_EQ(state->zoomRegions().size(), 1u);
    expectTimes(state->zoomRegions()[0], {9.6, 9.8, 9.8, 10});

    state->currentTime = 10; // 9.7 to 10 is below the shortest region: refused
    state->addZoomRegionWithLevel(2);
    EXPECT_EQ(state->zoomRegions().size(), 1u);
}

TEST_F(ZoomEditing, SelectionStaysOnItsRegionWhenAnAddSorts)
{
    loadRecording(60);
    state->currentTime = 20;
    state->addZoomRegionAtPlayhead();
    state->currentTime = 40;
    state->addZoomRegionAtPlayhead();
    state->selectedZoomIndex = 1; // the region at 40 s
    state->currentTime = 5;
    state->addZoomRegionAtPlayhead(); // lands first
    ASSERT_EQ(state->zoomRegions().size(), 3u);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[0].startTime, 4.5);
    ASSERT_EQ(state->selectedZoomIndex(), 2);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[2].startTime, 39.5);

    // Equal start times: the new region goes after the old one.
    state->addZoomRegionWithLevel(4); // 4.7: between
    state->currentTime = 5;
    state->addZoomRegionWithLevel(5);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[1].zoomLevel, 4);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[2].zoomLevel, 5);
    EXPECT_DOUBLE_EQ(state->zoomRegions()[state->selectedZoomIndex().value()].startTime, 39.5);
}

TEST_F(ZoomEditing, LevelRampResizeAndDelete)
{
    loadRecording(60);
    state->currentTime = 10;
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
    state->selectedZoomIndex = 0;
    state->deleteSelectedZoomRegion();
    EXPECT_TRUE(state->zoomRegions().empty());
    EXPECT_EQ(state->selectedZoomIndex(), std::nullopt);
    state->undo();
    EXPECT_EQ(state->zoomRegions().size(), 1u);
}

} // namespace
} // namespace kelvara::test
