#include "EditingFixture.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"

#include <cmath>
#include <limits>

namespace kelvara::test {
namespace {

using CameraEditing = EditingTest;

CameraTransform tilted()
{
    CameraTransform t;
    t.rotationX = 12;
    return t;
}

TEST_F(CameraEditing, AddsOverTheMarksWithEasesAndSelectsIt)
{
    loadRecording(10);
    DocumentRestore::set(state->markIn, 2.0);
    DocumentRestore::set(state->markOut, 5.0);
    state->addCameraRegion(tilted());
    ASSERT_EQ(state->cameraRegions().size(), 1u);
    const CameraRegion& r = state->cameraRegions()[0];
    EXPECT_DOUBLE_EQ(r.startTime, 2.0);
    EXPECT_DOUBLE_EQ(r.camInTime, 2.45);
    EXPECT_DOUBLE_EQ(r.camOutTime, 4.55);
    EXPECT_DOUBLE_EQ(r.endTime, 5.0);
    EXPECT_EQ(r.easing, CameraEasing::easeInOut);
    EXPECT_EQ(r.transform, tilted());
    EXPECT_EQ(state->selectedCameraRegionID(), r.id);

    state->undo();
    EXPECT_TRUE(state->cameraRegions().empty());
}

TEST_F(CameraEditing, RangeFollowsMarksCutsOrPlayhead)
{
    loadRecording(10);
    // A cut of 1 s before the marks: the region starts at the source time of the In mark.
    state->addCutRegion(0.5, 1.5);
    DocumentRestore::set(state->markIn, 2.0);
    DocumentRestore::set(state->markOut, 5.0);
    EXPECT_DOUBLE_EQ(state->cameraRegionRange().first, 3.0);
    EXPECT_DOUBLE_EQ(state->cameraRegionRange().second, 6.0);

    // Marks 0.3 s apart: around the playhead instead.
    DocumentRestore::set(state->markOut, 2.3);
    PlaybackRuntime::set(state->currentSourceTime, 0.5);
    EXPECT_EQ(state->cameraRegionRange(), std::make_pair(0.0, 2.0));
    PlaybackRuntime::set(state->currentSourceTime, 9.8);
    EXPECT_DOUBLE_EQ(state->cameraRegionRange().first, 8.3);
    EXPECT_DOUBLE_EQ(state->cameraRegionRange().second, 10.0);
}

TEST_F(CameraEditing, EaseLengths)
{
    loadRecording(20);
    PlaybackRuntime::set(state->currentSourceTime, 0.5);
    state->addCameraRegion(tilted()); // 0 to 2 s: 15 % is 0.3 s
    const CameraRegion first = state->cameraRegions()[0];
    EXPECT_NEAR(first.camInTime - first.startTime, 0.3, 1e-12);

    state->resizeCameraRegion(first.id, 0.0, 10.0);
    EXPECT_NEAR(state->cameraRegions()[0].camInTime, 0.6, 1e-12);
    state->resizeCameraRegion(first.id, std::nullopt, 0.8);
    EXPECT_NEAR(state->cameraRegions()[0].camOutTime, 0.65, 1e-12);
    state->resizeCameraRegion(first.id, std::nullopt, 0.39);
    EXPECT_DOUBLE_EQ(state->cameraRegions()[0].endTime, 0.8); // too short: unchanged
    state->resizeCameraRegion(first.id, 0.3, std::nullopt);
    EXPECT_DOUBLE_EQ(state->cameraRegions()[0].startTime, 0.3);
    EXPECT_NEAR(state->cameraRegions()[0].camInTime, 0.45, 1e-12);
    EXPECT_NEAR(state->cameraRegions()[0].camOutTime, 0.65, 1e-12);
}

TEST_F(CameraEditing, ShortRecordingGetsNoRegionWithCrossedEases)
{
    loadRecording(0.3);
    state->addCameraRegion(tilted());
    EXPECT_TRUE(state->cameraRegions().empty());
    EXPECT_TRUE(state->undoStack().empty());

    // Just long enough: eases meet at most in the middle.
    loadRecording(0.4);
    PlaybackRuntime::set(state->currentSourceTime, 0.2);
    state->addCameraRegion(tilted());
    ASSERT_EQ(state->cameraRegions().size(), 1u);
    EXPECT_LE(state->cameraRegions()[0].camInTime, state->cameraRegions()[0].camOutTime);
}

TEST_F(CameraEditing, MovesWithinTheRecording)
{
    loadRecording(10);
    DocumentRestore::set(state->markIn, 2.0);
    DocumentRestore::set(state->markOut, 5.0);
    state->addCameraRegion(tilted());
    const QUuid id = state->cameraRegions()[0].id;
    state->moveCameraRegion(id, 20);
    EXPECT_DOUBLE_EQ(state->cameraRegions()[0].startTime, 7.0);
    EXPECT_DOUBLE_EQ(state->cameraRegions()[0].endTime, 10.0);
    EXPECT_DOUBLE_EQ(state->cameraRegions()[0].camInTime, 7.45);
    state->moveCameraRegion(id, -20);
    EXPECT_DOUBLE_EQ(state->cameraRegions()[0].startTime, 0.0);
    EXPECT_DOUBLE_EQ(state->cameraRegions()[0].endTime, 3.0);
    state->moveCameraRegion(QUuid::createUuid(), 1); // unknown id: nothing
    EXPECT_DOUBLE_EQ(state->cameraRegions()[0].startTime, 0.0);

    // A drag far past either end stops at that end; a delta that is not a number moves nothing.
    struct Case {
        double delta, start;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    for (const Case c : {Case{infinity, 7.0}, Case{std::nan(""), 7.0}, Case{-infinity, 0.0}}) {
        state->moveCameraRegion(id, c.delta);
        const CameraRegion& r = state->cameraRegions()[0];
        EXPECT_DOUBLE_EQ(r.startTime, c.start) << c.delta;
        EXPECT_DOUBLE_EQ(r.camInTime, c.start + 0.45) << c.delta;
        EXPECT_DOUBLE_EQ(r.endTime, c.start + 3.0) << c.delta;
    }
}

TEST_F(CameraEditing, AddingSortsAndDeletingClearsOnlyItsSelection)
{
    loadRecording(10);
    PlaybackRuntime::set(state->currentSourceTime, 6);
    state->addCameraRegion(tilted());
    const QUuid later = state->cameraRegions()[0].id;
    PlaybackRuntime::set(state->currentSourceTime, 2);
    state->addCameraRegion(CameraTransform{});
    const QUuid earlier = state->selectedCameraRegionID().value();
    ASSERT_EQ(state->cameraRegions().size(), 2u);
    EXPECT_EQ(state->cameraRegions()[0].id, earlier);
    EXPECT_EQ(state->cameraRegions()[1].id, later);

    state->deleteCameraRegion(later);
    EXPECT_EQ(state->selectedCameraRegionID(), earlier);
    state->deleteCameraRegion(earlier);
    EXPECT_EQ(state->selectedCameraRegionID(), std::nullopt);

    const auto undoDepth = state->undoStack().size();
    state->deleteCameraRegion(QUuid::createUuid());
    EXPECT_EQ(state->undoStack().size(), undoDepth + 1);
}

TEST_F(CameraEditing, ActiveTransformAndPreview)
{
    loadRecording(10);
    state->setActiveCameraTransform(tilted());
    EXPECT_EQ(state->cameraTransform(), tilted());
    EXPECT_TRUE(state->cameraRegions().empty());
    state->updatePreviewCameraTransform(1);
    EXPECT_EQ(state->previewCameraTransform(), tilted());

    DocumentRestore::set(state->markIn, 2.0);
    DocumentRestore::set(state->markOut, 5.0);
    CameraTransform other;
    other.scale = 1.4;
    state->addCameraRegion(other);
    const QUuid id = state->cameraRegions()[0].id;
    EXPECT_EQ(state->activeCameraTransform(), other);
    CameraTransform edited = other;
    edited.rotationY = 5;
    state->setActiveCameraTransform(edited);
    EXPECT_EQ(state->cameraRegions()[0].transform, edited);
    EXPECT_EQ(state->cameraTransform(), tilted());
    state->setCameraRegionEasing(id, CameraEasing::linear);
    EXPECT_EQ(state->cameraRegions()[0].easing, CameraEasing::linear);

    // Outside every region the preview shows the neutral transform, not the base one.
    state->updatePreviewCameraTransform(1);
    EXPECT_EQ(state->previewCameraTransform(), CameraTransform::neutral());
    state->deleteCameraRegion(id);
    state->updatePreviewCameraTransform(3);
    EXPECT_EQ(state->previewCameraTransform(), tilted());
}

} // namespace
} // namespace kelvara::test
