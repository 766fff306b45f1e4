#include "ui/shell/SettingsWindow.h"

#include "capture/WebcamService.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/system/UserDefaults.h"
#include "platform/system/Updater.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

class SettingsWindowTest : public test::TempHomeTest {
protected:
    SettingsServices services(bool confirm = true)
    {
        SettingsServices services;
        services.settings = &settings;
        services.camera = [this](CameraSlot slot) { return slot == CameraSlot::primary ? camera.get() : nullptr; };
        services.chooseFolder = [this](QWidget*) { return chosenFolder; };
        services.confirmReset = [this, confirm](QWidget*) {
            ++resetAsked;
            return confirm;
        };
        return services;
    }
    template <typename T = QWidget>
    T* child(SettingsWindow& window, SettingsTab tab, const char* name)
    {
        auto* found = window.page(tab)->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    AppSettings settings{UserDefaults::standard()};
    std::shared_ptr<SyntheticCameraBackend> cameras = std::make_shared<SyntheticCameraBackend>(
        std::vector<SyntheticCameraSpec>{{"front@usb-1", "Front Camera"}, {"side@usb-2", "Side Camera"}});
    std::unique_ptr<WebcamService> camera = std::make_unique<WebcamService>(CameraSlot::primary, cameras);
    std::optional<QString> chosenFolder;
    int resetAsked = 0;
};

TEST_F(SettingsWindowTest, everyRowWritesItsSettingAndFollowsChangesMadeElsewhere)
{
    SettingsWindow window(services());
    EXPECT_EQ(window.currentTab(), SettingsTab::general);

    // Nothing collects usage data, so nothing offers or promises to.
    auto* usage = child(window, SettingsTab::general, "usageData");
    EXPECT_EQ(usage->findChild<QAbstractButton*>(), nullptr);
    QStringList usageTexts;
    for (const QLabel* label : usage->findChildren<QLabel*>())
        usageTexts << label->text();
    EXPECT_TRUE(usageTexts.contains("Kelvara collects no usage data.")) << usageTexts.join(u'|').toStdString();
    // The quick export settings say where they are used here (there is no widget to export from).
    for (const QLabel* label : window.page(SettingsTab::quickExport)->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("widget")) << label->text().toStdString();

    // A switch follows a change made by the menu or a reset.
    auto* zooms = child<QAbstractButton>(window, SettingsTab::recording, "createZoomsAutomaticallySwitch");
    settings.createZoomsAutomatically = false;
    EXPECT_FALSE(zooms->isChecked());

    // Quick export strips store the raw values, and a stored value they do not offer lights none.
    const struct {
        const char* strip;
        const char* option;
        const char* key;
        QVariant stored;
    } choices[] = {
        {"formatChoice", "GIF", "settings.quickExportFormat", "GIF"},
        {"resolutionChoice", "4K", "settings.quickExportResolution", "4K"},
        {"compressionChoice", "Web (Low)", "settings.quickExportCompression", "Web (Low)"},
    };
    window.selectTab(SettingsTab::quickExport);
    for (const auto& c : choices) {
        auto* strip = child(window, SettingsTab::quickExport, c.strip);
        auto* option = strip->findChild<QAbstractButton*>(QString::fromUtf8(c.option));
        ASSERT_NE(option, nullptr) << c.option;
        QTest::mouseClick(option, Qt::LeftButton);
        EXPECT_EQ(UserDefaults::standard().object(QString::fromLatin1(c.key)), c.stored) << c.strip;
        EXPECT_TRUE(option->isChecked());
    }
    settings.quickExportFormat = ExportFormat::mov;
    for (auto* option : child(window, SettingsTab::quickExport, "formatChoice")->findChildren<QAbstractButton*>())
        EXPECT_FALSE(option->isChecked()) << option->text().toStdString();
}

TEST_F(SettingsWindowTest, folderRowsStoreTheChosenPathAndShowHomeAsTilde)
{
    SettingsWindow window(services());
    window.selectTab(SettingsTab::recording);
    auto* shown = child<QLabel>(window, SettingsTab::recording, "projectDirectoryPath");
    EXPECT_EQ(shown->text(), "~/Kelvara Projects");

    chosenFolder = tempHome.home() + "x/Videos";   // beside home, not in it
    QTest::mouseClick(child<QAbstractButton>(window, SettingsTab::recording, "projectDirectoryButton"), Qt::LeftButton);
    EXPECT_EQ(settings.projectDirectory(), tempHome.home() + "x/Videos");
    EXPECT_EQ(shown->text(), tempHome.home() + "x/Videos");

    chosenFolder = std::nullopt;   // cancelled
    QTest::mouseClick(child<QAbstractButton>(window, SettingsTab::recording, "projectDirectoryButton"), Qt::LeftButton);
    EXPECT_EQ(settings.projectDirectory(), tempHome.home() + "x/Videos");
}

TEST_F(SettingsWindowTest, choosingTheDefaultCameraForgetsTheStoredChoice)
{
    SettingsWindow window(services());
    window.selectTab(SettingsTab::recording);
    auto* picker = child<QComboBox>(window, SettingsTab::recording, "cameraPicker");
    ASSERT_TRUE(test::waitUntil([&] { return picker->count() == 3; }));
    EXPECT_EQ(picker->itemText(0), "Default");

    picker->setCurrentIndex(2);
    emit picker->activated(2);
    EXPECT_EQ(camera->selectedCameraID(), "side@usb-2");
    EXPECT_EQ(UserDefaults::standard().string("webcam.selectedCameraID"), "side@usb-2");

    picker->setCurrentIndex(0);
    emit picker->activated(0);
    EXPECT_FALSE(camera->selectedCameraID().has_value());
    EXPECT_FALSE(UserDefaults::standard().contains("webcam.selectedCameraID"));
    // A camera service made later (the next run) starts without a choice.
    EXPECT_FALSE(WebcamService(CameraSlot::primary, cameras).selectedCameraID().has_value());
}

TEST_F(SettingsWindowTest, resetAsksAndThenResetsOnlyTheSettings)
{
    UserDefaults::standard().setString("teleprompter.script", "Hello");
    UserDefaults::standard().setString("webcam.selectedCameraID", "side@usb-2");
    settings.useAutosave = false;
    settings.quickExportFrameRate = QuickExportFrameRate::fps30;
    UpdaterController::shared().setAutomaticallyChecksForUpdates(false);

    {
        SettingsWindow window(services(false));
        QTest::mouseClick(child<QAbstractButton>(window, SettingsTab::general, "resetPreferences"), Qt::LeftButton);
        EXPECT_EQ(resetAsked, 1);
        EXPECT_FALSE(settings.useAutosave()) << "Cancel changes nothing";
    }
    SettingsWindow window(services(true));
    auto* updates = child<QAbstractButton>(window, SettingsTab::general, "automaticUpdatesSwitch");
    auto* autosave = child<QAbstractButton>(window, SettingsTab::editing, "useAutosaveSwitch");
    EXPECT_FALSE(updates->isChecked());
    QTest::mouseClick(child<QAbstractButton>(window, SettingsTab::general, "resetPreferences"), Qt::LeftButton);

    EXPECT_TRUE(settings.useAutosave());
    EXPECT_TRUE(autosave->isChecked());
    EXPECT_EQ(settings.quickExportFrameRate(), QuickExportFrameRate::fps60);
    EXPECT_TRUE(updates->isChecked());
    EXPECT_TRUE(UpdaterController::shared().automaticallyChecksForUpdates());
    EXPECT_EQ(UserDefaults::standard().string("teleprompter.script"), "Hello");
    EXPECT_EQ(UserDefaults::standard().string("webcam.selectedCameraID"), "side@usb-2");
}

} // namespace
} // namespace kelvara
