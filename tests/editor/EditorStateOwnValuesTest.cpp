// Every operation may be handed a value that lives in the very list it edits (an id read from
// `timelineItems()`, a transform of a camera region, a marker's label); it must not read that value
// after the list has been rewritten. The sanitizers catch a read of the freed list.

#include "EditingFixture.h"

#include "core/Identifiers.h"
#include "editor/DocumentRestore.h"
#include "editor/MediaLibraryItem.h"
#include "editor/PlaybackRuntime.h"
#include "model/SystemColors.h"
#include "model/TimelineItemWrite.h"

namespace kelvara::test {
namespace {

class OwnValues : public EditingTest {
protected:
    void SetUp() override
    {
        EditingTest::SetUp();
        loadRecording(60);
        PlaybackRuntime::set(state->currentTime, 12);
    }

    // Three of each, so a removal moves later elements over the first one.
    void fill()
    {
        for (int i = 0; i < 3; ++i) {
            state->addTextOverlay();
            PlaybackRuntime::set(state->currentTime, state->currentTime() + 1);
        }
        auto item = std::make_shared<TimelineItem>(newUuid(), TimelineItemType::audioClip, 10, 10, 0);
        TimelineItemWrite::set(item->audioClip, AudioClipData{});
        DocumentRestore::modify(state->timelineItems, [&](auto& items) { items.insert(items.begin(), item); });
        PlaybackRuntime::set(state->currentTime, 15);

        std::vector<std::shared_ptr<MediaLibraryItem>> library;
        for (const char* name : {"a.png", "b.png", "c.png"})
            library.push_back(MediaLibraryItem::create(newUuid(), QUrl::fromLocalFile(QStringLiteral("/media/") + name),
                                                       MediaLibraryKind::image, QString::fromLatin1(name), 0));
        DocumentRestore::set(state->mediaLibrary, library);

        std::vector<CameraRegion> regions(3);
        for (std::size_t i = 0; i < regions.size(); ++i) {
            regions[i].startTime = 10.0 * double(i);
            regions[i].camInTime = regions[i].startTime + 0.5;
            regions[i].camOutTime = regions[i].startTime + 2.5;
            regions[i].endTime = regions[i].startTime + 3;
            regions[i].transform.rotationX = 5.0 + double(i);
        }
        DocumentRestore::set(state->cameraRegions, regions);
        state->selectCameraRegion(regions[0].id);

        std::vector<SpeedSegment> segments(3);
        std::vector<WebcamFullscreenRegion> fullscreen(3);
        std::vector<TimelineMarker> markers(3);
        for (std::size_t i = 0; i < 3; ++i) {
            segments[i] = {newUuid(), 10.0 * double(i), 10.0 * double(i) + 2, 2, true, true};
            fullscreen[i].startTime = 10.0 * double(i);
            fullscreen[i].expandTime = fullscreen[i].startTime + 0.5;
            fullscreen[i].collapseTime = fullscreen[i].startTime + 1.5;
            fullscreen[i].endTime = fullscreen[i].startTime + 2;
            markers[i] = {newUuid(), 10.0 * double(i), QStringLiteral("Marker %1").arg(i), systemYellowColor()};
        }
        DocumentRestore::set(state->speedSegments, segments);
        DocumentRestore::modify(state->cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = fullscreen; });
        DocumentRestore::set(state->timelineMarkers, markers);

