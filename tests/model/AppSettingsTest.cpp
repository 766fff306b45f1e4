#include "model/AppSettings.h"

#include "platform/system/LoginItem.h"
#include "platform/system/Updater.h"
#include "platform/system/UserDefaults.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace kelvara;

namespace {

class AppSettingsTest : public test::TempHomeTest {
protected:
    UserDefaults& defaults() { return UserDefaults::standard(); }
    QString desktop() const { return tempHome.home() + QStringLiteral("/Desktop"); }
};

const QStringList kSettingsKeys = {
    "settings.startAtLogin",          "settings.hideDockIcon",
    "settings.projectDirectory",      "settings.highlightRecordedArea",  "settings.createZoomsAutomatically",
    "settings.afterRecordingAction",  "settings.maxCameraResolution",    "settings.useLastProjectSettings",
    "settings.useAutosave",           "settings.presetsDirectory",       "settings.quickExportFormat",
    "settings.quickExportFrameRate",  "settings.quickExportResolution",  "settings.quickExportCompression",
    "settings.lastExportFolder",
};

} // namespace

TEST_F(AppSettingsTest, emptyDefaultsReadAsTheDefaultsAndWriteNothing)
{
    AppSettings settings;
    EXPECT_FALSE(settings.startAtLogin());
    EXPECT_FALSE(settings.hideDockIcon());
    EXPECT_EQ(settings.projectDirectory(), tempHome.home() + "/Kelvara Projects");
    EXPECT_TRUE(settings.highlightRecordedArea());
    EXPECT_TRUE(settings.createZoomsAutomatically());
    EXPECT_EQ(settings.afterRecordingAction(), AfterRecordingAction::createProject);
    EXPECT_EQ(settings.maxCameraResolution(), CameraResolution::fhd1080);
    EXPECT_FALSE(settings.useLastProjectSettings());
    EXPECT_TRUE(settings.useAutosave());
    EXPECT_EQ(settings.presetsDirectory(), tempHome.home() + "/Documents/Kelvara Presets");
    EXPECT_EQ(settings.quickExportFormat(), ExportFormat::mp4);
    EXPECT_EQ(settings.quickExportFrameRate(), QuickExportFrameRate::fps60);
    EXPECT_EQ(settings.quickExportResolution(), ExportQuality::hd720);
    EXPECT_EQ(settings.quickExportCompression(), ExportCompression::socialMedia);
    EXPECT_EQ(settings.lastExportFolder(), QUrl::fromLocalFile(desktop()));
    EXPECT_TRUE(defaults().snapshot().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(loginItemPath()));
}

