#pragma once

// Application-wide preferences, each kept in the user defaults under its "settings.*" key. The
// constructor only reads; every assignment (also of an equal value) writes its key again.

#include "core/EnumTable.h"
#include "core/Property.h"
#include "model/ExportEnums.h"
#include "platform/system/UserDefaults.h"

#include <QSize>
#include <QString>
#include <QUrl>

#include <array>

namespace kelvara {

enum class CameraResolution { hd720, fhd1080, uhd4k };

template <>
struct EnumTable<CameraResolution> {
    static constexpr std::array<EnumEntry<CameraResolution>, 3> entries{{
        {CameraResolution::hd720, "720p"},
        {CameraResolution::fhd1080, "1080p"},
        {CameraResolution::uhd4k, "4K"},
    }};
};

// The capture size camera capture asks for first.
QSize captureSize(CameraResolution resolution);

enum class QuickExportFrameRate { fps30, fps60 };

template <>
struct IntEnumTable<QuickExportFrameRate> {
    static constexpr std::array<IntEnumEntry<QuickExportFrameRate>, 2> entries{{
        {QuickExportFrameRate::fps30, 30},
        {QuickExportFrameRate::fps60, 60},
    }};
};

enum class AfterRecordingAction { createProject, exportToFile };

template <>
struct EnumTable<AfterRecordingAction> {
    static constexpr std::array<EnumEntry<AfterRecordingAction>, 2> entries{{
        {AfterRecordingAction::createProject, "createProject"},
        {AfterRecordingAction::exportToFile, "exportToFile"},
    }};
};

// Main thread only.
class AppSettings {
public:
    // Created on first use from the standard user defaults.
    static AppSettings& shared();

    // Reads every key once; writes nothing, notifies nobody, touches no login item or window.
    explicit AppSettings(UserDefaults& defaults = UserDefaults::standard());
    virtual ~AppSettings() = default;
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    Property<bool> startAtLogin;
    Property<bool> hideDockIcon;
    Property<QString> projectDirectory;
    Property<bool> highlightRecordedArea;
    Property<bool> createZoomsAutomatically;
    Property<AfterRecordingAction> afterRecordingAction;
    Property<CameraResolution> maxCameraResolution;
    Property<bool> useLastProjectSettings;
    Property<bool> useAutosave;
    Property<QString> presetsDirectory;
    Property<ExportFormat> quickExportFormat;
    Property<QuickExportFrameRate> quickExportFrameRate;
    Property<ExportQuality> quickExportResolution;
    Property<ExportCompression> quickExportCompression;
    Property<QUrl> lastExportFolder;

    // Removes every "settings.*" key (and nothing else), assigns every default through the
    // properties, and turns automatic update checks on.
    virtual void resetToDefaults();
    // Registers or removes the login item according to `startAtLogin`; failures are dropped.
    virtual void updateLoginItem();
    // At start-up: the login item follows a stored choice (rewritten, so it names the installed
    // program); without a readable choice, an entry in place turns the setting on.
    void reconcileLoginItem();

    // home + "/Kelvara Projects"
    static QString defaultProjectDirectory();
    // the Documents folder + "/Kelvara Presets"
    static QString defaultPresetsDirectory();
    // the Desktop folder, or home + "/Desktop"
    static QUrl defaultLastExportFolder();

private:
    void installWriters();

    UserDefaults& m_defaults;
};

} // namespace kelvara
