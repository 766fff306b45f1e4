#include "model/AppSettings.h"

#include "platform/system/LoginItem.h"
#include "platform/system/Updater.h"
#include "platform/system/WindowPolicy.h"

#include <QDir>
#include <QStandardPaths>

namespace kelvara {

namespace {

namespace Key {
const QString startAtLogin = QStringLiteral("settings.startAtLogin");
const QString hideDockIcon = QStringLiteral("settings.hideDockIcon");
const QString projectDirectory = QStringLiteral("settings.projectDirectory");
const QString highlightRecordedArea = QStringLiteral("settings.highlightRecordedArea");
const QString createZoomsAutomatically = QStringLiteral("settings.createZoomsAutomatically");
const QString afterRecordingAction = QStringLiteral("settings.afterRecordingAction");
const QString maxCameraResolution = QStringLiteral("settings.maxCameraResolution");
const QString useLastProjectSettings = QStringLiteral("settings.useLastProjectSettings");
const QString useAutosave = QStringLiteral("settings.useAutosave");
const QString presetsDirectory = QStringLiteral("settings.presetsDirectory");
const QString quickExportFormat = QStringLiteral("settings.quickExportFormat");
const QString quickExportFrameRate = QStringLiteral("settings.quickExportFrameRate");
const QString quickExportResolution = QStringLiteral("settings.quickExportResolution");
const QString quickExportCompression = QStringLiteral("settings.quickExportCompression");
const QString lastExportFolder = QStringLiteral("settings.lastExportFolder");
} // namespace Key

QString homeDirectory()
{
    return QDir::homePath();
}

bool boolOrTrue(const UserDefaults& defaults, const QString& key)
{
    return defaults.optionalBool(key).value_or(true);
}

template <StringRawEnum E>
E storedOr(const UserDefaults& defaults, const QString& key, E fallback)
{
    const auto raw = defaults.string(key);
    if (!raw)
        return fallback;
    const auto value = fromRaw<E>(*raw);
    if (!value)
        defaults.noteUnusable(key);
    return value.value_or(fallback);
}

QuickExportFrameRate storedFrameRate(const UserDefaults& defaults)
{
    if (!defaults.contains(Key::quickExportFrameRate))
        return QuickExportFrameRate::fps60;
    const auto rate = fromRaw<QuickExportFrameRate>(int(defaults.integerValue(Key::quickExportFrameRate)));
    if (!rate)
        defaults.noteUnusable(Key::quickExportFrameRate);
    return rate.value_or(QuickExportFrameRate::fps60);
}

} // namespace

QSize captureSize(CameraResolution resolution)
{
    switch (resolution) {
    case CameraResolution::hd720:
        return {1280, 720};
    case CameraResolution::fhd1080:
        return {1920, 1080};
    case CameraResolution::uhd4k:
        return {3840, 2160};
    }
    return {1920, 1080};
}

QString AppSettings::defaultProjectDirectory()
{
    return homeDirectory() + QStringLiteral("/Kelvara Projects");
}

QString AppSettings::defaultPresetsDirectory()
{
    // The XDG Documents folder; without one, home + "/Documents".
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || documents == homeDirectory())
        documents = homeDirectory() + QStringLiteral("/Documents");
    return documents + QStringLiteral("/Kelvara Presets");
}

QUrl AppSettings::defaultLastExportFolder()
{
    const QStringList desktops = QStandardPaths::standardLocations(QStandardPaths::DesktopLocation);
    if (!desktops.isEmpty() && !desktops.first().isEmpty())
        return QUrl::fromLocalFile(desktops.first());
    return QUrl::fromLocalFile(homeDirectory() + QStringLiteral("/Desktop"));
}

AppSettings& AppSettings::shared()
{
    static AppSettings instance;
    return instance;
}

AppSettings::AppSettings(UserDefaults& defaults)
    : startAtLogin(defaults.boolValue(Key::startAtLogin))
    , hideDockIcon(defaults.boolValue(Key::hideDockIcon))
    , projectDirectory(defaults.string(Key::projectDirectory).value_or(defaultProjectDirectory()))
    , highlightRecordedArea(boolOrTrue(defaults, Key::highlightRecordedArea))
    , createZoomsAutomatically(boolOrTrue(defaults, Key::createZoomsAutomatically))
    , afterRecordingAction(storedOr(defaults, Key::afterRecordingAction, AfterRecordingAction::createProject))
    , maxCameraResolution(storedOr(defaults, Key::maxCameraResolution, CameraResolution::fhd1080))
    , useLastProjectSettings(defaults.boolValue(Key::useLastProjectSettings))
    , useAutosave(boolOrTrue(defaults, Key::useAutosave))
    , presetsDirectory(defaults.string(Key::presetsDirectory).value_or(defaultPresetsDirectory()))
    , quickExportFormat(storedOr(defaults, Key::quickExportFormat, ExportFormat::mp4))
    , quickExportFrameRate(storedFrameRate(defaults))
    , quickExportResolution(storedOr(defaults, Key::quickExportResolution, ExportQuality::hd720))
    , quickExportCompression(storedOr(defaults, Key::quickExportCompression, ExportCompression::socialMedia))
    , lastExportFolder([&] {
        const auto path = defaults.string(Key::lastExportFolder);
        return path && !path->isEmpty() ? QUrl::fromLocalFile(*path) : defaultLastExportFolder();
    }())
    , m_defaults(defaults)
{
    installWriters();
}