TEST_F(AppSettingsTest, storedValuesAndTheirFallbacks)
{
    const struct {
        std::string name;
        QString key;
        QVariant stored;
        std::function<bool(const AppSettings&)> check;
    } cases[] = {
        {"frame rate 24 reads as 60", "settings.quickExportFrameRate", 24,
         [](const AppSettings& s) { return s.quickExportFrameRate() == QuickExportFrameRate::fps60; }},
        {"frame rate 30", "settings.quickExportFrameRate", 30,
         [](const AppSettings& s) { return s.quickExportFrameRate() == QuickExportFrameRate::fps30; }},
        {"frame rate as text is not a number", "settings.quickExportFrameRate", "30",
         [](const AppSettings& s) { return s.quickExportFrameRate() == QuickExportFrameRate::fps60; }},
        {"unknown camera resolution", "settings.maxCameraResolution", "8K",
         [](const AppSettings& s) { return s.maxCameraResolution() == CameraResolution::fhd1080; }},
        {"wrong-case camera resolution", "settings.maxCameraResolution", "4k",
         [](const AppSettings& s) { return s.maxCameraResolution() == CameraResolution::fhd1080; }},
        {"camera resolution 720p", "settings.maxCameraResolution", "720p",
         [](const AppSettings& s) { return s.maxCameraResolution() == CameraResolution::hd720; }},
        {"camera resolution 4K", "settings.maxCameraResolution", "4K",
         [](const AppSettings& s) { return s.maxCameraResolution() == CameraResolution::uhd4k; }},
        {"capitalised after-recording action", "settings.afterRecordingAction", "ExportToFile",
         [](const AppSettings& s) { return s.afterRecordingAction() == AfterRecordingAction::createProject; }},
        {"export after recording", "settings.afterRecordingAction", "exportToFile",
         [](const AppSettings& s) { return s.afterRecordingAction() == AfterRecordingAction::exportToFile; }},
        {"lower-case format", "settings.quickExportFormat", "mov",
         [](const AppSettings& s) { return s.quickExportFormat() == ExportFormat::mp4; }},
        {"GIF format", "settings.quickExportFormat", "GIF",
         [](const AppSettings& s) { return s.quickExportFormat() == ExportFormat::gif; }},
        {"wrong-case resolution", "settings.quickExportResolution", "1080P",
         [](const AppSettings& s) { return s.quickExportResolution() == ExportQuality::hd720; }},
        {"original resolution", "settings.quickExportResolution", "Original",
         [](const AppSettings& s) { return s.quickExportResolution() == ExportQuality::original; }},
        {"wrong-case compression", "settings.quickExportCompression", "social media",
         [](const AppSettings& s) { return s.quickExportCompression() == ExportCompression::socialMedia; }},
        {"low web compression", "settings.quickExportCompression", "Web (Low)",
         [](const AppSettings& s) { return s.quickExportCompression() == ExportCompression::webLow; }},
        {"empty export folder reads as the Desktop", "settings.lastExportFolder", "",
         [this](const AppSettings& s) { return s.lastExportFolder() == QUrl::fromLocalFile(desktop()); }},
        {"export folder path", "settings.lastExportFolder", "/srv/exports",
         [](const AppSettings& s) { return s.lastExportFolder() == QUrl::fromLocalFile("/srv/exports"); }},
        {"empty project folder stays empty", "settings.projectDirectory", "",
         [](const AppSettings& s) { return s.projectDirectory().isEmpty(); }},
        {"presets folder", "settings.presetsDirectory", "/srv/presets",
         [](const AppSettings& s) { return s.presetsDirectory() == "/srv/presets"; }},
        {"autosave holding text reads as its default", "settings.useAutosave", "yes",
         [](const AppSettings& s) { return s.useAutosave(); }},
        {"start at login", "settings.startAtLogin", true, [](const AppSettings& s) { return s.startAtLogin(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().removeDomain();
        defaults().set(c.key, c.stored);
        const AppSettings settings;
        EXPECT_TRUE(c.check(settings));
        // Reading never writes, registers a login item or repairs the stored value.
        EXPECT_EQ(defaults().object(c.key), c.stored);
        EXPECT_EQ(defaults().snapshot().size(), 1);
        EXPECT_FALSE(QFileInfo::exists(loginItemPath()));
    }
}

TEST_F(AppSettingsTest, anyAssignmentWritesTheKeyButOnlyAChangeNotifies)
{
    defaults().setInteger("settings.quickExportFrameRate", 24);
    AppSettings settings;
    int frameRateChanges = 0;
    auto watch = settings.quickExportFrameRate.observe([&] { ++frameRateChanges; });
    EXPECT_EQ(defaults().integerValue("settings.quickExportFrameRate"), 24);
    settings.quickExportFrameRate = QuickExportFrameRate::fps60;
    EXPECT_EQ(defaults().integerValue("settings.quickExportFrameRate"), 60);
    EXPECT_EQ(frameRateChanges, 0);
    settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    EXPECT_EQ(defaults().integerValue("settings.quickExportFrameRate"), 30);
    EXPECT_EQ(frameRateChanges, 1);

    settings.lastExportFolder = QUrl::fromLocalFile("/srv/out dir");
    EXPECT_EQ(defaults().string("settings.lastExportFolder"), "/srv/out dir");
    settings.quickExportCompression = ExportCompression::webLow;
    EXPECT_EQ(defaults().string("settings.quickExportCompression"), "Web (Low)");

    // The values persist for the next launch.
    const AppSettings next;
    EXPECT_EQ(next.quickExportFrameRate(), QuickExportFrameRate::fps30);
    EXPECT_EQ(next.lastExportFolder(), QUrl::fromLocalFile("/srv/out dir"));
    EXPECT_EQ(next.quickExportCompression(), ExportCompression::webLow);
}

TEST_F(AppSettingsTest, startAtLoginWritesTheAutostartEntryOnEveryAssignment)
{
    AppSettings settings;
    int changes = 0;
    auto watch = settings.startAtLogin.observe([&] { ++changes; });
    const QString entry = tempHome.configHome() + "/autostart/kelvara.desktop";
    ASSERT_EQ(loginItemPath(), entry);

    settings.startAtLogin = true;
    EXPECT_EQ(changes, 1);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // The program running now, which is not the one `make install` puts on the path, and the icon
    // `make install` puts in place.
    const QString running = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    EXPECT_TRUE(text.contains("\nExec=" + *desktopExecArgument(running) + "\n")) << text.toStdString();
    const QString icon = QString::fromUtf8(text).section(QStringLiteral("\nIcon="), 1).section(u'\n', 0, 0);
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(KELVARA_INSTALLED_ICONS "/") + icon + QStringLiteral(".svg"))) << icon.toStdString();

    // An equal write rewrites the key and registers again, without telling anyone.
    ASSERT_TRUE(QFile::remove(entry));
    defaults().remove("settings.startAtLogin");
    settings.startAtLogin = true;
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_EQ(defaults().object("settings.startAtLogin"), QVariant(true));
    EXPECT_EQ(changes, 1);

    settings.startAtLogin = false;
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_EQ(changes, 2);
}

// At login the program is started by its name when that name finds the program running now (the
// installed one), else by the running program's own file, as one run from its build folder is.
TEST_F(AppSettingsTest, startAtLoginStartsTheProgramRunningNow)
{
    const QString running = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString bin = tempHome.path(QStringLiteral("bin"));
    const QString otherBin = tempHome.path(QStringLiteral("other bin"));
    const QByteArray path = qgetenv("PATH");
    struct RestorePath {
        QByteArray was;
        ~RestorePath() { qputenv("PATH", was); }
    } restore{path};
    const struct {
        const char* name;
        std::function<void()> setUp;
        QByteArray exec;
    } cases[] = {
        {"the installed program, on the path",
         [&] {
             QDir().mkpath(bin);
             QFile::link(running, bin + QStringLiteral("/" KELVARA_PROGRAM_FILE_NAME));
             qputenv("PATH", QFile::encodeName(bin) + ':' + path);
         },
         KELVARA_PROGRAM_FILE_NAME},
        {"another program of that name on the path",
         [&] {
             QDir().mkpath(otherBin);
             QFile::link(QStringLiteral("/bin/true"), otherBin + QStringLiteral("/" KELVARA_PROGRAM_FILE_NAME));
             qputenv("PATH", QFile::encodeName(otherBin) + ':' + path);
         },
         *desktopExecArgument(running)},
        {"none of that name on the path", [&] { qputenv("PATH", QFile::encodeName(tempHome.path(QStringLiteral("empty")))); },
         *desktopExecArgument(running)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("PATH", path);
        c.setUp();
        AppSettings settings;
        settings.startAtLogin = true;
        QFile file(loginItemPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.contains("\nExec=" + c.exec + "\n")) << text.toStdString();
        settings.startAtLogin = false;
    }
    EXPECT_FALSE(desktopExecArgument(running)->startsWith(KELVARA_PROGRAM_FILE_NAME));
}

// A program's file as the Exec key holds it: quoted where it holds a reserved character, with
// the quoting's escapes and then the string value's, and a percent sign doubled.
TEST(DesktopExecArgument, QuotesAndEscapesAsDesktopEntriesDo)
{
    const struct {
        QString argument;
        std::optional<QByteArray> exec;
    } cases[] = {
        {QStringLiteral("/home/ann/kelvara/build/src/kelvara"), QByteArray("/home/ann/kelvara/build/src/kelvara")},
        {QStringLiteral("/home/ann/My Projects/kelvara"), QByteArray(R"("/home/ann/My Projects/kelvara")")},
        {QStringLiteral("/opt/100%/kelvara"), QByteArray("/opt/100%%/kelvara")},
        {QStringLiteral("/opt/a $b/kelvara"), QByteArray(R"("/opt/a \\$b/kelvara")")},
        {QStringLiteral("/opt/\"q\"/kelvara"), QByteArray(R"("/opt/\\"q\\"/kelvara")")},
        {QStringLiteral("/opt/back\\slash/kelvara"), QByteArray(R"("/opt/back\\\\slash/kelvara")")},
        {QStringLiteral("/opt/`tick`/kelvara"), QByteArray(R"("/opt/\\`tick\\`/kelvara")")},
        {QStringLiteral("/opt/it's/kelvara"), QByteArray(R"("/opt/it's/kelvara")")},
        {QStringLiteral("/opt/Grüße/kelvara"), QByteArray("/opt/Grüße/kelvara")},
        {QStringLiteral("/opt/line\nbreak/kelvara"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        EXPECT_EQ(desktopExecArgument(c.argument), c.exec);
    }
}

TEST_F(AppSettingsTest, loginItemFailureIsDropped)
{
    // A file where the autostart folder should be makes registration fail.
    QFile blocker(tempHome.configHome() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(setLoginItemEnabled(true));

    AppSettings settings;
    settings.startAtLogin = true;
    EXPECT_TRUE(settings.startAtLogin());
    EXPECT_EQ(defaults().object("settings.startAtLogin"), QVariant(true));
}

TEST_F(AppSettingsTest, resetRewritesOnlyTheSettingsAndKeepsScriptDevicesAndWindows)
{
    AppSettings settings;
    settings.startAtLogin = true;
    settings.projectDirectory = QStringLiteral("/srv/projects");
    settings.quickExportFormat = ExportFormat::gif;
    defaults().setBool("recording.captureMic", true);
    defaults().setDouble("teleprompter.scrollSpeed", 1.5);
    defaults().setString("settings.lastProjectSettings", "look");
    defaults().setString("teleprompter.script", "Hello");
    defaults().setString("webcam.selectedCameraID", "/dev/video2");
    defaults().setString("windowFrame.KelvaraEditor", "0 0 900 600");
    ASSERT_TRUE(QFileInfo::exists(loginItemPath()));

    int projectChanges = 0;
    int autosaveChanges = 0;
    ConnectionBag watches;
    watches += settings.projectDirectory.observe([&] { ++projectChanges; });
    watches += settings.useAutosave.observe([&] { ++autosaveChanges; });

    settings.resetToDefaults();

    // What is not a setting of the application stays: the bar's device choices, the script and
    // its reading settings, the cameras, the window frames.
    const std::pair<const char*, QVariant> kept[] = {
        {"recording.captureMic", true},
        {"teleprompter.scrollSpeed", 1.5},
        {"teleprompter.script", "Hello"},
        {"webcam.selectedCameraID", "/dev/video2"},
        {"windowFrame.KelvaraEditor", "0 0 900 600"},
    };
    for (const auto& [key, value] : kept)
        EXPECT_EQ(defaults().object(QString::fromLatin1(key)), value) << key;
    EXPECT_FALSE(defaults().contains("settings.lastProjectSettings"));
    for (const QString& key : kSettingsKeys)
        EXPECT_TRUE(defaults().contains(key)) << key.toStdString();

    const QVariantMap stored = defaults().snapshot();
    EXPECT_EQ(stored.value("settings.startAtLogin"), QVariant(false));
    EXPECT_EQ(stored.value("settings.projectDirectory"), tempHome.home() + "/Kelvara Projects");
    EXPECT_EQ(stored.value("settings.presetsDirectory"), tempHome.home() + "/Documents/Kelvara Presets");
    EXPECT_EQ(stored.value("settings.afterRecordingAction"), "createProject");
    EXPECT_EQ(stored.value("settings.maxCameraResolution"), "1080p");
    EXPECT_EQ(stored.value("settings.quickExportFormat"), "MP4");
    EXPECT_EQ(stored.value("settings.quickExportFrameRate").toLongLong(), 60);
    EXPECT_EQ(stored.value("settings.quickExportResolution"), "720p");
    EXPECT_EQ(stored.value("settings.quickExportCompression"), "Social Media");
    EXPECT_EQ(stored.value("settings.lastExportFolder"), desktop());

    EXPECT_EQ(projectChanges, 1);
    EXPECT_EQ(autosaveChanges, 0);
    EXPECT_FALSE(QFileInfo::exists(loginItemPath()));
    EXPECT_TRUE(UpdaterController::shared().automaticallyChecksForUpdates());
    // The sixteen settings and the update choice are back beside what was kept.
    EXPECT_EQ(stored.size(), kSettingsKeys.size() + 1 + std::size(kept));
}

TEST(CameraResolution, captureSizes)
{
    EXPECT_EQ(captureSize(CameraResolution::hd720), QSize(1280, 720));
    EXPECT_EQ(captureSize(CameraResolution::fhd1080), QSize(1920, 1080));
    EXPECT_EQ(captureSize(CameraResolution::uhd4k), QSize(3840, 2160));
    EXPECT_EQ(allCases<QuickExportFrameRate>(),
              (std::vector<QuickExportFrameRate>{QuickExportFrameRate::fps30, QuickExportFrameRate::fps60}));
    EXPECT_EQ(fromRaw<QuickExportFrameRate>(24), std::nullopt);
}

// What the user is told of stored values that could not be used, and the login item kept in step
// with its setting at start-up.
TEST_F(AppSettingsTest, unusableValuesAreNotedAndTheLoginItemFollowsTheSetting)
{
    defaults().setString("settings.maxCameraResolution", "8K");
    defaults().setString("settings.afterRecordingAction", "ExportToFile");
    defaults().setInteger("settings.quickExportFrameRate", 24);
    defaults().setString("settings.useAutosave", "yes");
    defaults().setBool("settings.createZoomsAutomatically", false);
    {
        const AppSettings settings;
        EXPECT_FALSE(settings.createZoomsAutomatically());
        QStringList noted = defaults().unusableKeys();
        noted.sort();
        EXPECT_EQ(noted, (QStringList{"settings.afterRecordingAction", "settings.maxCameraResolution",
                                      "settings.quickExportFrameRate", "settings.useAutosave"}));
    }

    struct Case {
        const char* name;
        std::optional<QVariant> stored;  // settings.startAtLogin
        bool entryBefore;
        bool settingAfter;
    };
    const Case cases[] = {
        {"no choice and no entry", std::nullopt, false, false},
        {"no choice but an entry in place", std::nullopt, true, true},
        {"an unreadable choice and an entry in place", QVariant("on"), true, true},
        {"switched off with an entry left over", QVariant(false), true, false},
        {"switched on with the entry gone", QVariant(true), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().removeDomain();
        if (c.stored)
            defaults().set("settings.startAtLogin", *c.stored);
        ASSERT_TRUE(setLoginItemEnabled(c.entryBefore));
        AppSettings settings;
        settings.reconcileLoginItem();
        EXPECT_EQ(settings.startAtLogin(), c.settingAfter);
        EXPECT_EQ(loginItemExists(), c.settingAfter);
        if (c.settingAfter || c.stored) {
            EXPECT_EQ(defaults().object("settings.startAtLogin"), QVariant(c.settingAfter));
        }
    }
}
