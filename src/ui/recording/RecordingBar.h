#pragma once

// The floating recording bar: the idle face (quit, sources, inputs, blur zones, script, settings,
// record), the recording face (status dot, time, pause/resume, stop, discard, script) and the
// finishing face, chosen by the controller's status, with the error and warning banners under it.
// It keeps camera previews, bubbles and the microphone meter in step with the controller's
// toggles. Every choice is written to the controller; the bar keeps no state of its own beyond
// the pointer's hover and a start under way.

#include "recording/RecordingManager.h"
#include "ui/recording/BlurZoneWindows.h"
#include "ui/recording/CameraBubbles.h"
#include "ui/recording/InputMenus.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QMenu;
class QSocketNotifier;
class QTimer;

namespace kelvara {

class BarTile;
class DeviceEventSource;
class FaceFrame;
class IconButton;
class MicLevelMonitor;
class RecordButton;
class WebcamService;

class RecordingBar : public QWidget {
    Q_OBJECT
public:
    RecordingBar(std::shared_ptr<RecordingManager> manager, UserDefaults& defaults = UserDefaults::standard(),
                 AppSettings& settings = AppSettings::shared(), QWidget* parent = nullptr);
    ~RecordingBar() override;

    RecordingManager& manager() const { return *m_manager; }
    BlurZoneManager& blurZones() { return m_blurZones; }
    CameraBubbles& bubbles() { return m_bubbles; }
    bool isStartPending() const { return m_startPending; }
    // The menus as they are shown now (rebuilt from the model on every opening).
    QMenu* cameraMenu() const { return m_cameraMenu; }
    QMenu* microphoneMenu() const { return m_microphoneMenu; }
    QMenu* systemAudioMenu() const { return m_systemAudioMenu; }
    QMenu* displayMenu() const { return m_displayMenu; }
    void fillMenus();
    // Where the bar hears of cameras plugged in or pulled out; without one given before the bar
    // first shows, the device manager's.
    void setCameraEvents(std::unique_ptr<DeviceEventSource> source);
    // The application's menus, behind the menu button beside the settings button (the bar has
    // no menu bar). The button shows only once a menu is given; the bar does not own it.
    void setApplicationMenu(QMenu* menu);
    QMenu* applicationMenu() const { return m_applicationMenu; }

signals:
    void teleprompterRequested();
    void settingsRequested();
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void buildIdleFace();
    void buildRecordingFace();
    void buildFinishingFace();
    QWidget* makeBanner(bool isError);
    QWidget* makeSessionNotice(const QString& notice);
    // Whether the next take would find room on the disk, read off the main thread; the notice
    // says so before the press when it would not.
    void checkDiskSpace();
    void observe();
    void firstShow();
    void updateFace();
    void updateIdle();
    void updateRecording();
    void updateBanners();
    void chooseWindow();
    void chooseArea();
    void chooseDisplay(std::optional<ScreenDisplay> display);
    void record();
    void onMenuAction(const MenuRow& row);
    void fillMenu(QMenu* menu, const std::vector<MenuRow>& rows);
    void updateCameraBubble(CameraBubbleSlot slot);
    void updateMicLevelMonitor(bool micOn);
    void cameraToggled(CameraBubbleSlot slot, bool on);
    void refreshDevices();
    void camerasChanged();
    CameraMenuInput cameraInput() const;
    WebcamService* camera(CameraBubbleSlot slot) const;

    std::shared_ptr<RecordingManager> m_manager;
    UserDefaults& m_defaults;
    AppSettings& m_settings;
    BlurZoneManager m_blurZones;
    CameraBubbles m_bubbles;
    MicLevelMonitor& m_micMonitor;
    ConnectionBag m_connections;

    FaceFrame* m_idleFace = nullptr;
    FaceFrame* m_recordingFace = nullptr;
    FaceFrame* m_finishingFace = nullptr;
    QWidget* m_errorBanner = nullptr;
    QWidget* m_warningBanner = nullptr;
    QWidget* m_sessionNotice = nullptr;  // what this desktop keeps from a take, shown before one
    QWidget* m_diskNotice = nullptr;     // too little room for a take, shown before one
    QLabel* m_diskText = nullptr;
    QTimer* m_diskTimer = nullptr;
    std::uint64_t m_diskCheck = 0;       // the latest check; earlier answers are dropped
    QLabel* m_errorText = nullptr;
    QLabel* m_warningText = nullptr;

    BarTile* m_displayTile = nullptr;
    BarTile* m_windowTile = nullptr;
    BarTile* m_areaTile = nullptr;
    BarTile* m_cameraTile = nullptr;
    BarTile* m_micTile = nullptr;
    BarTile* m_audioTile = nullptr;
    BarTile* m_blurTile = nullptr;
    BarTile* m_scriptTile = nullptr;
    RecordButton* m_recordButton = nullptr;
    QMenu* m_cameraMenu = nullptr;
    QMenu* m_microphoneMenu = nullptr;
    QMenu* m_systemAudioMenu = nullptr;
    QMenu* m_displayMenu = nullptr;
    QMenu* m_blurMenu = nullptr;
    QPointer<QMenu> m_applicationMenu;
    IconButton* m_menuButton = nullptr;

    QWidget* m_statusDot = nullptr;
    QLabel* m_elapsed = nullptr;
    IconButton* m_pauseButton = nullptr;
    IconButton* m_scriptButton = nullptr;

    QTimer* m_deviceTimer = nullptr;
    std::unique_ptr<DeviceEventSource> m_cameraEvents;
    std::unique_ptr<QSocketNotifier> m_cameraNotifier;  // goes before its source
    bool m_camerasChanged = false;  // while recording: look again once idle
    bool m_shown = false;
    bool m_startPending = false;
    std::optional<RecordingStatus> m_lastStatus;
    bool m_lastCamera = false;
    bool m_lastCamera2 = false;
};

} // namespace kelvara
