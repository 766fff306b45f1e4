#include "project/ProjectSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace kelvara {
namespace {

const char* const kMinimal = R"({"version":2,"name":"P","savedAt":"2025-03-03T13:05:09Z","screenWidth":1512,
"screenHeight":982,"duration":0,"hasSystemAudio":false,"hasMicrophone":false,"cursorEvents":[],"zoomRegions":[]})";

Json minimal()
{
    return Json::parse(kMinimal);
}

Json item()
{
    return Json::parse(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","type":"Image","startTime":1,"duration":2,
        "trackIndex":0,"isLocked":false,"isVisible":true,"label":"",
        "text":{"text":"Hi","fontSize":48,"fontWeight":"Black","textColor":{"r":1,"g":1,"b":1,"a":1},
                "backgroundOpacity":0.6,"backgroundCornerRadius":8,"position":"Nowhere","customX":0.5,"customY":0.5,
                "alignment":1,"animationIn":"Fade In","animationOut":"Fade In","animationDuration":0.3,
                "shadowEnabled":true,"outlineEnabled":false,"outlineColor":{"r":0,"g":0,"b":0,"a":1},"outlineWidth":2},
        "image":{"urlPath":"./a.png","position":"Center","customX":0.5,"customY":0.5,"size":0.25,"opacity":1,
                 "cornerRadius":8,"shadowEnabled":true,"animationIn":"None","animationOut":"None","animationDuration":0.3},
        "blur":{"x":0,"y":0,"width":1,"height":1,"blurRadius":20,"cornerRadius":8,"style":"Gaussian","animateIn":true},
        "transition":{"type":"Wipe","duration":1,"atCutIndex":0}})");
}

