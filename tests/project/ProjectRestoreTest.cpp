#include "editor/EditorState.h"
#include "editor/DocumentRestore.h"
#include "editor/PlaybackRuntime.h"
#include "platform/system/UserDefaults.h"
#include "project/LastProjectSettings.h"
#include "project/ProjectRestore.h"
#include "project/ProjectSaving.h"
#include "project/TimelineItemConversion.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

Result<ProjectSnapshot> documentWith(const char* extra)
{
    std::string text = R"({"version":2,"name":"P","savedAt":"2025-03-03T13:05:09Z","screenWidth":1,"screenHeight":1,
        "duration":60,"hasSystemAudio":false,"hasMicrophone":false,"cursorEvents":[],"zoomRegions":[])";
    if (*extra)
        text += std::string(",") + extra;
    text += "}";
    return decodeProjectDocument(QByteArray::fromStdString(text));
}

class ProjectRestoreTest : public test::TempHomeTest {
protected:
    std::shared_ptr<EditorState> state = EditorState::create();
    void apply(const char* extra)
    {
        const auto snapshot = documentWith(extra);
        ASSERT_TRUE(snapshot) << snapshot.error().message.toStdString();
        applyProjectSnapshot(*snapshot, *state);
    }
};

TEST_F(ProjectRestoreTest, RequiredKeysAloneOnlyClearTheMarks)
{
    DocumentRestore::set(state->markIn, 1.0);
    DocumentRestore::set(state->markOut, 2.0);
    DocumentRestore::set(state->padding, 0.3);
    DocumentRestore::set(state->overlayTrackCount, 3);
    apply("");
    EXPECT_FALSE(state->markIn().has_value());
    EXPECT_FALSE(state->markOut().has_value());
    EXPECT_EQ(state->padding(), 0.3);
    EXPECT_EQ(state->overlayTrackCount(), 3);
    EXPECT_EQ(state->cameras().size(), 2u);
}

// Pointer samples and key presses belong to the recording; one at 4.1 million seconds in a damaged
// document would have the editor bake and play through all of it. The trackers run a little past
// the movie's end, so samples just after it stay.
TEST_F(ProjectRestoreTest, EventsOutsideTheRecordingAreLeftOut)
{
    const auto times = [](const auto& events) {
        std::vector<double> t;
        for (const auto& e : events)
            t.push_back(e.timestamp);
        return t;
    };
    for (const double knownLength : {10.0, 0.0}) {
        SCOPED_TRACE(knownLength);
        PlaybackRuntime::set(state->duration, knownLength); // without a length of its own, the document's (60 s) bounds them
        DocumentRestore::set(state->cursorEvents, std::vector<CursorEvent>{{-3, 1, 1}, {1, 1, 1}, {12, 1, 1}, {63, 1, 1}, {4.1e6, 1, 1}});
        DocumentRestore::set(state->keyPressEvents, std::vector<KeyPressEvent>{{-1, KeyPressClass::normal}, {1, KeyPressClass::space},
                                                           {14.9, KeyPressClass::enter}, {4.1e6, KeyPressClass::normal}});
        apply("");
        if (knownLength > 0) {
            EXPECT_EQ(times(state->cursorEvents()), (std::vector<double>{1, 12}));
            EXPECT_EQ(times(state->keyPressEvents()), (std::vector<double>{1, 14.9}));
        } else {
            EXPECT_EQ(times(state->cursorEvents()), (std::vector<double>{1, 12, 63}));
            EXPECT_EQ(times(state->keyPressEvents()), (std::vector<double>{1, 14.9}));
        }
    }
}

