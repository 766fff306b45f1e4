#include "ui/recording/RecordingBar.h"

#include "capture/MicLevelMonitor.h"
#include "capture/WebcamService.h"
#include "core/MainThread.h"
#include "platform/capture/DeviceEvents.h"
#include "recording/RecordingManagerBridge.h"
#include "teleprompter/TeleprompterState.h"
#include "ui/common/Palette.h"
#include "ui/recording/BarRules.h"
#include "ui/recording/BarWidgets.h"
#include "ui/recording/OwnWindows.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace kelvara {

namespace {

std::vector<InputDevice> devicesOf(const std::vector<CameraDeviceInfo>& cameras)
{
    std::vector<InputDevice> devices;
    for (const CameraDeviceInfo& camera : cameras)
        devices.push_back({camera.uniqueID, camera.localizedName});
    return devices;
}

} // namespace

RecordingBar::RecordingBar(std::shared_ptr<RecordingManager> manager, UserDefaults& defaults, AppSettings& settings,
                           QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_manager(std::move(manager)),
      m_defaults(defaults), m_settings(settings), m_blurZones(defaults), m_micMonitor(MicLevelMonitor::shared())
{
    setObjectName(QStringLiteral("recordingBar"));
    setWindowTitle(QStringLiteral("Kelvara"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->setSizeConstraint(QLayout::SetFixedSize);
    buildIdleFace();
    buildRecordingFace();
    buildFinishingFace();
    column->addWidget(m_idleFace, 0, Qt::AlignHCenter);
    column->addWidget(m_recordingFace, 0, Qt::AlignHCenter);
    column->addWidget(m_finishingFace, 0, Qt::AlignHCenter);
    m_errorBanner = makeBanner(true);
    m_warningBanner = makeBanner(false);
    column->addWidget(m_errorBanner, 0, Qt::AlignHCenter);
    column->addWidget(m_warningBanner, 0, Qt::AlignHCenter);
    if (const std::optional<QString> notice = m_manager->sessionNotice()) {
        m_sessionNotice = makeSessionNotice(*notice);
        column->addWidget(m_sessionNotice, 0, Qt::AlignHCenter);
    }
    m_diskNotice = makeSessionNotice(QString());
    m_diskNotice->setObjectName(QStringLiteral("diskSpaceNotice"));
    m_diskText = m_diskNotice->findChild<QLabel*>();
    m_diskNotice->hide();
    column->addWidget(m_diskNotice, 0, Qt::AlignHCenter);
    // The disk fills and empties while the bar waits: looked at again now and then.
    m_diskTimer = new QTimer(this);
    m_diskTimer->setInterval(10000);
    connect(m_diskTimer, &QTimer::timeout, this, [this] { checkDiskSpace(); });
    observe();
    updateFace();
    updateIdle();
    updateBanners();
    m_deviceTimer = new QTimer(this);
    // Only without the device manager's notices: look at the cameras again now and then.
    m_deviceTimer->setInterval(3000);
    connect(m_deviceTimer, &QTimer::timeout, this, [this] {
        // Listing cameras opens each device: not while a recording uses them.
        if (m_manager->status() == RecordingStatus::idle)
            refreshDevices();
    });
}

RecordingBar::~RecordingBar()
{
    m_cameraNotifier.reset();
    m_connections.clear();
    if (auto session = m_micMonitor.detachSession())
        m_micMonitor.stopSession(std::move(session));
}

WebcamService* RecordingBar::camera(CameraBubbleSlot slot) const
{
    return slot == CameraBubbleSlot::secondary ? m_manager->webcamService2().service() : m_manager->webcamService().service();
}

void RecordingBar::observe()
{
    RecordingManager& m = *m_manager;
    auto refresh = [this] { updateIdle(); };
    m_connections += m.status.observe([this] {
        const RecordingStatus now = m_manager->status();
        const std::optional<RecordingStatus> before = std::exchange(m_lastStatus, now);
        updateFace();
        updateIdle();
        if (!m_shown)
            return;
        updateMicLevelMonitor(m_manager->captureMic());
        // A take that ended (a start that failed had shown nothing of its own).
        if (before && *before != RecordingStatus::idle && *before != RecordingStatus::starting && now == RecordingStatus::idle) {
            m_bubbles.hide(CameraBubbleSlot::primary);
            m_bubbles.hide(CameraBubbleSlot::secondary);
            if (m_camerasChanged)
                camerasChanged();
        }
    });
    m_connections += m.elapsedTime.observe([this] { updateRecording(); });
    m_connections += m.errorMessage.observe([this] { updateBanners(); });
    m_connections += m.recordingWarningMessage.observe([this] { updateBanners(); });
    for (Property<bool>* p : {&m.captureAudio, &m.captureMic, &m.captureCamera, &m.captureCamera2, &m.captureCamera2Audio,
                              &m.hideCameraPreview})
        m_connections += p->observe(refresh);
    m_connections += m.selectedSource.observe(refresh);
    m_connections += m.sourceMode.observe(refresh);
    // What a take needs follows the source, the sound recorded and the microphone's format.
    for (auto* p : {&m.captureAudio, &m.captureMic})
        m_connections += p->observe([this] { checkDiskSpace(); });
    m_connections += m.selectedSource.observe([this] { checkDiskSpace(); });
    m_connections += m.selectedMicrophoneID.observe([this] { checkDiskSpace(); });
    m_connections += m.status.observe([this] { checkDiskSpace(); });
    m_connections += m.availableMicrophones.observe([this] {
        updateIdle();
        // The inputs were read after the meter was asked for: meter the microphone now there is one.
        if (m_shown && m_manager->captureMic() && m_manager->status() == RecordingStatus::idle && !m_micMonitor.isMetering())
            updateMicLevelMonitor(true);
    });
    m_connections += m.selectedMicrophoneID.observe([this] {
        updateIdle();
        if (m_shown)
            updateMicLevelMonitor(m_manager->captureMic());
    });
    m_connections += m.captureMic.observe([this] {
        if (m_shown)
            updateMicLevelMonitor(m_manager->captureMic());
    });
    m_connections += m.captureCamera.observe([this] { cameraToggled(CameraBubbleSlot::primary, m_manager->captureCamera()); });
    m_connections += m.captureCamera2.observe([this] { cameraToggled(CameraBubbleSlot::secondary, m_manager->captureCamera2()); });
    m_connections += m.hideCameraPreview.observe([this] {
        if (!m_shown)
            return;
        updateCameraBubble(CameraBubbleSlot::primary);
        updateCameraBubble(CameraBubbleSlot::secondary);
    });
    for (CameraBubbleSlot slot : {CameraBubbleSlot::primary, CameraBubbleSlot::secondary}) {
        WebcamService* service = camera(slot);
        if (!service)
            continue;
        auto bubble = [this, slot] {
            if (m_shown)
                updateCameraBubble(slot);
        };
        m_connections += service->isPreviewing.observe(bubble);
        m_connections += service->isRecording.observe(bubble);
        m_connections += service->captureSession.observe(bubble);
        m_connections += service->availableCameras.observe(refresh);
        m_connections += service->selectedCameraID.observe(refresh);
    }
    m_connections += m_micMonitor.level.observe([this] {
        if (m_manager->captureMic())
            m_micTile->setMeter(meterFill(m_micMonitor.level()));
    });
    m_connections += m_blurZones.zones.observe(refresh);
    if (TeleprompterState* state = m.teleprompter().state())
        m_connections += state->isVisible.observe(refresh);
}

void RecordingBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once the window is mapped: the window manager reads the request for a managed window only.
    QTimer::singleShot(0, this, [this] { keepAboveOnAllDesktops(this); });
    if (m_shown)
        return;
    m_shown = true;
    leaveOutOfRecordings(this);
    mapAgainWhenWithdrawn(this);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center().x() - width() / 2, available.top() + 48);
    }
    firstShow();
}

