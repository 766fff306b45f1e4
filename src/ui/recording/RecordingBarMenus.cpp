#include "ui/recording/RecordingBar.h"

// The bar's menus: the inputs', the displays' and the blur zones', their rows and what each does.

#include "capture/WebcamService.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/recording/BarRules.h"
#include "ui/recording/BarWidgets.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>

namespace kelvara {

namespace {

// A choosable row: the current choice carries a check mark, the others their title alone.
void markChoice(QAction* action, bool marked)
{
    action->setProperty("marked", marked);
    if (marked)
        action->setIcon(QIcon(symbolPixmap(QStringLiteral("checkmark"), QSize(14, 14), palette::white(0.9), qApp->devicePixelRatio())));
}

} // namespace

void RecordingBar::setApplicationMenu(QMenu* menu)
{
    m_applicationMenu = menu;
    m_menuButton->setVisible(menu != nullptr);
}

void RecordingBar::fillMenus()
{
    RecordingManager& m = *m_manager;
    fillMenu(m_cameraMenu, cameraMenuRows(cameraInput()));
    MicrophoneMenuInput microphones;
    for (const AudioInputDevice& device : m.availableMicrophones())
        microphones.microphones.push_back({device.id, device.name});
    microphones.selectedID = m.selectedMicrophoneID();
    if (const std::optional<AudioInputDevice> chosen = m.selectedMicrophone(); chosen && !m.selectedMicrophoneID())
        microphones.defaultID = chosen->id;
    microphones.captureMic = m.captureMic();
    fillMenu(m_microphoneMenu, microphoneMenuRows(microphones));
    SystemAudioMenuInput audio;
    audio.captureAudio = m.captureAudio();
    audio.mode = m.systemAudioMode();
    // The capture records the whole output; it cannot pick applications.
    audio.selectedAppsSupported = false;
    fillMenu(m_systemAudioMenu, systemAudioMenuRows(audio));

    m_displayMenu->clear();
    const std::vector<ScreenDisplay> displays = m.captureService().availableDisplays();
    if (displays.empty())
        m_displayMenu->addAction(tr("No displays detected"))->setEnabled(false);
    std::optional<std::uint32_t> selectedDisplay;
    if (m.selectedSource() && m.selectedSource()->kind != CaptureSource::Kind::window)
        selectedDisplay = m.selectedSource()->display.id;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const ScreenDisplay display = displays[i];
        QAction* action = m_displayMenu->addAction(displayMenuTitle(display, int(i) + 1, display.name));
        markChoice(action, m.sourceMode() == SourceMode::display && selectedDisplay == display.id);
        connect(action, &QAction::triggered, this, [this, display] { chooseDisplay(display); });
    }

    m_blurMenu->clear();
    if (m_blurZones.zones().empty()) {
        connect(m_blurMenu->addAction(tr("Draw Blur Zones")), &QAction::triggered, this, [this] { m_blurZones.beginDrawing(); });
    } else {
        connect(m_blurMenu->addAction(tr("Add More Zones")), &QAction::triggered, this, [this] { m_blurZones.beginDrawing(); });
        m_blurMenu->addSeparator();
        QMenu* intensity = m_blurMenu->addMenu(tr("Blur Intensity"));
        const std::pair<const char*, double> levels[] = {
            {QT_TR_NOOP("Light (25%)"), 0.25}, {QT_TR_NOOP("Medium (50%)"), 0.5}, {QT_TR_NOOP("Heavy (75%)"), 0.75}, {QT_TR_NOOP("Full (100%)"), 1.0}};
        for (const auto& [title, value] : levels) {
            const double v = value;
            connect(intensity->addAction(tr(title)), &QAction::triggered, this, [this, v] { m_blurZones.blurIntensity = v; });
        }
        m_blurMenu->addSeparator();
        connect(m_blurMenu->addAction(tr("Clear All Zones")), &QAction::triggered, this, [this] { m_blurZones.removeAllZones(); });
    }
}

void RecordingBar::fillMenu(QMenu* menu, const std::vector<MenuRow>& rows)
{
    menu->clear();
    for (const MenuRow& row : rows) {
        switch (row.kind) {
        case MenuRow::Kind::divider:
            menu->addSeparator();
            break;
        case MenuRow::Kind::text:
            menu->addAction(row.title)->setEnabled(false);
            break;
        case MenuRow::Kind::header:
            menu->addSection(row.title);
            break;
        case MenuRow::Kind::submenu:
            fillMenu(menu->addMenu(row.title), row.children);
            break;
        case MenuRow::Kind::choice:
        case MenuRow::Kind::toggle: {
            QAction* action = menu->addAction(row.title);
            markChoice(action, row.marked);
            action->setEnabled(row.enabled);
            connect(action, &QAction::triggered, this, [this, row] { onMenuAction(row); });
            break;
        }
        }
    }
}

void RecordingBar::onMenuAction(const MenuRow& row)
{
    RecordingManager& m = *m_manager;
    switch (row.action) {
    case MenuAction::none:
        break;
    case MenuAction::selectCamera: {
        const CameraChoice choice = chooseCamera(cameraInput(), row.deviceID);
        if (WebcamService* service = camera(CameraBubbleSlot::primary)) {
            service->stopPreview();
            service->selectedCameraID = row.deviceID;
            if (choice.restartPreview)
                service->startPreview(this, [](Status) {});
        }
        if (choice.turnCameraOn)
            m.captureCamera = true;
        if (choice.turnCamera2Off)
            m.captureCamera2 = false;
        break;
    }
    case MenuAction::selectSecondCamera: {
        const bool wasOn = m.captureCamera2();
        if (WebcamService* service = camera(CameraBubbleSlot::secondary)) {
            service->stopPreview();
            service->selectedCameraID = row.deviceID;
            if (wasOn)
                service->startPreview(this, [](Status) {});
        }
        if (!wasOn)
            m.captureCamera2 = true;
        break;
    }
    case MenuAction::cameraResolution:
        m_settings.maxCameraResolution = row.resolution;
        break;
    case MenuAction::toggleHideCameraPreview:
        m.hideCameraPreview = !m.hideCameraPreview();
        break;
    case MenuAction::cameraOff:
        m.captureCamera = false;
        break;
    case MenuAction::secondCameraOff:
        m.captureCamera2 = false;
        break;
    case MenuAction::toggleCamera2Audio:
        m.captureCamera2Audio = !m.captureCamera2Audio();
        break;
    case MenuAction::selectMicrophone:
        m.selectedMicrophoneID = row.deviceID;
        m.captureMic = true;
        break;
    case MenuAction::microphoneOff:
        m.captureMic = false;
        break;
    case MenuAction::systemAudioAllApps:
        m.systemAudioMode = SystemAudioMode::allApps;
        m.captureAudio = true;
        break;
    case MenuAction::systemAudioSelectedApps:
        m.systemAudioMode = SystemAudioMode::selectedApps;
        m.captureAudio = true;
        break;
    case MenuAction::systemAudioOff:
        m.captureAudio = false;
        break;
    }
}

} // namespace kelvara