        auto clips = state->videoClips();
        clips[0].sourceDuration = 20;
        VideoClip second = clips[0];
        second.id = newUuid();
        second.sourceStartTime = 20;
        VideoClip third = second;
        third.id = newUuid();
        third.sourceStartTime = 40;
        DocumentRestore::set(state->videoClips, std::vector<VideoClip>{clips[0], second, third});
    }
};

TEST_F(OwnValues, OperationsTakeWhatTheyEditAsTheirOwnCopy)
{
    struct Case {
        const char* name;
        std::function<void(EditorState&)> call;
        std::function<void(const EditorState&)> check;
    };
    const auto itemCount = [](std::size_t n) { return [n](const EditorState& s) { EXPECT_EQ(s.timelineItems().size(), n); }; };
    const Case cases[] = {
        {"deleteItem", [](EditorState& s) { s.deleteItem(s.timelineItems()[0]->id()); }, itemCount(3)},
        {"duplicateItem", [](EditorState& s) { s.duplicateItem(s.timelineItems()[0]->id()); }, itemCount(5)},
        {"splitAudioClip", [](EditorState& s) { s.splitAudioClip(s.timelineItems()[0]->id()); }, itemCount(5)},
        {"removeMediaLibraryItem", [](EditorState& s) { s.removeMediaLibraryItem(s.mediaLibrary()[0]->id); },
         [](const EditorState& s) { EXPECT_EQ(s.mediaLibrary().size(), 2u); }},
        {"addMediaLibraryItemToTimeline",
         [](EditorState& s) { s.addMediaLibraryItemToTimeline(*s.mediaLibrary()[0], std::nullopt, 0); }, itemCount(5)},
        {"removeVideoClip", [](EditorState& s) { s.removeVideoClip(s.videoClips()[0].id); },
         [](const EditorState& s) { EXPECT_EQ(s.videoClips().size(), 2u); }},
        {"trimVideoClip", [](EditorState& s) { s.trimVideoClip(s.videoClips()[0].id, 0, 10); },
         [](const EditorState& s) { EXPECT_EQ(s.videoClips()[0].sourceDuration, 10); }},
        {"deleteCameraRegion", [](EditorState& s) { s.deleteCameraRegion(s.cameraRegions()[0].id); },
         [](const EditorState& s) { EXPECT_EQ(s.cameraRegions().size(), 2u); }},
        {"resizeCameraRegion", [](EditorState& s) { s.resizeCameraRegion(s.cameraRegions()[0].id, 1.0, std::nullopt); },
         [](const EditorState& s) { EXPECT_EQ(s.cameraRegions()[0].startTime, 1); }},
        {"moveCameraRegion", [](EditorState& s) { s.moveCameraRegion(s.cameraRegions()[0].id, 1.0); },
         [](const EditorState& s) { EXPECT_EQ(s.cameraRegions()[0].startTime, 1); }},
        {"setCameraRegionTransform",
         [](EditorState& s) { s.setCameraRegionTransform(s.cameraRegions()[1].id, s.cameraRegions()[2].transform); },
         [](const EditorState& s) { EXPECT_EQ(s.cameraRegions()[1].transform.rotationX, 7); }},
        {"setCameraRegionEasing",
         [](EditorState& s) { s.setCameraRegionEasing(s.cameraRegions()[0].id, CameraEasing::linear); },
         [](const EditorState& s) { EXPECT_EQ(s.cameraRegions()[0].easing, CameraEasing::linear); }},
        {"addCameraRegion", [](EditorState& s) { s.addCameraRegion(s.cameraRegions()[2].transform); },
         [](const EditorState& s) { EXPECT_EQ(s.cameraRegions().size(), 4u); }},
        {"setActiveCameraTransform", [](EditorState& s) { s.setActiveCameraTransform(s.cameraRegions()[2].transform); },
         [](const EditorState& s) { EXPECT_EQ(s.cameraRegions()[0].transform.rotationX, 7); }},
        {"setSpeedSegmentSpeed", [](EditorState& s) { s.setSpeedSegmentSpeed(s.speedSegments()[0].id, 3); },
         [](const EditorState& s) { EXPECT_EQ(s.speedSegments()[0].speed, 3); }},
        {"removeSpeedSegment", [](EditorState& s) { s.removeSpeedSegment(s.speedSegments()[0].id); },
         [](const EditorState& s) { EXPECT_EQ(s.speedSegments().size(), 2u); }},
        {"removeWebcamFullscreenRegion",
         [](EditorState& s) { s.removeWebcamFullscreenRegion(0, s.webcamFullscreenRegions()[0].id); },
         [](const EditorState& s) { EXPECT_EQ(s.webcamFullscreenRegions().size(), 2u); }},
        {"removeMarker", [](EditorState& s) { s.removeMarker(s.timelineMarkers()[0].id); },
         [](const EditorState& s) { EXPECT_EQ(s.timelineMarkers().size(), 2u); }},
        {"addMarker", [](EditorState& s) { s.addMarker(s.timelineMarkers()[2].label); },
         [](const EditorState& s) { EXPECT_EQ(s.timelineMarkers()[2].label, QStringLiteral("Marker 2")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fill();
        c.call(*state);
        c.check(*state);
    }
}

} // namespace
} // namespace kelvara::test