void RecordingBar::checkDiskSpace()
{
    const std::uint64_t check = ++m_diskCheck;
    const std::optional<CaptureSource> source = m_manager->selectedSource();
    if (!m_shown || !source || m_manager->status() != RecordingStatus::idle) {
        m_diskNotice->hide();
        return;
    }
    const std::int64_t required = m_manager->requiredDiskSpace(*source);
    std::weak_ptr<RecordingManager> weak = m_manager;
    runInBackground(
        [weak]() -> std::int64_t {
            const auto manager = weak.lock();
            return manager ? manager->temporaryFolderFreeSpace() : 0;
        },
        [self = QPointer<RecordingBar>(this), check, required](Result<std::int64_t> available) {
            if (!self || check != self->m_diskCheck)
                return;
            const auto shortage = RecordingManager::diskSpaceShortage(available.valueOr(0), required);
            if (shortage) {
                self->m_diskText->setText(shortage->message());
                self->m_diskText->setFixedHeight(self->m_diskText->heightForWidth(260));
            }
            // A refused press says it in the error banner; the forecast waits until that is dismissed.
            self->m_diskNotice->setVisible(shortage.has_value() && !self->m_manager->errorMessage());
        });
}

void RecordingBar::firstShow()
{
    m_lastStatus = m_manager->status();
    m_lastCamera = m_manager->captureCamera();
    m_lastCamera2 = m_manager->captureCamera2();
    QPointer<RecordingBar> self(this);
    m_manager->refreshSources([self] {
        if (self)
            self->updateIdle();
    });
    refreshDevices();
    checkDiskSpace();
    m_diskTimer->start();
    RecordingManagerBridge::shared().setManager(m_manager);
    if (!m_cameraEvents) {
        if (auto events = openCameraEventSource())
            setCameraEvents(std::move(*events));
        else
            m_deviceTimer->start();
    }
    // Toggles left on by an earlier run take effect now, as turning them on would.
    if (m_manager->status() == RecordingStatus::idle) {
        if (m_manager->captureCamera())
            cameraToggled(CameraBubbleSlot::primary, true);
        if (m_manager->captureCamera2())
            cameraToggled(CameraBubbleSlot::secondary, true);
        updateMicLevelMonitor(m_manager->captureMic());
    }
}