TEST_F(ProjectRestoreTest, UnknownStringsFallBackPerField)
{
    DocumentRestore::set(state->backgroundStyle, BackgroundStyle::blue);
    DocumentRestore::modify(state->cameras, [](std::vector<CameraTrack>& t) { t[0].position = WebcamPosition::topLeft; });
    apply(R"("background":{"type":"Gradient","style":"Plaid","wallpaperPreset":"Tahoe","blur":1,
             "gradientColor1":{"r":0,"g":0,"b":0,"a":1},"gradientColor2":{"r":0,"g":0,"b":0,"a":1},"solidColor":{"r":0,"g":0,"b":0,"a":1}},
             "webcam":{"enabled":false,"position":"Center","size":0.2,"roundness":0.1,"mirror":true,"backgroundRemoval":false,
             "borderWidth":1,"borderOpacity":1,"shadow":false,"opacity":0.5,"startOffset":-2},
             "cameraRegions":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","startTime":0,"camInTime":1,"camOutTime":2,"endTime":3,
             "rotationX":0,"rotationY":0,"rotationZ":0,"scale":1,"translateX":0,"translateY":0,"perspectiveDistance":6,"easing":"ease-in-out"}],
             "audio":{"systemVolume":1,"micVolume":1,"noiseReduction":false,"autoAudioEnhance":true,"clickSoundEnabled":false,"keyboardSoundID":"clicky"},
             "timelineItems":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","type":"text","startTime":0,"duration":1,"trackIndex":0,
             "isLocked":false,"isVisible":true,"label":""}])");
    EXPECT_EQ(state->backgroundType(), BackgroundType::gradient);
    EXPECT_EQ(state->backgroundStyle(), BackgroundStyle::blue);
    EXPECT_EQ(state->wallpaperPreset(), WallpaperPreset::tahoe);
    EXPECT_FALSE(state->systemWallpaperURL().has_value());
    EXPECT_EQ(state->cameras()[0].position, WebcamPosition::topLeft);
    EXPECT_EQ(state->cameras()[0].startOffset, 0);
    EXPECT_FALSE(state->cameras()[0].enabled);
    EXPECT_EQ(state->cameraRegions().at(0).easing, CameraEasing::easeInOut);
    EXPECT_FALSE(state->noiseReduction());
    EXPECT_TRUE(state->volumeNormalization());
    EXPECT_TRUE(state->voiceClarity());
    EXPECT_EQ(state->keyboardSoundKitID(), QStringLiteral("holypanda"));
    EXPECT_EQ(state->timelineItems().at(0)->type(), TimelineItemType::textOverlay);
}

TEST_F(ProjectRestoreTest, DocumentValuesAreBroughtIntoRange)
{
    DocumentRestore::set(state->overlayTrackCount, 3);
    apply(R"("timelineItems":[
               {"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","type":"Text","startTime":0,"duration":1,"trackIndex":4,"isLocked":false,"isVisible":true,"label":""},
               {"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E50","type":"Text","startTime":0,"duration":1,"trackIndex":1000000,"isLocked":false,"isVisible":true,"label":""},
               {"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E51","type":"Text","startTime":0,"duration":-1,"trackIndex":0,"isLocked":false,"isVisible":true,"label":""},
               {"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E52","type":"Text","startTime":-5,"duration":1,"trackIndex":0,"isLocked":false,"isVisible":true,"label":""}],
             "cutRegions":[{"start":30,"end":20},{"start":5,"end":10},{"start":8,"end":12},{"start":1,"end":1.01},{"start":-4,"end":2},{"start":50,"end":99}],
             "speedSegments":[{"startTime":0,"endTime":5,"speed":0,"easeIn":false,"easeOut":false},{"startTime":5,"endTime":1,"speed":2,"easeIn":false,"easeOut":false},
                              {"startTime":6,"endTime":8,"speed":1e300,"easeIn":false,"easeOut":false}],
             "speed":-3,"markIn":-1,"markOut":4,
             "videoClips":[{"sourceURLPath":"/m/a.mov","sourceStartTime":0,"sourceDuration":-1,"label":"a"},{"sourceURLPath":"","sourceStartTime":0,"sourceDuration":2,"label":"b"},
                           {"sourceURLPath":"/m/missing.mov","sourceStartTime":1,"sourceDuration":2,"label":"c"}])");
    ASSERT_EQ(state->timelineItems().size(), 2u);
    EXPECT_EQ(state->timelineItems()[1]->trackIndex(), kMaximumOverlayLanes - 1);
    EXPECT_EQ(state->overlayTrackCount(), kMaximumOverlayLanes);
    EXPECT_EQ(state->cutRegions(), (std::vector<CutPair>{{0, 2}, {5, 12}, {20, 30}, {50, 60}}));
    ASSERT_EQ(state->speedSegments().size(), 2u);
    EXPECT_EQ(state->speedSegments()[0].speed, TimeMap::slowestOfferedSpeed);
    EXPECT_EQ(state->speedSegments()[1].speed, TimeMap::fastestOfferedSpeed);
    EXPECT_EQ(state->speed(), TimeMap::slowestOfferedSpeed);
    EXPECT_FALSE(state->markIn().has_value());
    EXPECT_EQ(state->markOut(), 4.0);
    // The clip whose file is gone stays (offline); refused and empty clips do not.
    ASSERT_EQ(state->videoClips().size(), 1u);
    EXPECT_EQ(state->videoClips()[0].label, QStringLiteral("c"));
    EXPECT_EQ(state->videoClips()[0].sourceTotalDuration, 3);
    EXPECT_TRUE(state->videoClips()[0].isOffline);
}

