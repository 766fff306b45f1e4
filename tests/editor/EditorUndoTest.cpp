#include "EditorTestSupport.h"

#include "editor/DocumentRestore.h"
#include "editor/MediaLibraryItem.h"
#include "editor/PlaybackRuntime.h"
#include "model/SystemColors.h"
#include "model/TimelineItemWrite.h"

#include <QImage>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using EditorUndoTest = test::EditorFixture;

std::shared_ptr<TimelineItem> textItem(const QString& text, double start)
{
    auto item = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::textOverlay, start, 2, 0);
    TextOverlayData payload;
    payload.text = text;
    TimelineItemWrite::set(item->textOverlay, payload);
    return item;
}

// The undoable document as text, to tell one state from another.
QString documentOf(const EditorState& s)
{
    QStringList parts;
    const auto n = [](double v) { return QString::number(v, 'g', 12); };
    for (const auto& [a, b] : s.cutRegions())
        parts << "cut " + n(a) + " " + n(b);
    for (const auto& r : s.zoomRegions())
        parts << "zoom " + n(r.startTime) + " " + n(r.zoomInTime) + " " + n(r.zoomOutTime) + " " + n(r.endTime) + " "
                     + n(r.zoomLevel);
    for (const auto& r : s.cameraRegions())
        parts << "camera " + n(r.startTime) + " " + n(r.endTime) + " " + n(r.transform.rotationX) + " "
                     + toRawString(r.easing);
    for (const auto& r : s.speedSegments())
        parts << "speed " + n(r.startTime) + " " + n(r.endTime) + " " + n(r.speed);
    for (const auto& track : s.cameras())
        for (const auto& r : track.fullscreenRegions)
            parts << "fullscreen " + n(r.startTime) + " " + n(r.endTime);
    for (const auto& item : s.timelineItems())
        parts << "item " + item->id().toString() + " " + n(item->startTime()) + " " + n(item->duration()) + " "
                     + QString::number(item->trackIndex());
    parts << "lanes " + QString::number(s.overlayTrackCount());
    for (const auto& m : s.timelineMarkers())
        parts << "marker " + m.id.toString() + " " + n(m.time);
    parts << "marks " + (s.markIn() ? n(*s.markIn()) : "-") + " " + (s.markOut() ? n(*s.markOut()) : "-");
    for (const auto& c : s.videoClips())
        parts << "clip " + c.id.toString() + " " + n(c.sourceStartTime) + " " + n(c.sourceDuration);
    for (const auto& entry : s.mediaLibrary())
        parts << "library " + entry->id.toString();
    return parts.join(QLatin1Char('\n'));
}

