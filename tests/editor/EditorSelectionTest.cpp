// The editor's one selection: what Delete removes, in which order, and how selecting one thing
// leaves every other.

#include "editor/EditorSelection.h"
#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kelvara {
namespace {

TEST(EditorSelection, DeleteTakesTheSelectionThenTheDraggedRangeThenTheMarkedRange)
{
    const struct {
        bool selected, dragged, marked;
        DeleteTarget target;
    } cases[] = {
        {true, true, true, DeleteTarget::selection},
        {true, false, true, DeleteTarget::selection},
        {true, true, false, DeleteTarget::selection},
        {true, false, false, DeleteTarget::selection},
        {false, true, true, DeleteTarget::draggedRange},
        {false, true, false, DeleteTarget::draggedRange},
        {false, false, true, DeleteTarget::markedRange},
        {false, false, false, DeleteTarget::nothing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deleteTarget(c.selected, c.dragged, c.marked), c.target)
            << "selected " << c.selected << ", dragged " << c.dragged << ", marked " << c.marked;
}

// A 60 s recording in two clips with a text, a zoom region, a camera region and a webcam moment.
struct Project {
    std::shared_ptr<EditorState> state = EditorState::create();
    QUuid text, blur, zoom, camera, moment, clip;

    Project()
    {
        PlaybackRuntime::set(state->duration, 60);
        std::vector<VideoClip> clips(2);
        for (std::size_t i = 0; i < clips.size(); ++i) {
            clips[i].sourceStartTime = 30.0 * double(i);
            clips[i].sourceDuration = 30;
            clips[i].sourceTotalDuration = 60;
        }
        DocumentRestore::set(state->videoClips, clips);
        clip = clips[1].id;
        PlaybackRuntime::set(state->currentTime, 4);
        state->addTextOverlay();
        text = state->timelineItems().back()->id();
        PlaybackRuntime::set(state->currentTime, 20);
        state->addBlurRegion();
        blur = state->timelineItems().back()->id();
        PlaybackRuntime::set(state->currentTime, 40);
        state->addZoomRegionAtPlayhead();
        zoom = state->zoomRegions().front().id;
        state->addCameraRegion(CameraTransform{});
        camera = state->cameraRegions().front().id;
        DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].url = QUrl::fromLocalFile(QStringLiteral("/recordings/camera.mp4")); });
        PlaybackRuntime::set(state->currentTime, 50);
        state->addWebcamFullscreenAtPlayhead(3);
        moment = state->webcamFullscreenRegions().front().id;
        state->clearSelection();
    }
};

TEST(EditorSelection, SelectingOneThingLeavesEveryOther)
{
    Project p;
    EditorState& s = *p.state;
    const struct {
        const char* name;
        std::function<void()> select;
        EditorSelection expected;
    } steps[] = {
        {"text", [&] { s.selectItem(p.text); }, {{SelectedKind::item, p.text}}},
        {"zoom", [&] { s.selectZoomRegion(0); }, {{SelectedKind::zoomRegion, p.zoom}}},
        {"text with Ctrl", [&] { s.toggleItemInSelection(p.text); }, {{SelectedKind::item, p.text}}},
        {"blur with Ctrl", [&] { s.toggleItemInSelection(p.blur); },
         {{SelectedKind::item, p.text}, {SelectedKind::item, p.blur}}},
        {"camera region", [&] { s.selectCameraRegion(p.camera); }, {{SelectedKind::cameraRegion, p.camera}}},
        {"webcam moment", [&] { s.selectWebcamFullscreenRegion(0, 0); },
         {{SelectedKind::webcamFullscreenRegion, p.moment, 0}}},
        {"clip", [&] { s.selectClip(p.clip); }, {{SelectedKind::clip, p.clip}}},
        {"blur", [&] { s.selectItem(p.blur); }, {{SelectedKind::item, p.blur}}},
        {"an unknown item changes nothing", [&] { s.selectItem(QUuid::createUuid()); }, {{SelectedKind::item, p.blur}}},
        {"cleared", [&] { s.clearSelection(); }, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.select();
        EXPECT_EQ(s.selection(), step.expected);
        // The stored fields change together: the edited item is one of the items selected.
        EXPECT_EQ(s.selectedItemID().has_value(), !s.selectedItemIDs().isEmpty());
        if (s.selectedItemID()) {
            EXPECT_TRUE(s.selectedItemIDs().contains(*s.selectedItemID()));
        }
    }
}

// Adding a text while another is selected selects the new one alone, and Delete removes it.
TEST(EditorSelection, AnAddedItemIsSelectedAloneAndIsWhatDeleteRemoves)
{
    Project p;
    EditorState& s = *p.state;
    s.selectItem(p.text);
    PlaybackRuntime::set(s.currentTime, 30);
    s.addTextOverlay();
    const QUuid added = s.timelineItems().back()->id();
    EXPECT_EQ(s.selectedItemIDs(), QSet<QUuid>{added});
    EXPECT_EQ(s.selection(), (EditorSelection{{SelectedKind::item, added}}));
    EXPECT_TRUE(s.deleteSelection());
    const auto& items = s.timelineItems();
    EXPECT_TRUE(std::none_of(items.begin(), items.end(), [&](const auto& i) { return i->id() == added; }));
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const auto& i) { return i->id() == p.text; }));
    EXPECT_TRUE(s.selection().empty());
    EXPECT_FALSE(s.deleteSelection());
}

