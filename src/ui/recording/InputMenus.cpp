#include "ui/recording/InputMenus.h"

#include "core/EnumTable.h"

#include <QCoreApplication>

#include <algorithm>

namespace kelvara {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("InputMenus", text);
}

MenuRow divider()
{
    MenuRow row;
    row.kind = MenuRow::Kind::divider;
    return row;
}

MenuRow text(const QString& title, MenuRow::Kind kind = MenuRow::Kind::text)
{
    MenuRow row;
    row.kind = kind;
    row.title = title;
    return row;
}

MenuRow choice(const QString& title, bool marked, MenuAction action, const QString& deviceID = {})
{
    MenuRow row;
    row.title = title;
    row.marked = marked;
    row.action = action;
    row.deviceID = deviceID;
    return row;
}

bool listed(const std::vector<InputDevice>& devices, const QString& id)
{
    return std::any_of(devices.begin(), devices.end(), [&](const InputDevice& d) { return d.id == id; });
}

QString withDefault(const InputDevice& device, const std::optional<QString>& defaultID)
{
    return defaultID && device.id == *defaultID ? device.name + QStringLiteral(" (default)") : device.name;
}

} // namespace

std::optional<QString> effectiveDeviceID(const std::vector<InputDevice>& devices, const std::optional<QString>& selected,
                                         const std::optional<QString>& defaultID)
{
    if (selected && listed(devices, *selected))
        return selected;
    if (defaultID)
        return defaultID;
    if (!devices.empty())
        return devices.front().id;
    return std::nullopt;
}

std::optional<InputDevice> secondCameraDevice(const CameraMenuInput& input)
{
    const std::optional<QString> id = input.selectedID2 ? input.selectedID2 : input.defaultID;
    if (!id)
        return std::nullopt;
    for (const InputDevice& camera : input.cameras) {
        if (camera.id == *id)
            return camera;
    }
    return std::nullopt;
}

bool isPhoneOrTabletCamera(const InputDevice& device)
{
    const QString name = device.name.toLower();
    return name.contains(QLatin1String("phone")) || name.contains(QLatin1String("tablet"));
}

QString cameraSymbolName(const std::optional<InputDevice>& camera, bool isOn)
{
    if (!camera)
        return isOn ? QStringLiteral("video.fill") : QStringLiteral("video.slash");
    if (isPhoneOrTabletCamera(*camera))
        return QStringLiteral("phone");
    return QStringLiteral("camera.fill");
}

std::vector<MenuRow> cameraMenuRows(const CameraMenuInput& input)
{
    if (input.cameras.empty())
        return {text(tr("No cameras detected"))};
    std::vector<MenuRow> rows;
    const std::optional<QString> effective = effectiveDeviceID(input.cameras, input.selectedID, input.defaultID);
    for (const InputDevice& camera : input.cameras) {
        rows.push_back(choice(withDefault(camera, input.defaultID), input.captureCamera && effective == camera.id,
                              MenuAction::selectCamera, camera.id));
    }
    rows.push_back(divider());
    MenuRow resolution = text(tr("Max camera resolution"), MenuRow::Kind::submenu);
    for (const auto& entry : EnumTable<CameraResolution>::entries) {
        MenuRow row = choice(QString::fromLatin1(entry.raw.data(), qsizetype(entry.raw.size())), entry.value == input.maxResolution, MenuAction::cameraResolution);
        row.resolution = entry.value;
        resolution.children.push_back(row);
    }
    rows.push_back(resolution);
    MenuRow hide = choice(tr("Hide camera preview"), input.hideCameraPreview, MenuAction::toggleHideCameraPreview);
    hide.kind = MenuRow::Kind::toggle;
    rows.push_back(hide);
    rows.push_back(divider());
    rows.push_back(choice(QStringLiteral("Don't record camera"), !input.captureCamera, MenuAction::cameraOff));
    if (input.cameras.size() < 2)
        return rows;
    rows.push_back(text(tr("Second camera"), MenuRow::Kind::header));
    rows.push_back(choice(QStringLiteral("Off"), !input.captureCamera2, MenuAction::secondCameraOff));
    const std::optional<QString> second = input.selectedID2 ? input.selectedID2 : input.defaultID;
    for (const InputDevice& camera : input.cameras) {
        if (effective && camera.id == *effective)
            continue;
        MenuRow row = choice(camera.name, input.captureCamera2 && second == camera.id, MenuAction::selectSecondCamera, camera.id);
        row.enabled = input.captureCamera;
        rows.push_back(row);
    }
    if (input.captureCamera2) {
        if (const std::optional<InputDevice> device = secondCameraDevice(input); device && isPhoneOrTabletCamera(*device)) {
            rows.push_back(divider());
            MenuRow audio = choice(tr("Record phone audio"), input.captureCamera2Audio, MenuAction::toggleCamera2Audio);
            audio.kind = MenuRow::Kind::toggle;
            rows.push_back(audio);
        }
    }
    return rows;
}

std::vector<MenuRow> microphoneMenuRows(const MicrophoneMenuInput& input)
{
    if (input.microphones.empty())
        return {text(tr("No microphones detected"))};
    std::vector<MenuRow> rows;
    const std::optional<QString> effective = effectiveDeviceID(input.microphones, input.selectedID, input.defaultID);
    for (const InputDevice& microphone : input.microphones) {
        rows.push_back(choice(withDefault(microphone, input.defaultID), input.captureMic && effective == microphone.id,
                              MenuAction::selectMicrophone, microphone.id));
    }
    rows.push_back(divider());
    rows.push_back(choice(QStringLiteral("Don't record microphone"), !input.captureMic, MenuAction::microphoneOff));
    return rows;
}

std::vector<MenuRow> systemAudioMenuRows(const SystemAudioMenuInput& input)
{
    std::vector<MenuRow> rows;
    rows.push_back(choice(QStringLiteral("Record system audio from all apps"),
                          input.captureAudio && input.mode == SystemAudioMode::allApps, MenuAction::systemAudioAllApps));
    if (input.selectedAppsSupported) {
        rows.push_back(choice(QStringLiteral("Record system audio from selected apps"),
                              input.captureAudio && input.mode == SystemAudioMode::selectedApps,
                              MenuAction::systemAudioSelectedApps));
    }
    rows.push_back(divider());
    rows.push_back(choice(QStringLiteral("Don't record system audio"), !input.captureAudio, MenuAction::systemAudioOff));
    return rows;
}

CameraChoice chooseCamera(const CameraMenuInput& input, const QString& cameraID)
{
    CameraChoice result;
    result.restartPreview = input.captureCamera;
    result.turnCameraOn = !input.captureCamera;
    result.turnCamera2Off = input.captureCamera2 && input.selectedID2 && *input.selectedID2 == cameraID;
    return result;
}

} // namespace kelvara