// Every edit of the document is an undo step of its own: one undo takes back that edit alone and
// leaves the edit before it, and redo brings it back.
TEST_F(EditorUndoTest, EveryEditIsItsOwnUndoStep)
{
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const QString picturePath = tempHome.path(QStringLiteral("logo.png"));
    ASSERT_TRUE(picture.save(picturePath, "PNG"));

    const auto prepare = [&] {
        state = EditorState::create();
        state->setPlaybackServices(services);
        PlaybackRuntime::set(state->duration, 60);
        DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 30, 30), clip("B", 0, 30, 30)});
        DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(10, 12), zoom(20, 23)});
        DocumentRestore::set(state->cameraRegions, std::vector<CameraRegion>{cameraRegion(5, 8)});
        state->selectCameraRegion(state->cameraRegions()[0].id);
        DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{segment(40, 45, 2)});
        DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = {fullscreen(25, 27)}; });
        auto audio = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::audioClip, 10, 10, 1);
        TimelineItemWrite::set(audio->audioClip, AudioClipData{});
        DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{textItem("kept", 1), audio});
        DocumentRestore::set(state->overlayTrackCount, 2);
        DocumentRestore::set(state->timelineMarkers, std::vector<TimelineMarker>{TimelineMarker{newUuid(), 3, "m", systemYellowColor()}});
        DocumentRestore::set(state->mediaLibrary, std::vector<std::shared_ptr<MediaLibraryItem>>{MediaLibraryItem::create(
            newUuid(), QUrl::fromLocalFile(QStringLiteral("/media/a.png")), MediaLibraryKind::image, "a", 0)});
        DocumentRestore::set(state->markIn, 15);
        DocumentRestore::set(state->markOut, 18);
        PlaybackRuntime::set(state->currentTime, 16);
        PlaybackRuntime::set(state->currentSourceTime, 16);
        state->addCutRegion(50, 52); // the edit before: it must survive the undo
    };
    const auto cameraID = [](EditorState& s) { return s.cameraRegions()[0].id; };
    const auto item = [](EditorState& s, std::size_t i) { return s.timelineItems()[i]->id(); };
    CameraTransform tilted;
    tilted.rotationX = 0.3;

    // At half speed the marks 15–15.06 span 0.03 s of source: too little to cut.
    const auto markASliver = [](EditorState& s) {
        DocumentRestore::set(s.speedSegments, std::vector<SpeedSegment>{segment(14, 20, 0.5)});
        DocumentRestore::set(s.markOut, 15.06);
    };
    struct Edit {
        const char* name;
        std::function<void(EditorState&)> before; // a starting point other than the common one
        std::function<void(EditorState&)> edit;
    };
    const Edit edits[] = {
        {"addCutRegion", nullptr, [](EditorState& s) { s.addCutRegion(30, 33); }},
        {"clearAllCuts", nullptr, [](EditorState& s) { s.clearAllCuts(); }},
        {"setMarkIn", nullptr, [](EditorState& s) { s.setMarkIn(); }},
        {"setMarkOut", nullptr, [](EditorState& s) { s.setMarkOut(); }},
        {"clearMarks", nullptr, [](EditorState& s) { s.clearMarks(); }},
        {"cutMarkedRange", nullptr, [](EditorState& s) { s.cutMarkedRange(); }},
        {"cutMarkedRange of a sliver", markASliver, [](EditorState& s) { s.cutMarkedRange(); }},
        {"splitVideoClipAtPlayhead", nullptr, [](EditorState& s) { s.splitVideoClipAtPlayhead(); }},
        {"trimVideoClip", nullptr, [](EditorState& s) { s.trimVideoClip(s.videoClips()[0].id, 0, 20); }},
        {"moveVideoClip", nullptr, [](EditorState& s) { s.moveVideoClip(1, 0); }},
        {"addZoomRegionAtPlayhead", nullptr, [](EditorState& s) { s.addZoomRegionAtPlayhead(); }},
        {"addZoomRegionWithLevel", nullptr, [](EditorState& s) { s.addZoomRegionWithLevel(3); }},
        {"setZoomRegionLevel", nullptr, [](EditorState& s) { s.setZoomRegionLevel(0, 3); }},
        {"setZoomRegionRamp", nullptr, [](EditorState& s) { s.setZoomRegionRamp(0, 0.2); }},
        {"resizeZoomRegion", nullptr, [](EditorState& s) { s.resizeZoomRegion(0, 9.0, std::nullopt); }},
        {"deleteSelectedZoomRegion", [](EditorState& s) { s.selectZoomRegion(0); }, [](EditorState& s) { s.deleteSelectedZoomRegion(); }},
        {"addCameraRegion", nullptr, [&](EditorState& s) { s.addCameraRegion(tilted); }},
        {"deleteCameraRegion", nullptr, [&](EditorState& s) { s.deleteCameraRegion(cameraID(s)); }},
        {"resizeCameraRegion", nullptr, [&](EditorState& s) { s.resizeCameraRegion(cameraID(s), 4.0, std::nullopt); }},
        {"moveCameraRegion", nullptr, [&](EditorState& s) { s.moveCameraRegion(cameraID(s), 2); }},
        {"setCameraRegionTransform", nullptr, [&](EditorState& s) { s.setCameraRegionTransform(cameraID(s), tilted); }},
        {"setCameraRegionEasing", nullptr,
         [&](EditorState& s) { s.setCameraRegionEasing(cameraID(s), CameraEasing::smootherstep); }},
        {"setActiveCameraTransform", nullptr, [&](EditorState& s) { s.setActiveCameraTransform(tilted); }},
        {"addTextOverlay", nullptr, [](EditorState& s) { s.addTextOverlay(); }},
        {"deleteItem", nullptr, [&](EditorState& s) { s.deleteItem(item(s, 0)); }},
        {"duplicateItem", nullptr, [&](EditorState& s) { s.duplicateItem(item(s, 0)); }},
        {"splitAudioClip", nullptr, [&](EditorState& s) { s.splitAudioClip(item(s, 1)); }},
        {"removeOverlayTrack", nullptr, [](EditorState& s) { s.removeOverlayTrack(1); }},
        {"importMediaFiles", nullptr, [&](EditorState& s) { s.importMediaFiles({QUrl::fromLocalFile(picturePath)}); }},
        {"removeMediaLibraryItem", nullptr, [](EditorState& s) { s.removeMediaLibraryItem(s.mediaLibrary()[0]->id); }},
        {"addSpeedSegment", nullptr, [](EditorState& s) { s.addSpeedSegment(2); }},
        {"setSpeedSegmentSpeed", nullptr, [](EditorState& s) { s.setSpeedSegmentSpeed(s.speedSegments()[0].id, 3); }},
        {"removeSpeedSegment", nullptr, [](EditorState& s) { s.removeSpeedSegment(s.speedSegments()[0].id); }},
        {"addWebcamFullscreenRegion", nullptr, [](EditorState& s) { s.addWebcamFullscreenRegion(0, 0.5); }},
        {"removeWebcamFullscreenRegion", nullptr,
         [](EditorState& s) { s.removeWebcamFullscreenRegion(0, s.webcamFullscreenRegions()[0].id); }},
        {"addMarker", nullptr, [](EditorState& s) { s.addMarker(QString()); }},
        {"removeMarker", nullptr, [](EditorState& s) { s.removeMarker(s.timelineMarkers()[0].id); }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        prepare();
        if (e.before)
            e.before(*state);
        const QString before = documentOf(*state);
        e.edit(*state);
        const QString after = documentOf(*state);
        ASSERT_NE(after, before);
        state->undo();
        EXPECT_EQ(documentOf(*state), before);
        state->redo();
        EXPECT_EQ(documentOf(*state), after);
    }
}

