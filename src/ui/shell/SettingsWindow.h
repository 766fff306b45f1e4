#pragma once

// The settings window: a rail of four tabs (General, Recording, Editing, Quick export) above the
// selected tab's rows. Every row writes straight into the application settings (or the camera
// service, or the update choice); there is no apply step, and every row follows its value when
// it changes elsewhere (a reset, the menu).

#include "model/AppSettings.h"
#include "model/EditorLookEnums.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QStackedWidget;

namespace kelvara {

class WebcamService;

enum class SettingsTab { general, recording, editing, quickExport };
QString settingsTabTitle(SettingsTab tab);

struct SettingsServices {
    AppSettings* settings = nullptr;
    // The camera service a camera row works on; none makes the window use one of its own.
    std::function<WebcamService*(CameraSlot)> camera;
    // The folder chooser; none when cancelled.
    std::function<std::optional<QString>(QWidget* parent)> chooseFolder;
    // "Reset all preferences?": true to reset.
    std::function<bool(QWidget* parent)> confirmReset;

    // The shared settings, the recording controller's cameras, modal dialogs.
    static SettingsServices standard();
};

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(SettingsServices services, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    SettingsTab currentTab() const { return m_tab; }
    void selectTab(SettingsTab tab);
    QAbstractButton* tabButton(SettingsTab tab) const;
    // The page of a tab (its rows are found by object name: "startAtLogin", "cameraPicker", …).
    QWidget* page(SettingsTab tab) const;

    // Brings the one settings window forward, or builds a new one when it was closed.
    static SettingsWindow* showShared(const std::function<SettingsServices()>& services = &SettingsServices::standard);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeGeneralTab();
    QWidget* makeRecordingTab();
    QWidget* makeEditingTab();
    QWidget* makeQuickExportTab();
    QWidget* makeDirectoryRow(const QString& title, const char* name, Property<QString>& path);
    QWidget* makeCameraRow(const QString& title, const QString& help, CameraSlot slot);
    WebcamService* cameraService(CameraSlot slot);
    void refreshCameraRows();

    SettingsServices m_services;
    SettingsTab m_tab = SettingsTab::general;
    QStackedWidget* m_pages = nullptr;
    std::vector<QAbstractButton*> m_tabButtons;
    std::unique_ptr<WebcamService> m_ownCameras[2];
    std::vector<std::function<void()>> m_cameraRefreshers;
    std::function<void()> m_refreshUpdateChoice;
};

} // namespace kelvara