TEST_F(ProjectRestoreTest, LaneCountGrowsButNeverShrinks)
{
    DocumentRestore::set(state->overlayTrackCount, 3);
    apply(R"("timelineItems":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","type":"Text","startTime":0,"duration":1,"trackIndex":0,"isLocked":false,"isVisible":true,"label":""}])");
    EXPECT_EQ(state->overlayTrackCount(), 3);
    apply(R"("timelineItems":[])");
    EXPECT_TRUE(state->timelineItems().empty());
    EXPECT_EQ(state->overlayTrackCount(), 3);
}

TEST(KeyboardKit, StoredIdentifiersNormalise)
{
    const std::pair<const char*, const char*> cases[] = {
        {"cherrybrown", "cherrybrown"}, {"holypanda", "holypanda"}, {"typewriter", "typewriter"},
        {"kbdTypewriter", "typewriter"}, {"kbdClicky", "holypanda"}, {"clicky", "holypanda"},
        {"crisp", "holypanda"},         {"hollow", "holypanda"},    {"Typewriter", "cherrybrown"}, {"", "cherrybrown"}};
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(normalizedKeyboardKitID(QString::fromUtf8(stored)), QString::fromUtf8(expected)) << stored;
}

TEST(Relativize, OnlyPathsInsideTheFolderBecomeRelative)
{
    ProjectSnapshot snapshot;
    snapshot.videoClips = std::vector<VideoClipSnap>{{QStringLiteral("/p/P.kelvara/recording.mov"), 0, 1, {}},
                                                     {QStringLiteral("/p/P.kelvara/sub/c.mov"), 0, 1, {}},
                                                     {QStringLiteral("/p/P.kelvara"), 0, 1, {}},
                                                     {QStringLiteral("/p/P.kelvara2/x.mov"), 0, 1, {}}};
    BackgroundSettingsSnap background;
    background.imageURLPath = QStringLiteral("/p/P.kelvara/bg.png");
    background.systemWallpaperPath = QStringLiteral("/p/P.kelvara/wall.png");
    snapshot.background = background;
    relativizeProjectMediaPaths(snapshot, QUrl::fromLocalFile(QStringLiteral("/p/P.kelvara")));
    EXPECT_EQ(snapshot.videoClips->at(0).sourceURLPath, QStringLiteral("./recording.mov"));
    EXPECT_EQ(snapshot.videoClips->at(1).sourceURLPath, QStringLiteral("./sub/c.mov"));
    EXPECT_EQ(snapshot.videoClips->at(2).sourceURLPath, QStringLiteral("/p/P.kelvara"));
    EXPECT_EQ(snapshot.videoClips->at(3).sourceURLPath, QStringLiteral("/p/P.kelvara2/x.mov"));
    EXPECT_EQ(*snapshot.background->imageURLPath, QStringLiteral("./bg.png"));
    EXPECT_EQ(*snapshot.background->systemWallpaperPath, QStringLiteral("/p/P.kelvara/wall.png"));
}

class LastProjectSettingsTest : public test::TempHomeTest {};