// A drag edits through many calls and is one undo step, recorded when it begins.
TEST_F(EditorUndoTest, AGestureIsOneUndoStep)
{
    PlaybackRuntime::set(state->duration, 60);
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(10, 12)});
    DocumentRestore::set(state->cameraRegions, std::vector<CameraRegion>{cameraRegion(5, 8)});
    const QUuid camera = state->cameraRegions()[0].id;
    state->addCutRegion(50, 52);
    const QString before = documentOf(*state);

    state->beginUndoableGesture();
    for (double end = 12.5; end <= 15; end += 0.5)
        state->resizeZoomRegion(0, std::nullopt, end);
    state->moveCameraRegion(camera, 1);
    state->moveCameraRegion(camera, 1);
    state->endUndoableGesture();
    EXPECT_EQ(state->zoomRegions()[0].endTime, 15);
    EXPECT_EQ(state->undoStack().size(), 2u);

    state->undo();
    EXPECT_EQ(documentOf(*state), before);

    // Outside a gesture each call is a step of its own.
    state->resizeZoomRegion(0, std::nullopt, 13);
    state->resizeZoomRegion(0, std::nullopt, 14);
    state->undo();
    EXPECT_EQ(state->zoomRegions()[0].endTime, 13);
}

TEST_F(EditorUndoTest, EmptyStacksChangeNothing)
{
    PlaybackRuntime::set(state->duration, 60);
    DocumentRestore::set(state->cutRegions, std::vector<CutPair>{{1, 2}});
    state->undo();
    state->redo();
    EXPECT_EQ(state->cutRegions().size(), 1u);
    EXPECT_TRUE(services->calls.isEmpty());
}

TEST_F(EditorUndoTest, HistoryIsBoundedAndAPushForgetsTheRedos)
{
    PlaybackRuntime::set(state->duration, 100);
    for (int i = 0; i < 60; ++i) {
        DocumentRestore::set(state->overlayTrackCount, i);
        state->pushUndo();
    }
    ASSERT_EQ(state->undoStack().size(), 50u);
    EXPECT_EQ(state->undoStack().front().overlayTrackCount, 10);

    state->undo();
    EXPECT_EQ(state->redoStack().size(), 1u);
    state->pushUndo();
    EXPECT_TRUE(state->redoStack().empty());

    state->undo();
    state->setUndoRedoingForTesting(true);
    state->pushUndo();
    state->setUndoRedoingForTesting(false);
    EXPECT_EQ(state->redoStack().size(), 1u);
    EXPECT_EQ(state->undoStack().size(), 49u);
}

TEST_F(EditorUndoTest, DeletedItemComesBackWithPayloadLockAndPlace)
{
    PlaybackRuntime::set(state->duration, 60);
    auto kept = textItem("kept", 1);
    auto doomed = textItem("secret caption", 5);
    TimelineItemWrite::set(doomed->isLocked, true);
    TimelineItemWrite::set(doomed->label, QStringLiteral("Caption"));
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{kept, doomed});

    state->pushUndo();
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{kept});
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
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{added});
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
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{item});
    state->pushUndo();
    TimelineItemWrite::set(item->startTime, 4);
    TimelineItemWrite::set(item->duration, 9);
    TimelineItemWrite::set(item->trackIndex, 2);
    TimelineItemWrite::set(item->isVisible, false);
    TimelineItemWrite::modify(item->textOverlay, [](auto& payload) { payload->text = QStringLiteral("after"); });
    state->undo();
    EXPECT_EQ(item->startTime(), 1);
    EXPECT_EQ(item->duration(), 2);
    EXPECT_EQ(item->trackIndex(), 0);
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->textOverlay()->text, QStringLiteral("before"));
}