TEST(EditorSelection, DeleteRemovesExactlyWhatIsSelected)
{
    const struct {
        const char* name;
        std::function<void(Project&)> select;
        std::size_t items, zooms, cameraRegions, moments, clips;
    } cases[] = {
        {"two items", [](Project& p) { p.state->selectItem(p.text); p.state->toggleItemInSelection(p.blur); }, 0, 1, 1, 1, 2},
        {"zoom region", [](Project& p) { p.state->selectZoomRegion(0); }, 2, 0, 1, 1, 2},
        {"camera region", [](Project& p) { p.state->selectCameraRegion(p.camera); }, 2, 1, 0, 1, 2},
        {"webcam moment", [](Project& p) { p.state->selectWebcamFullscreenRegion(0, 0); }, 2, 1, 1, 0, 2},
        // The second clip carries the zoom region and the webcam moment with it.
        {"clip", [](Project& p) { p.state->selectClip(p.clip); }, 2, 0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        c.select(p);
        const double cuts = p.state->cutRegions().size();
        EXPECT_TRUE(p.state->deleteSelection());
        EXPECT_EQ(p.state->timelineItems().size(), c.items);
        EXPECT_EQ(p.state->zoomRegions().size(), c.zooms);
        EXPECT_EQ(p.state->cameraRegions().size(), c.cameraRegions);
        EXPECT_EQ(p.state->webcamFullscreenRegions().size(), c.moments);
        EXPECT_EQ(p.state->videoClips().size(), c.clips);
        EXPECT_EQ(p.state->cutRegions().size(), cuts);
        EXPECT_TRUE(p.state->selection().empty());
    }
}

// A selection left on something undo took away is no selection, and the last clip is never
// deleted.
TEST(EditorSelection, StaleNamesSelectNothingAndTheLastClipStays)
{
    Project p;
    EditorState& s = *p.state;
    PlaybackRuntime::set(s.currentTime, 10);
    s.addTextOverlay();
    s.undo();
    EXPECT_TRUE(s.selection().empty());
    EXPECT_TRUE(s.selectedItemIDs().isEmpty());

    s.selectClip(p.clip);
    ASSERT_TRUE(s.deleteSelection());
    ASSERT_EQ(s.videoClips().size(), 1u);
    s.undo();
    ASSERT_EQ(s.videoClips().size(), 2u);
    EXPECT_TRUE(s.selection().empty()) << "the clip deleted before the undo was not selected then";
    s.selectClip(s.videoClips()[0].id);
    s.deleteVideoClip(p.clip);
    ASSERT_EQ(s.videoClips().size(), 1u);
    const auto steps = s.undoStack().size();
    EXPECT_FALSE(s.deleteSelection()) << "a refused delete reported as done";
    EXPECT_EQ(s.videoClips().size(), 1u);
    EXPECT_EQ(s.undoStack().size(), steps);
}

} // namespace
} // namespace kelvara