TEST_F(LastProjectSettingsTest, SavedLookAppliesToANewModel)
{
    const QString wallpaper = tempHome.path(QStringLiteral(".local/share/backgrounds/w.png"));
    QDir().mkpath(tempHome.path(QStringLiteral(".local/share/backgrounds")));
    QFile file(wallpaper);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    auto source = EditorState::create();
    DocumentRestore::set(source->padding, 0.2);
    DocumentRestore::set(source->backgroundType, BackgroundType::color);
    DocumentRestore::set(source->wallpaperPreset, WallpaperPreset::storm);
    DocumentRestore::set(source->deviceFrame, DeviceFrame::ipadMini);
    DocumentRestore::set(source->speed, 1.25);
    DocumentRestore::set(source->zoomLevel, 3.5);
    source->setCameraLook(0, &CameraTrack::position, WebcamPosition::topRight);
    source->setCameraLook(0, &CameraTrack::aspect, WebcamAspect::square);
    source->setCameraLook(0, &CameraTrack::borderColor, QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.8f));
    source->setCameraLook(0, &CameraTrack::shadowYOffset, 9);
    const QString wallpaperKey = QStringLiteral("systemWallpaperPath");
    DocumentRestore::set(source->systemWallpaperURL, std::optional<QUrl>(QUrl::fromLocalFile(wallpaper)));
    saveLastProjectSettings(*source);
    EXPECT_TRUE(UserDefaults::standard().dictionary(kLastProjectSettingsKey)->contains(wallpaperKey));
    DocumentRestore::set(source->systemWallpaperURL, std::nullopt);
    saveLastProjectSettings(*source);
    EXPECT_FALSE(UserDefaults::standard().dictionary(kLastProjectSettingsKey)->contains(wallpaperKey));
    DocumentRestore::set(source->systemWallpaperURL, std::optional<QUrl>(QUrl::fromLocalFile(wallpaper)));
    saveLastProjectSettings(*source);

    auto target = EditorState::create();
    applyLastProjectSettings(*target);
    EXPECT_EQ(target->padding(), 0.2);
    EXPECT_EQ(target->backgroundType(), BackgroundType::color);
    EXPECT_EQ(target->wallpaperPreset(), WallpaperPreset::storm);
    EXPECT_EQ(target->deviceFrame(), DeviceFrame::ipadMini);
    EXPECT_EQ(target->speed(), 1.25);
    EXPECT_EQ(target->zoomLevel(), 3.5);
    EXPECT_EQ(target->webcamPosition(), WebcamPosition::topRight);
    EXPECT_EQ(target->webcamAspect(), WebcamAspect::square);
    EXPECT_EQ(CodableColor::fromColor(target->webcamBorderColor()), CodableColor::fromColor(source->webcamBorderColor()));
    EXPECT_EQ(target->webcamShadowYOffset(), 9);
    EXPECT_EQ(target->systemWallpaperURL()->toLocalFile(), wallpaper);

    // Once the wallpaper file is gone, the next model starts without one.
    QFile::remove(wallpaper);
    auto later = EditorState::create();
    DocumentRestore::set(later->systemWallpaperURL, std::optional<QUrl>(QUrl::fromLocalFile(QStringLiteral("/x.png"))));
    applyLastProjectSettings(*later);
    EXPECT_FALSE(later->systemWallpaperURL().has_value());
}

TEST_F(LastProjectSettingsTest, ValuesOfTheWrongKindLeaveTheModelAlone)
{
    auto state = EditorState::create();
    applyLastProjectSettings(*state); // nothing stored: untouched
    EXPECT_EQ(state->padding(), EditorState::create()->padding());

    UserDefaults::standard().set(kLastProjectSettingsKey, QVariant(QStringLiteral("not a dictionary")));
    DocumentRestore::set(state->systemWallpaperURL, std::optional<QUrl>(QUrl::fromLocalFile(QStringLiteral("/x.png"))));
    applyLastProjectSettings(*state);
    EXPECT_TRUE(state->systemWallpaperURL().has_value());

    QVariantMap look;
    look.insert(QStringLiteral("padding"), QStringLiteral("0.5"));
    look.insert(QStringLiteral("cornerRadius"), 7.0);
    look.insert(QStringLiteral("backgroundType"), QStringLiteral("gradient"));
    look.insert(QStringLiteral("deviceFrame"), QStringLiteral("Pixel 9"));
    look.insert(QStringLiteral("webcamPosition"), QStringLiteral("Middle"));
    look.insert(QStringLiteral("webcamBorderColor"), QVariantList{1.0, 0.0, 0.0});
    look.insert(QStringLiteral("webcamBorderBeamColor"), QVariantList{1.0, 0.0, 0.0, 1.0});
    look.insert(QStringLiteral("cursorEnabled"), 1);
    look.insert(QStringLiteral("unknownKey"), true);
    UserDefaults::standard().set(kLastProjectSettingsKey, QVariant(look));
    DocumentRestore::set(state->backgroundType, BackgroundType::image);
    DocumentRestore::set(state->deviceFrame, DeviceFrame::iphone16);
    const double padding = state->padding();
    const QColor border = state->webcamBorderColor();
    const WebcamPosition position = state->webcamPosition();
    applyLastProjectSettings(*state);
    EXPECT_EQ(state->padding(), padding);
    EXPECT_EQ(state->cornerRadius(), 7.0);
    EXPECT_EQ(state->backgroundType(), BackgroundType::wallpaper);
    EXPECT_EQ(state->deviceFrame(), DeviceFrame::none);
    EXPECT_EQ(state->webcamPosition(), position);
    EXPECT_EQ(state->webcamBorderColor(), border);
    EXPECT_EQ(CodableColor::fromColor(state->webcamBorderBeamColor()), (CodableColor{1, 0, 0, 1}));
    EXPECT_TRUE(state->cursorEnabled());
    EXPECT_FALSE(state->systemWallpaperURL().has_value());
}

} // namespace
} // namespace kelvara
