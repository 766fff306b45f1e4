#pragma once

// The rows of the bar's camera, microphone and system-audio menus, worked out from the model
// each time a menu is shown. A row says what it shows and which action choosing it takes; the
// bar turns rows into a menu and actions into writes on the controller.

#include "model/AppSettings.h"
#include "recording/RecordingManager.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

struct InputDevice {
    QString id;
    QString name;
    bool operator==(const InputDevice&) const = default;
};

enum class MenuAction {
    none,
    selectCamera,
    selectSecondCamera,
    cameraResolution,
    toggleHideCameraPreview,
    cameraOff,
    secondCameraOff,
    toggleCamera2Audio,
    selectMicrophone,
    microphoneOff,
    systemAudioAllApps,
    systemAudioSelectedApps,
    systemAudioOff,
};

struct MenuRow {
    enum class Kind { choice, toggle, divider, header, text, submenu };
    Kind kind = Kind::choice;
    QString title;
    bool marked = false;
    bool enabled = true;
    MenuAction action = MenuAction::none;
    QString deviceID;  // selectCamera, selectSecondCamera, selectMicrophone
    CameraResolution resolution = CameraResolution::hd720;  // cameraResolution
    std::vector<MenuRow> children;  // submenu

    bool operator==(const MenuRow&) const = default;
};

struct CameraMenuInput {
    std::vector<InputDevice> cameras;  // camera 1's list
    std::optional<QString> selectedID;
    std::optional<QString> selectedID2;
    std::optional<QString> defaultID;  // the system's default camera; none on most systems
    bool captureCamera = false;
    bool captureCamera2 = false;
    bool captureCamera2Audio = false;
    bool hideCameraPreview = false;
    CameraResolution maxResolution = CameraResolution::fhd1080;
};

struct MicrophoneMenuInput {
    std::vector<InputDevice> microphones;
    std::optional<QString> selectedID;
    std::optional<QString> defaultID;
    bool captureMic = false;
};

struct SystemAudioMenuInput {
    bool captureAudio = false;
    SystemAudioMode mode = SystemAudioMode::allApps;
    // Whether the capture can record selected applications only; the row is hidden without.
    bool selectedAppsSupported = false;
};

// The stored choice when listed, else the default device, else the first listed; none without.
std::optional<QString> effectiveDeviceID(const std::vector<InputDevice>& devices, const std::optional<QString>& selected,
                                         const std::optional<QString>& defaultID);
// Camera 2's device: its stored choice, else the default; only when listed.
std::optional<InputDevice> secondCameraDevice(const CameraMenuInput& input);
// A camera of a phone or tablet, judged by its name.
bool isPhoneOrTabletCamera(const InputDevice& device);
// The symbol of the camera button: "phone" for a phone or tablet, "camera.fill" for any other
// named camera, "video.fill" / "video.slash" without one.
QString cameraSymbolName(const std::optional<InputDevice>& camera, bool isOn);

std::vector<MenuRow> cameraMenuRows(const CameraMenuInput& input);
std::vector<MenuRow> microphoneMenuRows(const MicrophoneMenuInput& input);
std::vector<MenuRow> systemAudioMenuRows(const SystemAudioMenuInput& input);

// What the bar's controls write: the effect of choosing a row on the controller's toggles.
struct CameraChoice {
    bool restartPreview = false;  // camera 1 was on: restart its preview on the new camera
    bool turnCameraOn = false;
    bool turnCamera2Off = false;
};
CameraChoice chooseCamera(const CameraMenuInput& input, const QString& cameraID);

} // namespace kelvara
