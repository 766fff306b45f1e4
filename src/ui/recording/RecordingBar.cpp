#include "ui/recording/RecordingBar.h"

#include "capture/MicLevelMonitor.h"
#include "capture/WebcamService.h"
#include "platform/capture/DeviceEvents.h"
#include "recording/RecordingManagerBridge.h"
#include "teleprompter/TeleprompterState.h"
#include "ui/common/Icons.h"
#include "ui/common/Palette.h"
#include "ui/recording/BarRules.h"
#include "ui/recording/BarWidgets.h"
#include "ui/recording/OwnWindows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace kelvara {

namespace {

const QColor darkFill = palette::panelBackground(0.95);
const QColor idleFill = palette::editorBackground(0.95);
const QColor red = palette::recordingRed();
const QColor orange = palette::pausedOrange();

class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }
    void setColour(QColor colour)
    {
        m_colour = colour;
        update();
    }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        QColor glow = m_colour;
        glow.setAlphaF(0.3);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, 7, 7);
        p.setBrush(m_colour);
        p.drawEllipse(centre, 4, 4);
    }

private:
    QColor m_colour = red;
};

std::vector<InputDevice> devicesOf(const std::vector<CameraDeviceInfo>& cameras)
{
    std::vector<InputDevice> devices;
    for (const CameraDeviceInfo& camera : cameras)
        devices.push_back({camera.uniqueID, camera.localizedName});
    return devices;
}

// A choosable row: the current choice carries a check mark, the others their title alone.
void markChoice(QAction* action, bool marked)
{
    action->setProperty("marked", marked);
    if (marked)
        action->setIcon(QIcon(symbolPixmap(QStringLiteral("checkmark"), QSize(14, 14), palette::white(0.9), qApp->devicePixelRatio())));
}

void addSpace(QHBoxLayout* layout, int points)
{
    layout->addSpacing(points);
}

