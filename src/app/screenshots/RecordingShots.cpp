// The recording bar: idle, recording with banners, its input menus, the window picker with two
// windows, the area overlay mid-drag and a camera bubble.

#include "app/screenshots/ShotSupport.h"

#include "capture/WebcamService.h"
#include "platform/capture/SyntheticCamera.h"
#include "recording/RecordingManager.h"
#include "ui/recording/AreaOverlay.h"
#include "ui/recording/BlurZoneWindows.h"
#include "ui/recording/CameraBubbles.h"
#include "ui/recording/RecordingBar.h"
#include "ui/recording/WindowPicker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <memory>

namespace kelvara::shots {
namespace {

// A window's picture for a card: a title bar and a few lines of content.
QImage windowPicture(QColor accent, const QString& title)
{
    QImage image(400, 250, QImage::Format_RGB32);
    image.fill(QColor(236, 236, 240));
    QPainter p(&image);
    p.fillRect(0, 0, 400, 28, accent);
    p.setPen(Qt::white);
    p.drawText(QRect(10, 0, 380, 28), Qt::AlignVCenter, title);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(180, 180, 190));
    for (int i = 0; i < 6; ++i)
        p.drawRoundedRect(QRect(16, 44 + i * 30, 360 - (i % 3) * 60, 12), 4, 4);
    return image;
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

bool recordingBarPage(const ShotContext& context)
{
    bool ok = true;
    auto manager = RecordingManager::create(makeRecordingServices());
    manager->captureMic = true;
    manager->captureAudio = true;
    RecordingBar bar(manager);
    bar.show();
    settle(&bar);
    QElapsedTimer waited;
    waited.start();
    while (!manager->selectedSource() && waited.elapsed() < 5000)
        settle(&bar);
    ok &= save(context, bar.grab(), QStringLiteral("recording-bar-idle.png"));

    // The menus as the user opens them.
    bar.fillMenus();
    for (auto [menu, name] : {std::pair{bar.cameraMenu(), "recording-bar-camera-menu.png"},
                              std::pair{bar.microphoneMenu(), "recording-bar-microphone-menu.png"},
                              std::pair{bar.systemAudioMenu(), "recording-bar-system-audio-menu.png"}}) {
        menu->popup(bar.mapToGlobal(QPoint(200, bar.height())));
        settle(menu);
        ok &= waitUntilShownPainted(menu) && save(context, menu->grab(), QString::fromLatin1(name));
        menu->hide();
    }

    // A take of the screen through the bar's own controller, each face shot as the take reaches
    // it: the press, the recording with its banners, the pause, the stop.
    const auto waitForStatus = [&](RecordingStatus status) {
        QElapsedTimer waited;
        waited.start();
        while (manager->status() != status && waited.elapsed() < 30000)
            settle(&bar);
        return manager->status() == status;
    };
    // The passing faces are shot at once, with only their layouts done: the take goes on meanwhile.
    const auto shootNow = [&](const QString& name) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return save(context, bar.grab(), name);
    };
    bool ended = false;
    manager->toggleRecording();
    ok &= manager->status() == RecordingStatus::starting;
    ok &= shootNow(QStringLiteral("recording-bar-starting.png"));

