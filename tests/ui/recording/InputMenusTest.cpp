// The input menus' rows as tables: which rows, in which order, which is marked or disabled.

#include "ui/recording/InputMenus.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

const InputDevice cameraA{QStringLiteral("a"), QStringLiteral("Desk Camera")};
const InputDevice cameraB{QStringLiteral("b"), QStringLiteral("Room Camera")};
const InputDevice phone{QStringLiteral("p"), QStringLiteral("Pocket Phone Camera")};

// "title[*][-]" per row: * marked, - disabled; dividers "-", headers "#title", submenus "title>".
QStringList render(const std::vector<MenuRow>& rows)
{
    QStringList out;
    for (const MenuRow& row : rows) {
        switch (row.kind) {
        case MenuRow::Kind::divider:
            out << QStringLiteral("-");
            break;
        case MenuRow::Kind::header:
            out << QLatin1Char('#') + row.title;
            break;
        case MenuRow::Kind::submenu:
            out << row.title + QLatin1Char('>');
            break;
        default:
            out << row.title + (row.marked ? QStringLiteral("*") : QString()) + (row.enabled ? QString() : QStringLiteral("-"));
        }
    }
    return out;
}

TEST(InputMenus, CameraMenu)
{
    const QString res = QStringLiteral("Max camera resolution>");
    const QString hide = QStringLiteral("Hide camera preview");
    const QString off = QStringLiteral("Don't record camera");
    struct Case {
        const char* name;
        CameraMenuInput input;
        QStringList rows;
    };
    CameraMenuInput none;
    CameraMenuInput one;
    one.cameras = {cameraA};
    one.captureCamera = true;
    CameraMenuInput twoStoredA;
    twoStoredA.cameras = {cameraA, cameraB};
    twoStoredA.selectedID = QStringLiteral("a");
    CameraMenuInput twoCamera1On = twoStoredA;
    twoCamera1On.captureCamera = true;
    twoCamera1On.captureCamera2 = true;
    twoCamera1On.selectedID2 = QStringLiteral("b");
    CameraMenuInput missingStored;
    missingStored.cameras = {cameraA, cameraB};
    missingStored.selectedID = QStringLiteral("gone");
    missingStored.defaultID = QStringLiteral("elsewhere");
    missingStored.captureCamera = true;
    CameraMenuInput phoneSecond;
    phoneSecond.cameras = {cameraA, phone};
    phoneSecond.captureCamera = true;
    phoneSecond.captureCamera2 = true;
    phoneSecond.selectedID2 = QStringLiteral("p");
    const Case cases[] = {
        {"no camera", none, {QStringLiteral("No cameras detected")}},
        {"one camera, on", one, {QStringLiteral("Desk Camera*"), QStringLiteral("-"), res, hide, QStringLiteral("-"), off}},
        // Camera 1 off: the second camera's rows are disabled, "Off" is not.
        {"A stored, camera 1 off",
         twoStoredA,
         {QStringLiteral("Desk Camera"), QStringLiteral("Room Camera"), QStringLiteral("-"), res, hide, QStringLiteral("-"),
          off + QStringLiteral("*"), QStringLiteral("#Second camera"), QStringLiteral("Off*"), QStringLiteral("Room Camera-")}},
        {"both on",
         twoCamera1On,
         {QStringLiteral("Desk Camera*"), QStringLiteral("Room Camera"), QStringLiteral("-"), res, hide, QStringLiteral("-"), off,
          QStringLiteral("#Second camera"), QStringLiteral("Off"), QStringLiteral("Room Camera*")}},
        // The stored camera is gone and the default is not listed: nothing marked, nothing left out.
        {"stored camera missing",
         missingStored,
         {QStringLiteral("Desk Camera"), QStringLiteral("Room Camera"), QStringLiteral("-"), res, hide, QStringLiteral("-"), off,
          QStringLiteral("#Second camera"), QStringLiteral("Off*"), QStringLiteral("Desk Camera"), QStringLiteral("Room Camera")}},
        {"phone as camera 2",
         phoneSecond,
         {QStringLiteral("Desk Camera*"), QStringLiteral("Pocket Phone Camera"), QStringLiteral("-"), res, hide, QStringLiteral("-"), off,
          QStringLiteral("#Second camera"), QStringLiteral("Off"), QStringLiteral("Pocket Phone Camera*"), QStringLiteral("-"),
          QStringLiteral("Record phone audio")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render(cameraMenuRows(c.input)), c.rows) << c.name;
}

TEST(InputMenus, ResolutionSubmenuMarksTheCap)
{
    CameraMenuInput input;
    input.cameras = {cameraA};
    input.maxResolution = CameraResolution::uhd4k;
    const std::vector<MenuRow> rows = cameraMenuRows(input);
    const auto submenu = std::find_if(rows.begin(), rows.end(), [](const MenuRow& r) { return r.kind == MenuRow::Kind::submenu; });
    ASSERT_NE(submenu, rows.end());
    EXPECT_EQ(render(submenu->children), (QStringList{QStringLiteral("720p"), QStringLiteral("1080p"), QStringLiteral("4K*")}));
}

TEST(InputMenus, MicrophoneMenu)
{
    const InputDevice usb{QStringLiteral("usb"), QStringLiteral("USB Mic")};
    const InputDevice builtin{QStringLiteral("in"), QStringLiteral("Built-in")};
    struct Case {
        std::vector<InputDevice> microphones;
        std::optional<QString> selected;
        std::optional<QString> defaultID;
        bool on;
        QStringList rows;
    };
    const Case cases[] = {
        {{}, {}, {}, true, {QStringLiteral("No microphones detected")}},
        {{usb, builtin}, QStringLiteral("usb"), QStringLiteral("in"), true,
         {QStringLiteral("USB Mic*"), QStringLiteral("Built-in (default)"), QStringLiteral("-"), QStringLiteral("Don't record microphone")}},
        // A stored microphone no longer listed: the default counts.
        {{usb, builtin}, QStringLiteral("gone"), QStringLiteral("in"), true,
         {QStringLiteral("USB Mic"), QStringLiteral("Built-in (default)*"), QStringLiteral("-"), QStringLiteral("Don't record microphone")}},
        {{usb, builtin}, {}, {}, false,
         {QStringLiteral("USB Mic"), QStringLiteral("Built-in"), QStringLiteral("-"), QStringLiteral("Don't record microphone*")}},
    };
    for (const Case& c : cases) {
        MicrophoneMenuInput input{c.microphones, c.selected, c.defaultID, c.on};
        EXPECT_EQ(render(microphoneMenuRows(input)), c.rows);
    }
}

TEST(InputMenus, SystemAudioMenuHidesWhatTheCaptureCannotDo)
{
    struct Case {
        SystemAudioMenuInput input;
        QStringList rows;
    };
    const QString all = QStringLiteral("Record system audio from all apps");
    const QString selected = QStringLiteral("Record system audio from selected apps");
    const QString off = QStringLiteral("Don't record system audio");
    const Case cases[] = {
        {{true, SystemAudioMode::allApps, false}, {all + QStringLiteral("*"), QStringLiteral("-"), off}},
        // A stored "selected apps" mode the capture cannot honour marks nothing it cannot do.
        {{true, SystemAudioMode::selectedApps, false}, {all, QStringLiteral("-"), off}},
        {{false, SystemAudioMode::allApps, false}, {all, QStringLiteral("-"), off + QStringLiteral("*")}},
        {{true, SystemAudioMode::selectedApps, true}, {all, selected + QStringLiteral("*"), QStringLiteral("-"), off}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render(systemAudioMenuRows(c.input)), c.rows);
}

TEST(InputMenus, CameraSymbolsAndChoices)
{
    EXPECT_EQ(cameraSymbolName(std::nullopt, true), QStringLiteral("video.fill"));
    EXPECT_EQ(cameraSymbolName(std::nullopt, false), QStringLiteral("video.slash"));
    EXPECT_EQ(cameraSymbolName(cameraA, false), QStringLiteral("camera.fill"));
    EXPECT_EQ(cameraSymbolName(InputDevice{QStringLiteral("x"), QStringLiteral("My PHONE")}, false), QStringLiteral("phone"));

    CameraMenuInput input;
    input.cameras = {cameraA, cameraB};
    input.captureCamera2 = true;
    input.selectedID2 = QStringLiteral("b");
    // Camera 1 off: choosing turns it on; choosing camera 2's camera turns camera 2 off.
    CameraChoice choice = chooseCamera(input, QStringLiteral("b"));
    EXPECT_TRUE(choice.turnCameraOn);
    EXPECT_FALSE(choice.restartPreview);
    EXPECT_TRUE(choice.turnCamera2Off);
    input.captureCamera = true;
    choice = chooseCamera(input, QStringLiteral("a"));
    EXPECT_FALSE(choice.turnCameraOn);
    EXPECT_TRUE(choice.restartPreview);
    EXPECT_FALSE(choice.turnCamera2Off);
}

} // namespace
} // namespace kelvara