// The small light text of the bar's banners.
QLabel* bannerText(const QString& message, QWidget* parent)
{
    auto* text = new QLabel(message, parent);
    text->setObjectName(QStringLiteral("message"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    QFont font = text->font();
    font.setPixelSize(11);
    text->setFont(font);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, palette::white(0.85));
    text->setPalette(pal);
    return text;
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
        QColor outline = palette::white(0.2);
        auto* frame = new FaceFrame(darkFill, outline, 10.0, this);
        frame->setObjectName(QStringLiteral("sessionNotice"));
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(12, 8, 12, 8);
        auto* text = bannerText(*notice, frame);
        text->setFixedWidth(260);
        text->setFixedHeight(text->heightForWidth(260));
        row->addWidget(text);
        m_sessionNotice = frame;
        column->addWidget(m_sessionNotice, 0, Qt::AlignHCenter);
    }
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

void RecordingBar::buildIdleFace()
{
    m_idleFace = new FaceFrame(idleFill, palette::white(0.08), std::nullopt, this);
    m_idleFace->setObjectName(QStringLiteral("idleFace"));
    m_idleFace->setFixedHeight(56);
    auto* row = new QHBoxLayout(m_idleFace);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* quit = new IconButton(QStringLiteral("xmark.circle.fill"), 18, palette::white(0.35), Qt::transparent, m_idleFace);
    quit->setObjectName(QStringLiteral("quit"));
    quit->setAccessibleName(tr("Quit"));
    connect(quit, &QAbstractButton::clicked, this, &RecordingBar::quitRequested);
    addSpace(row, 14);
    row->addWidget(quit);
    addSpace(row, 8);
    row->addWidget(makeBarDivider(m_idleFace));

    addSpace(row, 10);
    m_displayTile = new BarTile(QStringLiteral("display"), QStringLiteral("Display"), m_idleFace);
    m_displayTile->setObjectName(QStringLiteral("displaySource"));
    m_windowTile = new BarTile(QStringLiteral("macwindow"), QStringLiteral("Window"), m_idleFace);
    m_windowTile->setObjectName(QStringLiteral("windowSource"));
    m_areaTile = new BarTile(QStringLiteral("crop"), QStringLiteral("Area"), m_idleFace);
    m_areaTile->setObjectName(QStringLiteral("areaSource"));
    row->addWidget(m_displayTile);
    addSpace(row, 2);
    row->addWidget(m_windowTile);
    addSpace(row, 2);
    row->addWidget(m_areaTile);
    addSpace(row, 14);
    row->addWidget(makeBarDivider(m_idleFace));
    m_displayMenu = new QMenu(this);
    m_displayMenu->setObjectName(QStringLiteral("displayMenu"));
    connect(m_displayTile, &QAbstractButton::clicked, this, [this] {
        const std::vector<ScreenDisplay> displays = m_manager->captureService().availableDisplays();
        if (displays.size() < 2) {
            chooseDisplay(displays.empty() ? std::nullopt : std::optional(displays.front()));
            return;
        }
        fillMenus();
        m_displayMenu->popup(m_displayTile->mapToGlobal(QPoint(0, m_displayTile->height())));
    });
    connect(m_windowTile, &QAbstractButton::clicked, this, &RecordingBar::chooseWindow);
    connect(m_areaTile, &QAbstractButton::clicked, this, &RecordingBar::chooseArea);
    for (BarTile* tile : {m_displayTile, m_windowTile, m_areaTile})
        connect(tile, &BarTile::pressed, tile, [tile] { tile->update(); });

    addSpace(row, 10);
    m_cameraTile = new BarTile(QStringLiteral("video.slash"), QStringLiteral("Camera"), m_idleFace);
    m_cameraTile->setObjectName(QStringLiteral("camera"));
    m_micTile = new BarTile(QStringLiteral("mic.slash"), QStringLiteral("Mic"), m_idleFace);
    m_micTile->setObjectName(QStringLiteral("microphone"));
    m_audioTile = new BarTile(QStringLiteral("speaker.slash"), QStringLiteral("Audio"), m_idleFace);
    m_audioTile->setObjectName(QStringLiteral("systemAudio"));
    m_audioTile->setToolTip(tr("System audio"));
    row->addWidget(m_cameraTile);
    addSpace(row, 8);
    row->addWidget(m_micTile);
    addSpace(row, 8);
    row->addWidget(m_audioTile);
    addSpace(row, 10);
    row->addWidget(makeBarDivider(m_idleFace));
    m_cameraMenu = new QMenu(this);
    m_cameraMenu->setObjectName(QStringLiteral("cameraMenu"));
    m_microphoneMenu = new QMenu(this);
    m_microphoneMenu->setObjectName(QStringLiteral("microphoneMenu"));
    m_systemAudioMenu = new QMenu(this);
    m_systemAudioMenu->setObjectName(QStringLiteral("systemAudioMenu"));
    auto popupUnder = [this](BarTile* tile, QMenu* menu) {
        connect(tile, &QAbstractButton::clicked, this, [this, tile, menu] {
            refreshDevices();
            fillMenus();
            menu->popup(tile->mapToGlobal(QPoint(0, tile->height())));
        });
    };
    popupUnder(m_cameraTile, m_cameraMenu);
    popupUnder(m_micTile, m_microphoneMenu);
    popupUnder(m_audioTile, m_systemAudioMenu);

    addSpace(row, 4);
    m_blurTile = new BarTile(QStringLiteral("eye.slash"), tr("Blur"), m_idleFace);
    m_blurTile->setObjectName(QStringLiteral("blur"));
    m_blurTile->setContextMenuPolicy(Qt::CustomContextMenu);
    m_blurMenu = new QMenu(this);
    m_blurMenu->setObjectName(QStringLiteral("blurMenu"));
    connect(m_blurTile, &QAbstractButton::clicked, this, [this] { m_blurZones.beginDrawing(); });
    connect(m_blurTile, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        fillMenus();
        m_blurMenu->popup(m_blurTile->mapToGlobal(at));
    });
    row->addWidget(m_blurTile);
    addSpace(row, 4);
    row->addWidget(makeBarDivider(m_idleFace));

    addSpace(row, 4);
    m_scriptTile = new BarTile(QStringLiteral("doc.text"), tr("Script"), m_idleFace);
    m_scriptTile->setObjectName(QStringLiteral("script"));
    connect(m_scriptTile, &QAbstractButton::clicked, this, &RecordingBar::teleprompterRequested);
    row->addWidget(m_scriptTile);
    addSpace(row, 4);
    row->addWidget(makeBarDivider(m_idleFace));

    addSpace(row, 14);
    auto* settingsButton = new IconButton(QStringLiteral("gearshape"), 14, palette::white(0.30), Qt::transparent, m_idleFace);
    settingsButton->setObjectName(QStringLiteral("settings"));
    settingsButton->setAccessibleName(tr("Settings"));
    connect(settingsButton, &QAbstractButton::clicked, this, &RecordingBar::settingsRequested);
    row->addWidget(settingsButton);
    m_menuButton = new IconButton(QStringLiteral("line.3.horizontal"), 14, palette::white(0.30), Qt::transparent, m_idleFace);
    m_menuButton->setObjectName(QStringLiteral("menu"));
    m_menuButton->setAccessibleName(tr("Menu"));
    m_menuButton->setToolTip(tr("Menu"));
    m_menuButton->hide();
    connect(m_menuButton, &QAbstractButton::clicked, this, [this] {
        if (m_applicationMenu)
            m_applicationMenu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    row->addWidget(m_menuButton);
    addSpace(row, 14);
    row->addStretch(1);
    addSpace(row, 16);
    m_recordButton = new RecordButton(m_idleFace);
    m_recordButton->setObjectName(QStringLiteral("record"));
    connect(m_recordButton, &QAbstractButton::clicked, this, &RecordingBar::record);
    row->addWidget(m_recordButton);
    addSpace(row, 14);
}

void RecordingBar::buildRecordingFace()
{
    m_recordingFace = new FaceFrame(darkFill, palette::white(0.08), std::nullopt, this);
    m_recordingFace->setObjectName(QStringLiteral("recordingFace"));
    m_recordingFace->setFixedHeight(42);
    auto* row = new QHBoxLayout(m_recordingFace);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    auto* dot = new StatusDot(m_recordingFace);
    dot->setObjectName(QStringLiteral("statusDot"));
    m_statusDot = dot;
    m_elapsed = new QLabel(m_recordingFace);
    m_elapsed->setObjectName(QStringLiteral("elapsed"));
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(15);
    mono.setWeight(QFont::Medium);
    m_elapsed->setFont(mono);
    QPalette pal = m_elapsed->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    m_elapsed->setPalette(pal);
    m_pauseButton = new IconButton(QStringLiteral("pause.fill"), 14, Qt::white, palette::white(0.10), m_recordingFace);
    m_pauseButton->setObjectName(QStringLiteral("pauseResume"));
    connect(m_pauseButton, &QAbstractButton::clicked, this, [this] {
        if (m_manager->status() == RecordingStatus::paused)
            m_manager->resumeRecording();
        else
            m_manager->pauseRecording();
    });
    auto* stop = new IconButton(QString(), 14, Qt::white, palette::white(0.10), m_recordingFace);
    stop->setStopSquare(true);
    stop->setObjectName(QStringLiteral("stop"));
    stop->setToolTip(tr("Stop"));
    connect(stop, &QAbstractButton::clicked, this, [this] { m_manager->stopRecording(); });
    auto* discard = new IconButton(QStringLiteral("arrow.counterclockwise"), 14, palette::white(0.75), palette::white(0.08),
                                   m_recordingFace);
    discard->setObjectName(QStringLiteral("discard"));
    discard->setToolTip(tr("Discard and restart"));
    connect(discard, &QAbstractButton::clicked, this, [this] { m_manager->discardRecording(); });
    m_scriptButton = new IconButton(QStringLiteral("doc.text"), 14, palette::white(0.30), Qt::transparent, m_recordingFace);
    m_scriptButton->setObjectName(QStringLiteral("recordingScript"));
    connect(m_scriptButton, &QAbstractButton::clicked, this, &RecordingBar::teleprompterRequested);
    for (QWidget* w : std::initializer_list<QWidget*>{m_statusDot, m_elapsed, m_pauseButton, stop, discard, m_scriptButton})
        row->addWidget(w, 0, Qt::AlignVCenter);
}

void RecordingBar::buildFinishingFace()
{
    m_finishingFace = new FaceFrame(darkFill, palette::white(0.08), 14.0, this);
    m_finishingFace->setObjectName(QStringLiteral("finishingFace"));
    m_finishingFace->setFixedHeight(56);
    auto* row = new QHBoxLayout(m_finishingFace);
    row->setContentsMargins(30, 0, 30, 0);
    row->setSpacing(10);
    auto* busy = new QProgressBar(m_finishingFace);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(60, 6);
    auto* label = new QLabel(tr("Finishing..."), m_finishingFace);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, palette::white(0.4));
    label->setPalette(pal);
    row->addWidget(busy, 0, Qt::AlignVCenter);
    row->addWidget(label, 0, Qt::AlignVCenter);
}

QWidget* RecordingBar::makeBanner(bool isError)
{
    const QColor tint = isError ? red : orange;
    QColor outline = tint;
    outline.setAlphaF(0.35);
    auto* banner = new FaceFrame(darkFill, outline, 10.0, this);
    banner->setObjectName(isError ? QStringLiteral("errorBanner") : QStringLiteral("warningBanner"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->setAlignment(Qt::AlignTop);
    auto* icon = new IconButton(isError ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("info.circle.fill"), 11,
                                tint, Qt::transparent, banner);
    icon->setFixedSize(13, 13);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* text = bannerText(QString(), banner);
    text->setMaximumWidth(260);
    auto* dismiss = new IconButton(QStringLiteral("xmark"), 9, palette::white(0.5), Qt::transparent, banner);
    dismiss->setObjectName(QStringLiteral("dismiss"));
    dismiss->setToolTip(tr("Dismiss"));
    connect(dismiss, &QAbstractButton::clicked, this, [this, isError] {
        if (isError)
            m_manager->errorMessage = std::nullopt;
        else
            m_manager->recordingWarningMessage = std::nullopt;
    });
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1, Qt::AlignTop);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    (isError ? m_errorText : m_warningText) = text;
    return banner;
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
        if (before && *before != RecordingStatus::idle && now == RecordingStatus::idle) {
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
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center().x() - width() / 2, available.top() + 48);
    }
    firstShow();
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
    m_recordingFace->setVisible(face == BarFace::recording);
    if (m_sessionNotice)
        m_sessionNotice->setVisible(face == BarFace::idle);
    m_finishingFace->setVisible(face == BarFace::finishing);
    updateRecording();
}

void RecordingBar::updateRecording()
{
    const bool paused = m_manager->status() == RecordingStatus::paused;
    static_cast<StatusDot*>(m_statusDot)->setColour(paused ? orange : red);
    m_elapsed->setText(m_manager->elapsedText());
    m_pauseButton->setSymbol(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    m_pauseButton->setToolTip(paused ? tr("Resume") : tr("Pause"));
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
    m_cameraTile->setToolTip(effectiveCamera ? effectiveCamera->name : QStringLiteral("Camera"));
    m_cameraTile->setBadge(m.captureCamera2() ? QStringLiteral("2") : QString(), palette::accent());
    m_micTile->setOn(m.captureMic());
    m_micTile->setSymbol(m.captureMic() ? QStringLiteral("mic.fill") : QStringLiteral("mic.slash"));
    const std::optional<AudioInputDevice> microphone = m.selectedMicrophone();
    m_micTile->setToolTip(microphone ? microphone->name : QStringLiteral("Microphone"));
    m_micTile->setMeter(m.captureMic() ? std::optional(meterFill(m_micMonitor.level())) : std::nullopt);
    m_audioTile->setOn(m.captureAudio());
    m_audioTile->setSymbol(m.captureAudio() ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash"));
    const std::size_t zones = m_blurZones.zones().size();
    m_blurTile->setOn(zones > 0);
    m_blurTile->setBadge(blurBadgeText(zones), red);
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