void RecordingBar::setCameraEvents(std::unique_ptr<DeviceEventSource> source)
{
    m_cameraNotifier.reset();
    m_cameraEvents = std::move(source);
    if (!m_cameraEvents)
        return;
    m_deviceTimer->stop();
    m_cameraNotifier = std::make_unique<QSocketNotifier>(m_cameraEvents->descriptor(), QSocketNotifier::Read);
    connect(m_cameraNotifier.get(), &QSocketNotifier::activated, this, [this] {
        if (m_cameraEvents && m_cameraEvents->readNotices())
            camerasChanged();
    });
}

void RecordingBar::camerasChanged()
{
    // The first show reads them.
    if (!m_shown)
        return;
    // Listing cameras opens each device: not while a recording uses them.
    if (m_manager->status() != RecordingStatus::idle) {
        m_camerasChanged = true;
        return;
    }
    m_camerasChanged = false;
    refreshDevices();
}

void RecordingBar::refreshDevices()
{
    WebcamService* first = camera(CameraBubbleSlot::primary);
    WebcamService* second = camera(CameraBubbleSlot::secondary);
    // Noted before the refresh, which forgets a choice that is no longer listed.
    const std::optional<QString> noted = first ? first->selectedCameraID() : std::nullopt;
    const std::optional<QString> noted2 = second ? second->selectedCameraID() : std::nullopt;
    QPointer<RecordingBar> self(this);
    if (first) {
        first->refreshCameras(this, [self, noted, noted2] {
            if (!self)
                return;
            WebcamService* service = self->camera(CameraBubbleSlot::primary);
            const std::vector<CameraDeviceInfo> cameras = service ? service->availableCameras() : std::vector<CameraDeviceInfo>{};
            auto listed = [&](const QString& id) {
                return std::any_of(cameras.begin(), cameras.end(), [&](const CameraDeviceInfo& c) { return c.uniqueID == id; });
            };
            RecordingManager& m = *self->m_manager;
            // Camera 1 falls back to the first camera left; without any it goes off.
            if (m.captureCamera() && noted && !listed(*noted) && cameras.empty())
                m.captureCamera = false;
            if (m.captureCamera2() && noted2 && !listed(*noted2))
                m.captureCamera2 = false;
        });
    }
    if (second)
        second->refreshCameras();
    m_manager->refreshMicrophones();
}