Result<ProjectSnapshot> decode(const Json& json)
{
    const std::string text = json.dump();
    return decodeProjectDocument(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

TEST(ProjectDocument, SmallestDocumentDecodesWithEveryOptionalAbsent)
{
    const auto snapshot = decode(minimal());
    ASSERT_TRUE(snapshot) << snapshot.error().message.toStdString();
    EXPECT_EQ(snapshot->name, QStringLiteral("P"));
    EXPECT_FALSE(snapshot->videoClips || snapshot->canvas || snapshot->markIn || snapshot->speed || snapshot->audio
                 || snapshot->cameraRegions || snapshot->keyPressEvents || snapshot->webcam);
    const Json keys = minimal();
    for (const auto& [key, value] : keys.items()) {
        Json without = minimal();
        without.erase(key);
        EXPECT_FALSE(decode(without)) << "without " << key;
        Json nulled = minimal();
        nulled[key] = nullptr;
        EXPECT_FALSE(decode(nulled)) << "null " << key;
    }
}

TEST(ProjectDocument, StrictDecodeTable)
{
    using Edit = std::function<void(Json&)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* failure; // the whole message, or nothing when the document decodes
    } cases[] = {
        {"version 7 is not looked at", [](Json& d) { d["version"] = 7; }, nullptr},
        {"version 2.5", [](Json& d) { d["version"] = 2.5; }, "ProjectSnapshot.version: expected an integer"},
        {"version as 2.0", [](Json& d) { d["version"] = 2.0; }, nullptr},
        {"canvas null reads as absent", [](Json& d) { d["canvas"] = nullptr; }, nullptr},
        {"unknown keys ignored", [](Json& d) { d["future"] = {1, 2}; d["canvas"] = Json::parse(R"({"padding":1,"cornerRadius":2,"shadowRadius":3,"shadowOpacity":0.5,"insetPadding":0,"extra":"x"})"); }, nullptr},
        {"canvas missing a key", [](Json& d) { d["canvas"] = Json::parse(R"({"padding":1,"cornerRadius":2,"shadowRadius":3,"shadowOpacity":0.5})"); }, "ProjectSnapshot.canvas > CanvasSettingsSnap.insetPadding: missing"},
        {"number as integer literal", [](Json& d) { d["screenWidth"] = 2; }, nullptr},
        {"number as string", [](Json& d) { d["screenWidth"] = "2"; }, "ProjectSnapshot.screenWidth: expected a number"},
        {"boolean as 1", [](Json& d) { d["hasMicrophone"] = 1; }, "ProjectSnapshot.hasMicrophone: expected true or false"},
        {"boolean as string", [](Json& d) { d["hasMicrophone"] = "true"; }, "ProjectSnapshot.hasMicrophone: expected true or false"},
        {"savedAt not a date", [](Json& d) { d["savedAt"] = "yesterday"; }, "ProjectSnapshot.savedAt: not a date"},
        {"savedAt with fraction", [](Json& d) { d["savedAt"] = "2025-03-03T13:05:09.5Z"; }, "ProjectSnapshot.savedAt: not a date"},
        {"cursor event without isDrag", [](Json& d) { d["cursorEvents"] = Json::parse(R"([{"timestamp":0,"x":1,"y":2,"isClick":false,"cursorType":"arrow"}])"); }, nullptr},
        {"cursor type Arrow", [](Json& d) { d["cursorEvents"] = Json::parse(R"([{"timestamp":0,"x":1,"y":2,"isClick":false,"cursorType":"Arrow"}])"); }, R"(ProjectSnapshot.cursorEvents[0] > CursorEvent.cursorType: unknown value "Arrow")"},
        {"key class unknown", [](Json& d) { d["keyPressEvents"] = Json::parse(R"([{"timestamp":0,"keyClass":"shift"}])"); }, R"(ProjectSnapshot.keyPressEvents[0] > KeyPressEvent.keyClass: unknown value "shift")"},
        {"second clip without label", [](Json& d) { d["videoClips"] = Json::parse(R"([{"sourceURLPath":"./a","sourceStartTime":0,"sourceDuration":1,"label":"a"},{"sourceURLPath":"./b","sourceStartTime":0,"sourceDuration":1}])"); }, "ProjectSnapshot.videoClips[1] > VideoClipSnap.label: missing"},
        {"background type with trailing space", [](Json& d) { d["background"] = Json::parse(R"({"type":"Gradient ","style":"?","wallpaperPreset":"?","blur":0,"gradientColor1":{"r":0,"g":0,"b":0,"a":1},"gradientColor2":{"r":0,"g":0,"b":0,"a":1},"solidColor":{"r":0,"g":0,"b":0,"a":1}})"); }, nullptr},
        {"colour missing alpha", [](Json& d) { d["timelineMarkers"] = Json::parse(R"([{"time":1,"label":"","color":{"r":0,"g":0,"b":0}}])"); }, "ProjectSnapshot.timelineMarkers[0] > TimelineMarkerSnap.color > CodableColor.a: missing"},
        {"speed segment without id", [](Json& d) { d["speedSegments"] = Json::parse(R"([{"startTime":0,"endTime":1,"speed":2,"easeIn":true,"easeOut":false}])"); }, nullptr},
        {"speed segment with a malformed id", [](Json& d) { d["speedSegments"] = Json::parse(R"([{"id":"nope","startTime":0,"endTime":1,"speed":2,"easeIn":true,"easeOut":false}])"); }, "ProjectSnapshot.speedSegments[0] > SpeedSegmentSnap.id: not a UUID"},
        {"item with image and text payloads, unknown position", [](Json& d) { d["timelineItems"] = Json::array({item()}); }, nullptr},
        {"item kind in lower case", [](Json& d) { Json i = item(); i["type"] = "text"; d["timelineItems"] = Json::array({i}); }, nullptr},
        {"trackIndex 2.5", [](Json& d) { Json i = item(); i["trackIndex"] = 2.5; d["timelineItems"] = Json::array({i}); }, "ProjectSnapshot.timelineItems[0] > TimelineItemSnap.trackIndex: expected an integer"},
        {"trackIndex beyond 64 bits", [](Json& d) { Json i = item(); i["trackIndex"] = 18446744073709551615ULL; d["timelineItems"] = Json::array({i}); }, "ProjectSnapshot.timelineItems[0] > TimelineItemSnap.trackIndex: expected an integer"},
        {"atCutIndex 1.5", [](Json& d) { Json i = item(); i["transition"]["atCutIndex"] = 1.5; d["timelineItems"] = Json::array({i}); }, "ProjectSnapshot.timelineItems[0] > TimelineItemSnap.transition > TransitionSnap.atCutIndex: expected an integer"},
        {"blur keyframe without height", [](Json& d) { Json i = item(); i["blur"]["keyframes"] = Json::parse(R"([{"time":0,"x":0,"y":0,"width":1}])"); d["timelineItems"] = Json::array({i}); }, "ProjectSnapshot.timelineItems[0] > TimelineItemSnap.blur > BlurRegionSnap.keyframes[0] > BlurKeyframe.height: missing"},
        {"text colour of the wrong type", [](Json& d) { Json i = item(); i["text"]["textColor"] = "white"; d["timelineItems"] = Json::array({i}); }, "ProjectSnapshot.timelineItems[0] > TimelineItemSnap.text > TextOverlaySnap.textColor > CodableColor: expected an object"},
        {"camera region easing with hyphens", [](Json& d) { d["cameraRegions"] = Json::parse(R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","startTime":0,"camInTime":1,"camOutTime":2,"endTime":3,"rotationX":0,"rotationY":0,"rotationZ":0,"scale":1,"translateX":0,"translateY":0,"perspectiveDistance":6,"easing":"ease-in-out"}])"); }, nullptr},
        {"keyPressTimestamps of strings", [](Json& d) { d["keyPressTimestamps"] = Json::array({"1"}); }, "ProjectSnapshot.keyPressTimestamps[0]: expected a finite number"},
        {"keystrokeSoundEnabled not a boolean", [](Json& d) { d["audio"] = Json::parse(R"({"systemVolume":1,"micVolume":1,"noiseReduction":false,"clickSoundEnabled":false,"keystrokeSoundEnabled":"yes"})"); }, "ProjectSnapshot.audio > AudioSettingsSnap.keystrokeSoundEnabled: expected true or false"},
        {"top level is an array", [](Json& d) { d = Json::array({minimal()}); }, "ProjectSnapshot: expected an object"},
    };
    for (const Case& c : cases) {
        Json document = minimal();
        c.edit(document);
        const auto result = decode(document);
        EXPECT_EQ(static_cast<bool>(result), c.failure == nullptr) << c.what;
        if (!result && c.failure) {
            EXPECT_EQ(result.error().message.toStdString(), c.failure) << c.what;
            EXPECT_TRUE(result.error().is(ErrorKind::unreadable)) << c.what;
        }
    }
    EXPECT_FALSE(decodeProjectDocument(QByteArray("{\"version\":")));
    EXPECT_FALSE(decodeProjectDocument(QByteArray()));
    EXPECT_FALSE(decodeProjectDocument(QByteArray("{\"name\":\"\xff\"}")));
}

TEST(ProjectDocument, DecodedPayloadsKeepWhatTheyHold)
{
    Json document = minimal();
    document["timelineItems"] = Json::array({item()});
    const auto snapshot = decode(document);
    ASSERT_TRUE(snapshot);
    const TimelineItemSnap& i = snapshot->timelineItems->at(0);
    ASSERT_TRUE(i.text && i.image && i.blur && i.transition);
    EXPECT_FALSE(i.video || i.audio || i.focus || i.annotation);
    EXPECT_EQ(i.text->fontWeight, QStringLiteral("Black"));
    EXPECT_FALSE(i.text->backgroundColor);
    EXPECT_FALSE(i.blur->isContentSpace || i.blur->keyframes || i.blur->extraPadding);
}

TEST(ProjectDocument, EncodingIsCompactOmitsAbsentKeysAndRoundTrips)
{
    auto snapshot = decode(minimal());
    ASSERT_TRUE(snapshot);
    snapshot->markIn = 1.5;
    snapshot->videoClips = std::vector<VideoClipSnap>{};
    const auto bytes = encodeProjectDocument(*snapshot);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->contains('\n'));
    EXPECT_FALSE(bytes->contains("null"));
    EXPECT_FALSE(bytes->contains("markOut"));
    EXPECT_TRUE(bytes->contains(R"("videoClips":[])"));
    EXPECT_TRUE(bytes->startsWith(R"({"version":2,"name":"P","savedAt":"2025-03-03T13:05:09Z")"));
    const auto again = decodeProjectDocument(*bytes);
    ASSERT_TRUE(again);
    EXPECT_EQ(*encodeProjectDocument(*again), *bytes);
}

