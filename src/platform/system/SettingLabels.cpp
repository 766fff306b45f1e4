#include "platform/system/SettingLabels.h"

#include <QHash>

namespace kelvara {

namespace {

const QHash<QString, QString>& labels()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("settings.startAtLogin"), QStringLiteral("Start Kelvara at login")},
        {QStringLiteral("settings.hideDockIcon"), QStringLiteral("Hide the application icon")},
        {QStringLiteral("settings.projectDirectory"), QStringLiteral("Save new projects to")},
        {QStringLiteral("settings.highlightRecordedArea"), QStringLiteral("Highlight recorded area during recording")},
        {QStringLiteral("settings.createZoomsAutomatically"), QStringLiteral("Create zooms automatically")},
        {QStringLiteral("settings.afterRecordingAction"), QStringLiteral("After recording")},
        {QStringLiteral("settings.maxCameraResolution"), QStringLiteral("Maximum camera resolution")},
        {QStringLiteral("settings.useLastProjectSettings"), QStringLiteral("Use last project settings as default for new recordings")},
        {QStringLiteral("settings.useAutosave"), QStringLiteral("Use autosave")},
        {QStringLiteral("settings.presetsDirectory"), QStringLiteral("Save presets in")},
        {QStringLiteral("settings.quickExportFormat"), QStringLiteral("Quick export format")},
        {QStringLiteral("settings.quickExportFrameRate"), QStringLiteral("Quick export frame rate")},
        {QStringLiteral("settings.quickExportResolution"), QStringLiteral("Quick export resolution")},
        {QStringLiteral("settings.quickExportCompression"), QStringLiteral("Quick export compression")},
        {QStringLiteral("settings.lastExportFolder"), QStringLiteral("The folder of the last export")},
        {QStringLiteral("settings.lastProjectSettings"), QStringLiteral("The last project's settings")},
        {QStringLiteral("recording.captureAudio"), QStringLiteral("Record system audio")},
        {QStringLiteral("recording.captureMic"), QStringLiteral("Record the microphone")},
        {QStringLiteral("recording.captureCamera"), QStringLiteral("Record the camera")},
        {QStringLiteral("recording.captureCamera2"), QStringLiteral("Record the second camera")},
        {QStringLiteral("recording.captureCamera2Audio"), QStringLiteral("Record phone audio")},
        {QStringLiteral("recording.selectedMicrophoneID"), QStringLiteral("The chosen microphone")},
        {QStringLiteral("recording.systemAudioMode"), QStringLiteral("Which system audio is recorded")},
        {QStringLiteral("recording.hideCameraPreview"), QStringLiteral("Hide camera preview")},
        {QStringLiteral("recording.reduceMicNoise"), QStringLiteral("Reduce microphone noise")},
        {QStringLiteral("recording.disableAutoGainControl"), QStringLiteral("Disable automatic gain control")},
        {QStringLiteral("recording.screenCastRestoreToken.window"), QStringLiteral("The window last shared for recording")},
        {QStringLiteral("recording.screenCastRestoreToken.monitor"), QStringLiteral("The screen last shared for recording")},
        {QStringLiteral("webcam.selectedCameraID"), QStringLiteral("Camera")},
        {QStringLiteral("webcam.selectedCameraID2"), QStringLiteral("Camera 2")},
        {QStringLiteral("teleprompter.scriptText"), QStringLiteral("Teleprompter script")},
        {QStringLiteral("teleprompter.scrollSpeed"), QStringLiteral("Teleprompter speed")},
        {QStringLiteral("teleprompter.fontSize"), QStringLiteral("Teleprompter text size")},
        {QStringLiteral("teleprompter.isVisible"), QStringLiteral("Show the teleprompter")},
        {QStringLiteral("teleprompter.windowOpacity"), QStringLiteral("Teleprompter opacity")},
        {QStringLiteral("teleprompter.scrollMode"), QStringLiteral("Teleprompter scrolling")},
        {QStringLiteral("sensitiveDetect.phones"), QStringLiteral("Also detect phone numbers")},
        {QStringLiteral("sensitiveDetect.keywords"), QStringLiteral("Custom keywords to blur")},
        {QStringLiteral("blur.intensity"), QStringLiteral("Blur Intensity")},
        {QStringLiteral("updater.automaticallyChecksForUpdates"), QStringLiteral("Automatically check for updates")},
        {QStringLiteral("windowFrame.KelvaraEditor"), QStringLiteral("The editor window's size and place")},
        {QStringLiteral("com.kelvara.userPresets"), QStringLiteral("Presets of an older version")},
    };
    return table;
}

} // namespace

QString settingLabel(const QString& key)
{
    return labels().value(key);
}

QString settingLabelList(const QStringList& keys)
{
    QStringList named;
    qsizetype unknown = 0;
    qsizetype unnamed = 0;
    QStringList seen;
    for (const QString& key : keys) {
        const QString label = settingLabel(key);
        if (key.isEmpty())
            ++unnamed;
        else if (label.isEmpty() && !seen.contains(key))
            ++unknown;
        else if (!label.isEmpty() && !named.contains(label))
            named.push_back(label);
        seen.push_back(key);
    }
    // A key that is not ours is no setting of Kelvara's; its name is not shown, as it could be anything.
    if (unknown > 0)
        named.push_back(unknown == 1 ? QStringLiteral("one entry Kelvara does not use")
                                     : QStringLiteral("%1 entries Kelvara does not use").arg(unknown));
    if (unnamed > 0)
        named.push_back(unnamed == 1 ? QStringLiteral("one entry whose name could not be read")
                                     : QStringLiteral("%1 entries whose names could not be read").arg(unnamed));
    if (named.size() <= 1)
        return named.value(0);
    const QString last = named.takeLast();
    return named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace kelvara