void RecordingBar::cameraToggled(CameraBubbleSlot slot, bool on)
{
    bool& last = slot == CameraBubbleSlot::secondary ? m_lastCamera2 : m_lastCamera;
    if (!m_shown) {
        last = on;
        return;
    }
    last = on;
    WebcamService* service = camera(slot);
    if (!on) {
        if (service)
            service->stopPreview();
        m_bubbles.hide(slot);
        if (slot == CameraBubbleSlot::primary)
            m_manager->captureCamera2 = false;
        return;
    }
    if (service && m_manager->status() == RecordingStatus::idle)
        service->startPreview(this, [](Status) {});
}

void RecordingBar::updateCameraBubble(CameraBubbleSlot slot)
{
    if (m_manager->hideCameraPreview()) {
        m_bubbles.hide(slot);
        return;
    }
    WebcamService* service = camera(slot);
    if (service && service->captureSession())
        m_bubbles.show(slot, service->captureSession());
}

void RecordingBar::updateMicLevelMonitor(bool micOn)
{
    if (micOn && m_manager->status() == RecordingStatus::idle) {
        m_micMonitor.start(m_manager->selectedMicrophone());
        return;
    }
    if (auto session = m_micMonitor.detachSession())
        m_micMonitor.stopSession(std::move(session));
}

void RecordingBar::updateFace()
{
    const BarFace face = faceForStatus(m_manager->status());
    m_idleFace->setVisible(face == BarFace::idle);
    m_recordingFace->setVisible(face == BarFace::recording || face == BarFace::starting);
    if (m_sessionNotice)
        m_sessionNotice->setVisible(face == BarFace::idle);
    m_finishingFace->setVisible(face == BarFace::finishing);
    updateRecording();
}

void RecordingBar::updateBanners()
{
    const std::optional<QString> error = m_manager->errorMessage();
    const std::optional<QString> warning = m_manager->recordingWarningMessage();
    // The text wraps at 260 points: its height follows from the width it takes.
    for (auto [label, text] : {std::pair{m_errorText, error.value_or(QString())}, std::pair{m_warningText, warning.value_or(QString())}}) {
        label->setText(text);
        if (text.isEmpty())
            continue;
        const int width = std::min(260, label->fontMetrics().horizontalAdvance(text) + 2);
        label->setFixedWidth(std::max(width, 1));
        label->setFixedHeight(label->heightForWidth(std::max(width, 1)));
    }
    m_errorBanner->setVisible(error.has_value());
    m_warningBanner->setVisible(warning.has_value());
    // One message at a time: the banner of a refused press stands in for the disk's forecast,
    // which is looked at again once the banner goes.
    if (error)
        m_diskNotice->hide();
    else if (m_diskNotice->isHidden())
        checkDiskSpace();
}