TEST(ProjectDocument, NonFiniteNumberFailsNamingTheField)
{
    auto snapshot = decode(minimal());
    ASSERT_TRUE(snapshot);
    snapshot->zoom = ZoomSettingsSnap{true, std::nan(""), true, false, 0.5};
    const auto bytes = encodeProjectDocument(*snapshot);
    ASSERT_FALSE(bytes);
    EXPECT_TRUE(bytes.error().message.contains(QStringLiteral("zoomLevel"))) << bytes.error().message.toStdString();

    snapshot->zoom.reset();
    snapshot->timelineItems = std::vector<TimelineItemSnap>{TimelineItemSnap{}};
    snapshot->timelineItems->at(0).id = QUuid::createUuid();
    snapshot->timelineItems->at(0).duration = INFINITY;
    const auto second = encodeProjectDocument(*snapshot);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().message.contains(QStringLiteral("duration"))) << second.error().message.toStdString();
}

TEST(ProjectDocument, PointerAndKeyListsAreWrittenAndReadAsTheWholeTreeWouldBe)
{
    auto snapshot = decode(minimal());
    ASSERT_TRUE(snapshot);
    std::vector<CursorEvent> events;
    for (int i = 0; i < 300; ++i)
        events.push_back(CursorEvent{i / 60.0, 0.1 * i, 1000.0 / (i + 1), i % 50 == 0, cursorTypeAtIndex(i), i % 7 == 0});
    for (const auto& keys : {std::optional<std::vector<KeyPressEvent>>(),
                             std::optional<std::vector<KeyPressEvent>>(std::vector<KeyPressEvent>{}),
                             std::optional<std::vector<KeyPressEvent>>({{0.5, KeyPressClass::space}, {1.25, KeyPressClass::normal}})}) {
        snapshot->cursorEvents = events;
        snapshot->keyPressEvents = keys;
        snapshot->markIn = 2;
        const Result<Json> tree = snapshot->toJson();
        ASSERT_TRUE(tree);
        const auto bytes = encodeProjectDocument(*snapshot);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->toStdString(), tree->dump()) << "the same bytes as the tree's";

        const auto back = decodeProjectDocument(*bytes);
        ASSERT_TRUE(back) << back.error().message.toStdString();
        ASSERT_EQ(back->cursorEvents.size(), events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(back->cursorEvents[i].timestamp, events[i].timestamp);
            EXPECT_EQ(back->cursorEvents[i].y, events[i].y);
            EXPECT_EQ(back->cursorEvents[i].cursorType, events[i].cursorType);
            EXPECT_EQ(back->cursorEvents[i].isDrag, events[i].isDrag);
        }
        EXPECT_EQ(back->keyPressEvents.has_value(), keys.has_value());
        EXPECT_EQ(back->keyPressEvents.value_or(std::vector<KeyPressEvent>{}).size(), keys.value_or(std::vector<KeyPressEvent>{}).size());
        EXPECT_EQ(back->markIn, 2);
    }

    Json document = minimal();
    document["cursorEvents"] = Json::parse(R"([{"timestamp":0,"x":1,"y":2,"isClick":false,"cursorType":"arrow"},
        {"timestamp":0,"y":2,"isClick":false,"cursorType":"arrow"}])");
    const auto bad = decode(document);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, QStringLiteral("ProjectSnapshot.cursorEvents[1] > CursorEvent.x: missing"));
    document["cursorEvents"] = Json::object();
    EXPECT_FALSE(decode(document)) << "a list that is not a list still fails";
    document.erase("cursorEvents");
    EXPECT_FALSE(decode(document)) << "the list is required";
}

} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

TEST(ProjectDocument, TextThatIsNotValidUnicodeNeverFailsASave)
{
    auto snapshot = decodeProjectDocument(QByteArray(kMinimal));
    ASSERT_TRUE(snapshot);
    // A lone surrogate, as a file name of undecodable bytes may leave behind.
    const QString broken = QStringLiteral("/media/clip") + QChar(0xD800) + QStringLiteral(".mov");
    snapshot->videoClips = std::vector<VideoClipSnap>{{broken, 0, 1, broken}};
    const auto bytes = encodeProjectDocument(*snapshot);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(decodeProjectDocument(*bytes));
}

} // namespace
} // namespace kelvara