    ok &= waitForStatus(RecordingStatus::recording);
    manager->elapsedTime = 83.0;
    manager->recordingWarningMessage = QStringLiteral("Recording without microphone \u2014 the input was unplugged.");
    settle(&bar);
    ok &= save(context, bar.grab(), QStringLiteral("recording-bar-recording.png"));
    manager->pauseRecording();
    ok &= manager->status() == RecordingStatus::paused;
    manager->errorMessage = QStringLiteral("The movie writer failed: No space left on device. The recording so far is kept.");
    settle(&bar);
    ok &= save(context, bar.grab(), QStringLiteral("recording-bar-paused-with-banners.png"));
    manager->errorMessage = std::nullopt;
    manager->recordingWarningMessage = std::nullopt;
    manager->stopRecording([&] { ended = true; });
    ok &= manager->status() == RecordingStatus::stopping;
    ok &= shootNow(QStringLiteral("recording-bar-finishing.png"));
    waited.restart();
    while (!ended && waited.elapsed() < 30000)
        settle(&bar);
    ok &= ended;
    bar.hide();
    return ok;
}

bool pickersPage(const ShotContext& context)
{
    bool ok = true;
    std::vector<WindowEntry> entries;
    const std::pair<const char*, const char*> windows[] = {{"Text Editor", "notes.txt"}, {"Spreadsheet", "Quarterly Figures"}};
    const QColor accents[] = {QColor(60, 110, 200), QColor(40, 150, 90)};
    for (int i = 0; i < 2; ++i) {
        ScreenWindow w;
        w.id = std::uint32_t(i + 1);
        w.applicationName = QString::fromLatin1(windows[i].first);
        w.title = QString::fromLatin1(windows[i].second);
        WindowEntry entry = makeWindowEntry(w);
        entry.thumbnail = windowPicture(accents[i], entry.title);
        entries.push_back(entry);
    }
    WindowPickerPanel panel(entries, [](std::optional<ScreenWindow>) {});
    panel.select(1);
    panel.show();
    settle(&panel);
    ok &= waitUntilShownPainted(&panel) && save(context, panel.grab(), QStringLiteral("window-picker.png"));
    panel.hide();

    QScreen* screen = QGuiApplication::primaryScreen();
    QImage desktop(screen->geometry().size(), QImage::Format_RGB32);
    desktop.fill(QColor(40, 60, 90));
    {
        QPainter p(&desktop);
        p.drawImage(QRect(200, 150, 900, 560), windowPicture(accents[0], QStringLiteral("notes.txt")));
        p.drawImage(QRect(900, 400, 800, 500), windowPicture(accents[1], QStringLiteral("Quarterly Figures")));
    }
    AreaOverlay overlay(QPoint(0, 0), desktop, [](std::optional<QRect>) {});
    overlay.setGeometry(screen->geometry());
    overlay.show();
    settle(&overlay);
    sendMouse(&overlay, QEvent::MouseButtonPress, QPoint(480, 260), Qt::LeftButton);
    sendMouse(&overlay, QEvent::MouseMove, QPoint(1180, 700), Qt::LeftButton);
    settle(&overlay);
    ok &= save(context, overlay.grab(), QStringLiteral("area-overlay-dragging.png"));
    sendMouse(&overlay, QEvent::MouseButtonRelease, QPoint(1180, 700), Qt::NoButton);
    settle(&overlay);
    ok &= save(context, overlay.grab(), QStringLiteral("area-overlay-confirmed.png"));
    overlay.hide();

    // Blur zones drawn over the same screen: one zone there already, one being dragged.
    BlurDrawingSurface surface({QRect(1000, 460, 300, 120)}, desktop);
    surface.setGeometry(screen->geometry());
    surface.show();
    settle(&surface);
    sendMouse(&surface, QEvent::MouseButtonPress, QPoint(260, 200), Qt::LeftButton);
    sendMouse(&surface, QEvent::MouseMove, QPoint(640, 320), Qt::LeftButton);
    settle(&surface);
    ok &= save(context, surface.grab(), QStringLiteral("blur-drawing-surface.png"));
    surface.hide();
    return ok;
}

bool bubblePage(const ShotContext& shots)
{
    WebcamService camera(CameraSlot::primary, std::make_shared<SyntheticCameraBackend>(std::vector<SyntheticCameraSpec>{
                                                  {QStringLiteral("synthetic"), QStringLiteral("Desk Camera"), QSize(640, 480), 30}}));
    bool started = false;
    QObject context;
    camera.refreshCameras(&context, [&] { camera.startPreview(&context, [&](Status) { started = true; }); });
    QElapsedTimer waited;
    waited.start();
    while ((!started || !camera.captureSession()) && waited.elapsed() < 5000)
        settle(nullptr);
    CameraBubbles bubbles;
    bubbles.show(CameraBubbleSlot::primary, camera.captureSession());
    CameraBubble* bubble = bubbles.bubble(CameraBubbleSlot::primary);
    waited.restart();
    while (bubble->lastPicture().isNull() && waited.elapsed() < 5000)
        settle(bubble);
    settle(bubble);
    const bool ok = save(shots, bubble->grab(), QStringLiteral("camera-bubble.png"));
    bubbles.hide(CameraBubbleSlot::primary);
    camera.stopPreview();
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("recording-bar", recordingBarPage);
KELVARA_SCREENSHOT_PAGE("recording-pickers", pickersPage);
KELVARA_SCREENSHOT_PAGE("recording-bubble", bubblePage);

} // namespace kelvara::shots
