// The stored forms of the editor look, byte for byte as earlier versions wrote them: key names,
// key order and default values of presets, of the last-used look and of the project document's
// settings records. Files written before must keep loading.

#include "editor/EditorPreset.h"
#include "editor/EditorState.h"
#include "platform/system/UserDefaults.h"
#include "project/LastProjectSettings.h"
#include "project/ProjectSaving.h"
#include "support/TempHome.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

namespace kelvara {
namespace {

class StoredLookFormsTest : public test::TempHomeTest {};

TEST_F(StoredLookFormsTest, DefaultPreset)
{
    EditorPreset preset = EditorPreset::defaultPreset();
    preset.id = QUuid(QStringLiteral("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"));
    preset.name = QStringLiteral("Default");
    const Result<Json> json = preset.toJson();
    ASSERT_TRUE(json);
    EXPECT_EQ(json->dump(), R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Default","padding":0.05,"cornerRadius":12.0,"sh)"
              R"(adowRadius":20.0,"shadowOpacity":0.5,"insetPadding":0.0,"aspectRatio":"Original","backgroundType":"W)"
              R"(allpaper","wallpaperPreset":"macOS","backgroundBlur":0.0,"solidColor":{"r":0.1,"g":0.1,"b":0.15,"a":)"
              R"(1.0},"gradientColor1":{"r":0.15,"g":0.15,"b":0.25,"a":1.0},"gradientColor2":{"r":0.35,"g":0.25,"b":0)"
              R"(.55,"a":1.0},"backgroundStyle":"Dark","cursorEnabled":true,"cursorSize":3.0,"cursorSmoothing":true,")"
              R"(cursorHighlight":false,"cursorHighlightColor":{"r":1.0,"g":1.0,"b":0.0,"a":1.0},"clickAnimation":fal)"
              R"(se,"cursorPressEffect":true,"autoHideCursor":false,"autoZoom":true,"zoomLevel":2.0,"zoomAnimated":tr)"
              R"(ue,"glideEnabled":false,"glideSpeed":0.5,"deviceFrame":"None","showReflection":false,"speed":1.0,"ca)"
              R"(meraTransform":{"rotationX":0.0,"rotationY":0.0,"rotationZ":0.0,"scale":1.0,"translateX":0.0,"transl)"
              R"(ateY":0.0,"perspectiveDistance":6.0},"systemAudioVolume":1.0,"micVolume":1.0,"autoAudioEnhance":fals)"
              R"(e,"noiseReduction":false,"volumeNormalization":false,"voiceClarity":false,"clickSoundEnabled":false,)"
              R"("clickSoundID":"softTap","clickSoundVolume":0.6,"keyboardSoundEnabled":false,"keyboardSoundKitID":"c)"
              R"(herrybrown","keyboardSoundVolume":0.5,"zoomSoundEnabled":false,"zoomSoundID":"zoomWhoosh","zoomSound)"
              R"(Volume":0.5,"webcamEnabled":true,"webcamPosition":"Bottom Left","webcamSize":0.18,"webcamRoundness":)"
              R"(1.0,"webcamAspect":"Native","webcamMirror":false,"webcamBackgroundRemoval":false,"webcamOpacity":1.0)"
              R"(,"webcamBorderWidth":3.0,"webcamBorderOpacity":0.3,"webcamBorderColor":{"r":1.0,"g":1.0,"b":1.0,"a":)"
              R"(1.0},"webcamBorderBeamEnabled":false,"webcamBorderBeamSpeed":0.3,"webcamBorderBeamColor":{"r":0.4,"g)"
              R"(":0.7,"b":1.0,"a":1.0},"webcamShadow":true,"webcamShadowRadius":12.0,"webcamShadowOpacity":0.4,"webc)"
              R"(amShadowYOffset":4.0})");
}

TEST_F(StoredLookFormsTest, LastUsedLookOfANewModel)
{
    saveLastProjectSettings(*EditorState::create());
    const auto stored = UserDefaults::standard().dictionary(kLastProjectSettingsKey);
    ASSERT_TRUE(stored);
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(*stored)).toJson(QJsonDocument::Compact);
    EXPECT_EQ(text.toStdString(), R"({"autoZoom":true,"backgroundBlur":0,"backgroundType":"Wallpaper","clickAnimation":false,"cornerRadiu)"
              R"(s":12,"cursorEnabled":true,"cursorHighlight":false,"cursorPressEffect":true,"cursorSize":3,"cursorSm)"
              R"(oothing":true,"deviceFrame":"None","glideEnabled":false,"insetPadding":0,"padding":0.05,"shadowOpaci)"
              R"(ty":0.5,"shadowRadius":20,"showReflection":false,"speed":1,"wallpaperPreset":"macOS","webcamAspect":)"
              R"("4:5","webcamBackgroundRemoval":false,"webcamBorderBeamColor":[0.4000000059604645,0.7000076174736023)"
              R"(,1,1],"webcamBorderBeamEnabled":true,"webcamBorderBeamSpeed":0.3,"webcamBorderColor":[1,1,1,1],"webc)"
              R"(amBorderOpacity":0,"webcamBorderWidth":0,"webcamMirror":false,"webcamOpacity":1,"webcamPosition":"Bo)"
              R"(ttom Left","webcamRoundness":0.08,"webcamShadow":true,"webcamShadowOpacity":0.4,"webcamShadowRadius")"
              R"(:12,"webcamShadowYOffset":4,"webcamSize":0.17,"zoomAnimated":true,"zoomLevel":2})");
}