void RecordingBar::updateIdle()
{
    RecordingManager& m = *m_manager;
    const SourceMode mode = m.sourceMode();
    m_displayTile->setSourceLook(mode == SourceMode::display);
    m_windowTile->setSourceLook(mode == SourceMode::window);
    m_areaTile->setSourceLook(mode == SourceMode::area);

    const CameraMenuInput cameras = cameraInput();
    const std::optional<QString> effective = effectiveDeviceID(cameras.cameras, cameras.selectedID, cameras.defaultID);
    std::optional<InputDevice> effectiveCamera;
    for (const InputDevice& device : cameras.cameras)
        if (effective && device.id == *effective) {
            effectiveCamera = device;
            break;
        }
    m_cameraTile->setOn(m.captureCamera());
    m_cameraTile->setSymbol(cameraSymbolName(effectiveCamera, m.captureCamera()));
    m_cameraTile->setToolTip(effectiveCamera ? effectiveCamera->name : tr("Camera"));
    m_cameraTile->setBadge(m.captureCamera2() ? QStringLiteral("2") : QString(), palette::accent());
    m_micTile->setOn(m.captureMic());
    m_micTile->setSymbol(m.captureMic() ? QStringLiteral("mic.fill") : QStringLiteral("mic.slash"));
    const std::optional<AudioInputDevice> microphone = m.selectedMicrophone();
    m_micTile->setToolTip(microphone ? microphone->name : tr("Microphone"));
    m_micTile->setMeter(m.captureMic() ? std::optional(meterFill(m_micMonitor.level())) : std::nullopt);
    m_audioTile->setOn(m.captureAudio());
    m_audioTile->setSymbol(m.captureAudio() ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash"));
    const std::size_t zones = m_blurZones.zones().size();
    m_blurTile->setOn(zones > 0);
    m_blurTile->setBadge(blurBadgeText(zones), palette::recordingRed());
    TeleprompterState* teleprompter = m.teleprompter().state();
    const bool scriptShown = teleprompter && teleprompter->isVisible();
    m_scriptTile->setOn(scriptShown);
    m_scriptButton->setColours(palette::white(scriptShown ? 0.8 : 0.3), scriptShown ? palette::white(0.1) : QColor(Qt::transparent));
    m_recordButton->setEnabled(recordEnabled(m.selectedSource().has_value(), m.status(), m_startPending));
    for (QMenu* menu : {m_cameraMenu, m_microphoneMenu, m_systemAudioMenu, m_displayMenu, m_blurMenu}) {
        if (menu && menu->isVisible()) {
            fillMenus();
            break;
        }
    }
}

CameraMenuInput RecordingBar::cameraInput() const
{
    CameraMenuInput input;
    RecordingManager& m = *m_manager;
    if (WebcamService* first = camera(CameraBubbleSlot::primary)) {
        input.cameras = devicesOf(first->availableCameras());
        input.selectedID = first->selectedCameraID();
    }
    if (WebcamService* second = camera(CameraBubbleSlot::secondary))
        input.selectedID2 = second->selectedCameraID();
    input.captureCamera = m.captureCamera();
    input.captureCamera2 = m.captureCamera2();
    input.captureCamera2Audio = m.captureCamera2Audio();
    input.hideCameraPreview = m.hideCameraPreview();
    input.maxResolution = m_settings.maxCameraResolution();
    return input;
}

void RecordingBar::chooseDisplay(std::optional<ScreenDisplay> display)
{
    m_manager->sourceMode = SourceMode::display;
    if (display)
        m_manager->selectedSource = CaptureSource::ofDisplay(*display);
}

void RecordingBar::chooseWindow()
{
    m_manager->sourceMode = SourceMode::window;
    std::weak_ptr<RecordingManager> weak = m_manager;
    m_manager->pickWindow([weak] {
        // A cancelled pick leaves the earlier source: the buttons show what will be recorded.
        if (auto m = weak.lock(); m && m->sourceMode() == SourceMode::window)
            m->sourceMode = sourceModeAfterPick(SourceMode::window, m->selectedSource());
    });
}

void RecordingBar::chooseArea()
{
    m_manager->sourceMode = SourceMode::area;
    std::weak_ptr<RecordingManager> weak = m_manager;
    m_manager->selectArea([weak] {
        if (auto m = weak.lock(); m && m->sourceMode() == SourceMode::area)
            m->sourceMode = sourceModeAfterPick(SourceMode::area, m->selectedSource());
    });
}

void RecordingBar::record()
{
    RecordingManager& m = *m_manager;
    if (!recordEnabled(m.selectedSource().has_value(), m.status(), m_startPending))
        return;
    // Until the controller answers, a second press starts nothing.
    m_startPending = true;
    updateIdle();
    QPointer<RecordingBar> self(this);
    m.startRecording([self] {
        if (!self)
            return;
        self->m_startPending = false;
        self->updateIdle();
    });
}

void RecordingBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
}

} // namespace kelvara