void AppSettings::installWriters()
{
    constexpr auto every = AfterChange::everyAssignment;
    const auto writeBool = [this](Property<bool>& property, const QString& key) {
        property.setAfterChange(every, [this, &property, key](const bool&) { m_defaults.setBool(key, property()); });
    };
    startAtLogin.setAfterChange(every, [this](const bool&) {
        m_defaults.setBool(Key::startAtLogin, startAtLogin());
        updateLoginItem();
    });
    hideDockIcon.setAfterChange(every, [this](const bool&) {
        m_defaults.setBool(Key::hideDockIcon, hideDockIcon());
        setWindowsSkipTaskbar(hideDockIcon());
    });
    writeBool(highlightRecordedArea, Key::highlightRecordedArea);
    writeBool(createZoomsAutomatically, Key::createZoomsAutomatically);
    writeBool(useLastProjectSettings, Key::useLastProjectSettings);
    writeBool(useAutosave, Key::useAutosave);

    projectDirectory.setAfterChange(every, [this](const QString&) {
        m_defaults.setString(Key::projectDirectory, projectDirectory());
    });
    presetsDirectory.setAfterChange(every, [this](const QString&) {
        m_defaults.setString(Key::presetsDirectory, presetsDirectory());
    });
    afterRecordingAction.setAfterChange(every, [this](const AfterRecordingAction&) {
        m_defaults.setString(Key::afterRecordingAction, toRawString(afterRecordingAction()));
    });
    maxCameraResolution.setAfterChange(every, [this](const CameraResolution&) {
        m_defaults.setString(Key::maxCameraResolution, toRawString(maxCameraResolution()));
    });
    quickExportFormat.setAfterChange(every, [this](const ExportFormat&) {
        m_defaults.setString(Key::quickExportFormat, toRawString(quickExportFormat()));
    });
    quickExportFrameRate.setAfterChange(every, [this](const QuickExportFrameRate&) {
        m_defaults.setInteger(Key::quickExportFrameRate, toRaw(quickExportFrameRate()));
    });
    quickExportResolution.setAfterChange(every, [this](const ExportQuality&) {
        m_defaults.setString(Key::quickExportResolution, toRawString(quickExportResolution()));
    });
    quickExportCompression.setAfterChange(every, [this](const ExportCompression&) {
        m_defaults.setString(Key::quickExportCompression, toRawString(quickExportCompression()));
    });
    lastExportFolder.setAfterChange(every, [this](const QUrl&) {
        m_defaults.setString(Key::lastExportFolder, lastExportFolder().toLocalFile());
    });
}

void AppSettings::reconcileLoginItem()
{
    // A stored choice rules the entry; without one, an entry in place says what the user chose.
    if (m_defaults.optionalBool(Key::startAtLogin))
        updateLoginItem();
    else if (loginItemExists())
        startAtLogin = true;
}

void AppSettings::updateLoginItem()
{
    // Nothing to tell the user: the switch keeps the value they chose.
    (void)setLoginItemEnabled(startAtLogin());
}

void AppSettings::resetToDefaults()
{
    // Only the application's settings: the teleprompter's script, the chosen devices and cameras
    // and the windows' frames live in the same file and are the user's work, not preferences.
    const QVariantMap stored = m_defaults.snapshot();
    for (auto it = stored.keyBegin(); it != stored.keyEnd(); ++it) {
        if (it->startsWith(QLatin1String("settings.")))
            m_defaults.remove(*it);
    }

    startAtLogin = false;
    hideDockIcon = false;
    projectDirectory = defaultProjectDirectory();
    highlightRecordedArea = true;
    createZoomsAutomatically = true;
    afterRecordingAction = AfterRecordingAction::createProject;
    maxCameraResolution = CameraResolution::fhd1080;
    useLastProjectSettings = false;
    useAutosave = true;
    presetsDirectory = defaultPresetsDirectory();
    quickExportFormat = ExportFormat::mp4;
    quickExportFrameRate = QuickExportFrameRate::fps60;
    quickExportResolution = ExportQuality::hd720;
    quickExportCompression = ExportCompression::socialMedia;
    lastExportFolder = defaultLastExportFolder();

    UpdaterController::shared().setAutomaticallyChecksForUpdates(true);
}

} // namespace kelvara