TEST_F(StoredLookFormsTest, DocumentSettingsOfANewModel)
{
    ProjectSnapshot snapshot = makeProjectSnapshot(QStringLiteral("P"), *EditorState::create());
    snapshot.savedAt = QDateTime(QDate(2025, 3, 3), QTime(13, 5, 9), Qt::UTC);
    const Result<QByteArray> bytes = encodeProjectDocument(snapshot);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->toStdString(), R"({"version":2,"name":"P","savedAt":"2025-03-03T13:05:09Z","screenWidth":1512.0,"screenHeight":982.0,")"
              R"(duration":0.0,"hasSystemAudio":true,"hasMicrophone":false,"cursorEvents":[],"zoomRegions":[],"videoC)"
              R"(lips":[],"cutRegions":[],"speedSegments":[],"timelineItems":[],"timelineMarkers":[],"speed":1.0,"can)"
              R"(vas":{"padding":0.05,"cornerRadius":12.0,"shadowRadius":20.0,"shadowOpacity":0.5,"insetPadding":0.0})"
              R"(,"background":{"type":"Wallpaper","style":"Dark","wallpaperPreset":"macOS","blur":0.0,"gradientColor)"
              R"(1":{"r":0.14999619126319885,"g":0.14999619126319885,"b":0.2500038146972656,"a":1.0},"gradientColor2")"
              R"(:{"r":0.3499961793422699,"g":0.2500038146972656,"b":0.5499961972236633,"a":1.0},"solidColor":{"r":0.)"
              R"(10000763088464737,"g":0.10000763088464737,"b":0.14999619126319885,"a":1.0}},"cursor":{"enabled":true)"
              R"(,"size":3.0,"smoothing":true,"highlight":false,"highlightColor":{"r":1.0,"g":0.800000011920929,"b":0)"
              R"(.0,"a":1.0},"clickAnimation":false,"pressEffect":true,"autoHide":false},"webcam":{"enabled":true,"po)"
              R"(sition":"Bottom Left","size":0.17,"roundness":0.08,"mirror":false,"backgroundRemoval":false,"borderW)"
              R"(idth":0.0,"borderOpacity":0.0,"shadow":true,"opacity":1.0,"aspect":"4:5","borderColor":{"r":1.0,"g":)"
              R"(1.0,"b":1.0,"a":1.0},"borderBeamEnabled":true,"borderBeamSpeed":0.3,"borderBeamColor":{"r":0.4000000)"
              R"(059604645,"g":0.7000076174736023,"b":1.0,"a":1.0},"shadowRadius":12.0,"shadowOpacity":0.4,"shadowYOf)"
              R"(fset":4.0},"webcam2":{"enabled":false,"position":"Bottom Right","size":0.17,"roundness":0.08,"mirror)"
              R"(":false,"backgroundRemoval":false,"borderWidth":0.0,"borderOpacity":0.0,"shadow":true,"opacity":1.0,)"
              R"("aspect":"4:5","borderColor":{"r":1.0,"g":1.0,"b":1.0,"a":1.0},"borderBeamEnabled":true,"borderBeamS)"
              R"(peed":0.3,"borderBeamColor":{"r":0.4000000059604645,"g":0.7000076174736023,"b":1.0,"a":1.0},"shadowR)"
              R"(adius":12.0,"shadowOpacity":0.4,"shadowYOffset":4.0},"zoom":{"autoZoom":true,"zoomLevel":2.0,"zoomAn)"
              R"(imated":true,"glideEnabled":false,"glideSpeed":0.5},"audio":{"systemVolume":1.0,"micVolume":1.0,"noi)"
              R"(seReduction":false,"autoAudioEnhance":false,"volumeNormalization":false,"voiceClarity":false,"micWas)"
              R"(CapturedWithVoiceIsolation":false,"clickSoundEnabled":false,"clickSoundID":"softTap","clickSoundVolu)"
              R"(me":0.6,"keyboardSoundEnabled":false,"keyboardSoundKitID":"cherrybrown","keyboardSoundVolume":0.5,"z)"
              R"(oomSoundEnabled":false,"zoomSoundID":"zoomWhoosh","zoomSoundVolume":0.5},"export":{"format":"MP4","q)"
              R"(uality":"Original","aspectRatio":"Original"},"deviceFrame":{"frame":"None","showReflection":false},")"
              R"(camera":{"rotationX":0.0,"rotationY":0.0,"rotationZ":0.0,"scale":1.0,"translateX":0.0,"translateY":0)"
              R"(.0,"perspectiveDistance":6.0}})");
}

} // namespace
} // namespace kelvara
