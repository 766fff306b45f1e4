// Every field of the editor look, set to a value other than its default, survives each road it
// travels: a preset (captured, stored, read and applied), the last-used look, the project document,
// and an undo step, which leaves the look alone while it brings the timeline back.

#include "editor/EditorLook.h"
#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "project/LastProjectSettings.h"
#include "project/ProjectRestore.h"
#include "project/ProjectSaving.h"
#include "support/TempHome.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace kelvara {
namespace {

// Text fields hold identifiers that the roads read back by name; each gets another valid one.
const std::map<std::string_view, QString> otherIdentifiers = {
    {"clickSoundID", QStringLiteral("bubble")},
    {"keyboardSoundKitID", QStringLiteral("typewriter")},
    {"zoomSoundID", QStringLiteral("zoomAir")},
};

// A value other than `current`, distinct for every row `n`.
template <typename T>
T otherValue(const T& current, int n, std::string_view key)
{
    const double step = 0.01 * n;
    if constexpr (std::is_same_v<T, double>) {
        return current + step;
    } else if constexpr (std::is_same_v<T, bool>) {
        return !current;
    } else if constexpr (StringRawEnum<T>) {
        const auto cases = allCases<T>();
        const auto at = std::find(cases.begin(), cases.end(), current) - cases.begin();
        return cases[static_cast<std::size_t>(at + 1) % cases.size()];
    } else if constexpr (std::is_same_v<T, QColor>) {
        return QColor::fromRgbF(float(0.1 + step), 0.6f, float(0.9 - step), 0.75f);
    } else if constexpr (std::is_same_v<T, CameraTransform>) {
        return CameraTransform{current.rotationX + step,  current.rotationY + 2 * step, current.rotationZ + 3 * step,
                               current.scale + step,      current.translateX - step,    current.translateY + step,
                               current.perspectiveDistance + step};
    } else {
        static_assert(std::is_same_v<T, QString>);
        const auto other = otherIdentifiers.find(key);
        EXPECT_NE(other, otherIdentifiers.end()) << "no other value for " << key;
        return other == otherIdentifiers.end() ? current : other->second;
    }
}

// Every look field of `state` moved off its default.
void changeEveryLookField(EditorState& state)
{
    int n = 0;
    forEachLookField([&](const auto& field) {
        ++n;
        field.model.set(state, otherValue(field.model.get(state), n, field.key));
    });
}

enum class Expect { all, lastUsedOnly };

// Compares the look of `target` with `source` field by field; with `lastUsedOnly` the fields the
// last-used look leaves out must still hold a fresh model's values.
void expectSameLook(const EditorState& target, const EditorState& source, Expect expect)
{
    const auto fresh = EditorState::create();
    forEachLookField([&](const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        const bool carried = expect == Expect::all || Field::memory == LookMemory::lastUsed;
        const EditorState& expected = carried ? source : *fresh;
        EXPECT_EQ(toStoredForm(field.model.get(target)), toStoredForm(field.model.get(expected))) << field.key;
    });
}

class EditorLookRoundTripTest : public test::TempHomeTest {
protected:
    std::shared_ptr<EditorState> source = [] {
        auto state = EditorState::create();
        changeEveryLookField(*state);
        return state;
    }();
    std::shared_ptr<EditorState> target = EditorState::create();
};

// The round trips below would notice any one field left out: with every other field copied from
// the source (so that switches which turn others on have done so), that field still differs.
TEST_F(EditorLookRoundTripTest, LeavingOutAnyOneFieldIsNoticed)
{
    int fields = 0;
    forEachLookField([&](const auto&) { ++fields; });
    EXPECT_EQ(fields, 63);
    for (int left = 0; left < fields; ++left) {
        const auto partial = EditorState::create();
        int index = 0;
        forEachLookField([&](const auto& field) {
            if (index++ != left)
                field.model.set(*partial, field.model.get(*source));
        });
        index = 0;
        forEachLookField([&](const auto& field) {
            if (index++ == left) {
                EXPECT_NE(toStoredForm(field.model.get(*partial)), toStoredForm(field.model.get(*source))) << field.key;
            }
        });
    }
}

TEST_F(EditorLookRoundTripTest, ThroughAStoredPreset)
{
    const EditorPreset captured = EditorPreset::fromEditorState(*source, QStringLiteral("Mine"));
    const Result<Json> stored = captured.toJson();
    ASSERT_TRUE(stored) << stored.error().message.toStdString();
    const Result<EditorPreset> read = EditorPreset::fromJson(Json::parse(stored->dump()));
    ASSERT_TRUE(read) << read.error().message.toStdString();
    target->applyPreset(*read);
    expectSameLook(*target, *source, Expect::all);
}

TEST_F(EditorLookRoundTripTest, ThroughTheLastUsedLook)
{
    saveLastProjectSettings(*source);
    applyLastProjectSettings(*target);
    expectSameLook(*target, *source, Expect::lastUsedOnly);
}

TEST_F(EditorLookRoundTripTest, ThroughTheProjectDocument)
{
    const Result<QByteArray> bytes = encodeProjectDocument(makeProjectSnapshot(QStringLiteral("P"), *source));
    ASSERT_TRUE(bytes) << bytes.error().message.toStdString();
    const Result<ProjectSnapshot> read = decodeProjectDocument(*bytes);
    ASSERT_TRUE(read) << read.error().message.toStdString();
    applyProjectSnapshot(*read, *target);
    expectSameLook(*target, *source, Expect::all);
}

// The document's form of a model, less the moment of saving: every timeline list in one text.
std::string timelineOf(const EditorState& state)
{
    const Result<QByteArray> bytes = encodeProjectDocument(makeProjectSnapshot(QStringLiteral("P"), state));
    EXPECT_TRUE(bytes);
    return bytes ? QString::fromUtf8(*bytes).remove(QRegularExpression(QStringLiteral("\"savedAt\":\"[^\"]*\""))).toStdString()
                 : std::string();
}

TEST_F(EditorLookRoundTripTest, ThroughAnUndoStep)
{
    EditorState& s = *source;
    PlaybackRuntime::set(s.duration, 60);
    DocumentRestore::set(s.videoClips, std::vector<VideoClip>{VideoClip{newUuid(), QUrl::fromLocalFile(QStringLiteral("/m/a.mov")), 0, 60, 60,
                                                    QStringLiteral("a"), false}});
    DocumentRestore::set(s.cutRegions, std::vector<CutPair>{{4, 5}});
    DocumentRestore::set(s.zoomRegions, std::vector<ZoomRegion>{ZoomRegion{10, 11, 14, 15, 2.5, 0.25, 0.75}});
    DocumentRestore::modify(s.cameras, [](std::vector<CameraTrack>& tracks) {
        tracks[0].fullscreenRegions = {WebcamFullscreenRegion{newUuid(), 20, 21, 24, 25}};
        tracks[1].fullscreenRegions = {WebcamFullscreenRegion{newUuid(), 30, 31, 34, 35}};
    });
    DocumentRestore::set(s.timelineItems, std::vector<std::shared_ptr<TimelineItem>>{
        std::make_shared<TimelineItem>(newUuid(), TimelineItemType::textOverlay, 2, 3, 1)});
    DocumentRestore::set(s.overlayTrackCount, 2);
    SpeedSegment segment;
    segment.startTime = 40;
    segment.endTime = 44;
    segment.speed = 2;
    DocumentRestore::set(s.speedSegments, std::vector<SpeedSegment>{segment});
    DocumentRestore::set(s.markIn, 1.0);
    DocumentRestore::set(s.markOut, 9.0);
    CameraRegion region;
    region.startTime = 50;
    region.camInTime = 51;
    region.camOutTime = 52;
    region.endTime = 53;
    DocumentRestore::set(s.cameraRegions, std::vector<CameraRegion>{region});
    TimelineMarker marker;
    marker.time = 7;
    marker.label = QStringLiteral("intro");
    DocumentRestore::set(s.timelineMarkers, std::vector<TimelineMarker>{marker});
    DocumentRestore::set(s.sourceMicrophoneTrackIndex, 1);
    const std::string before = timelineOf(s);

    s.pushUndo();
    DocumentRestore::set(s.cutRegions, std::vector<CutPair>{});
    DocumentRestore::set(s.zoomRegions, std::vector<ZoomRegion>{});
    DocumentRestore::modify(s.cameras, [&](std::vector<CameraTrack>& tracks) { tracks[0].fullscreenRegions = {}; });
    DocumentRestore::set(s.timelineItems, std::vector<std::shared_ptr<TimelineItem>>{});
    DocumentRestore::set(s.overlayTrackCount, 0);
    DocumentRestore::set(s.speedSegments, std::vector<SpeedSegment>{});
    DocumentRestore::set(s.markIn, std::nullopt);
    DocumentRestore::set(s.markOut, std::nullopt);
    DocumentRestore::set(s.cameraRegions, std::vector<CameraRegion>{});
    DocumentRestore::set(s.timelineMarkers, std::vector<TimelineMarker>{});
    DocumentRestore::set(s.sourceMicrophoneTrackIndex, std::nullopt);
    ASSERT_NE(timelineOf(s), before);

    const auto lookBefore = EditorState::create();
    changeEveryLookField(*lookBefore);
    s.undo();
    EXPECT_EQ(timelineOf(s), before);
    EXPECT_EQ(s.overlayTrackCount(), 2);
    EXPECT_EQ(s.sourceMicrophoneTrackIndex(), std::optional<int>(1));
    expectSameLook(s, *lookBefore, Expect::all);
}

} // namespace
} // namespace kelvara