TEST_F(EditorUndoTest, EveryListOfTheTimelineIsRestored)
{
    PlaybackRuntime::set(state->duration, 60);
    state->pushUndo();
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(1, 2)});
    DocumentRestore::set(state->cameraRegions, std::vector<CameraRegion>{cameraRegion(3, 4)});
    DocumentRestore::set(state->speedSegments, std::vector<SpeedSegment>{segment(5, 6, 2)});
    auto tracks = state->cameras();
    tracks[0].fullscreenRegions = {fullscreen(1, 2)};
    tracks[1].fullscreenRegions = {fullscreen(3, 4)};
    DocumentRestore::set(state->cameras, tracks);
    DocumentRestore::set(state->timelineMarkers, std::vector<TimelineMarker>{TimelineMarker{}});
    DocumentRestore::set(state->overlayTrackCount, 3);
    DocumentRestore::set(state->markIn, 2);
    DocumentRestore::set(state->sourceMicrophoneTrackIndex, 1);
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
    PlaybackRuntime::set(state->duration, 60);
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 60, 60)});
    state->addCutRegion(10, 20);
    state->clearAllCuts();
    PlaybackRuntime::set(state->currentSourceTime, 15);
    PlaybackRuntime::set(state->currentTime, 15);
    services->calls.clear();

    state->undo(); // back to the list with the cut [10, 20]
    EXPECT_EQ(services->count("rebuild"), 0);
    EXPECT_EQ(state->currentSourceTime(), 20);
    EXPECT_EQ(state->currentTime(), 10);
    EXPECT_EQ(services->count("syncCameras 20 true true"), 1);
    EXPECT_EQ(services->count("syncAudioClips 20 true true"), 1);

    PlaybackRuntime::set(state->currentTime, 30);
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
    PlaybackRuntime::set(state->duration, 10);
    DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clip("A", 0, 4), clip("B", 0, 6)});
    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(1, 2), zoom(5, 7), zoom(8, 9)});
    const QUuid a = state->videoClips()[0].id;
    state->pushUndo();
    state->rippleEditVideoClips([&] { state->removeVideoClip(a); });
    state->selectZoomRegion(1); // the region now at 4–5, before the deletion at 8–9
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
    DocumentRestore::set(state->markIn, 2);
    DocumentRestore::set(state->markOut, 3);
    DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = {fullscreen(5, 6), fullscreen(7, 8)}; });
    state->selectWebcamFullscreenRegion(0, 1);
    ASSERT_TRUE(state->addWebcamFullscreenRegion(0, 0.5));
    ASSERT_EQ(state->selectedWebcamFullscreenIndex(), std::optional<int>(2));
    state->undo();
    EXPECT_EQ(state->selectedWebcamFullscreenIndex(), std::optional<int>(1));

    // What an undo takes away is no longer selected.
    PlaybackRuntime::set(state->currentSourceTime, 5);
    state->addCameraRegion(CameraTransform{});
    ASSERT_TRUE(state->selectedCameraRegionID().has_value());
    state->undo();
    EXPECT_FALSE(state->selectedCameraRegionID().has_value());

    auto kept = textItem("kept", 1);
    DocumentRestore::set(state->timelineItems, std::vector<std::shared_ptr<TimelineItem>>{kept});
    state->addTextOverlay();
    const QUuid added = state->timelineItems().back()->id();
    state->selectItem(kept->id());
    state->toggleItemInSelection(added);
    ASSERT_EQ(state->selectedItemID(), std::optional<QUuid>(added));
    state->undo();
    // The edited item is one of those still selected.
    EXPECT_EQ(state->selectedItemID(), std::optional<QUuid>(kept->id()));
    EXPECT_EQ(state->selectedItemIDs(), QSet<QUuid>{kept->id()});

    DocumentRestore::set(state->zoomRegions, std::vector<ZoomRegion>{zoom(1, 2)});
    PlaybackRuntime::set(state->currentTime, 5);
    state->pushUndo();
    state->addZoomRegionAtPlayhead();
    state->selectZoomRegion(1);
    state->undo();
    EXPECT_FALSE(state->selectedZoomIndex().has_value());
}

} // namespace
} // namespace kelvara
