// The inspector's canvas panels: Background (each type, desktop pictures, a custom image, a
// phone's HEIC photo chosen), Cursor, Screen (with a camera region) and Zoom (with a region selected).

#include "app/screenshots/ShotSupport.h"

#include "core/MainThread.h"
#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"
#include "editor/PlaybackRuntime.h"
#include "ui/editor/EditorWindow.h"
#include "support/HeifFixtures.h"
#include "ui/inspector/BackgroundPanel.h"
#include "ui/inspector/CanvasControls.h"
#include "ui/inspector/CanvasPanels.h"
#include "ui/inspector/SidebarView.h"
#include "ui/inspector/WallpaperLibrary.h"
#include "ui/preview/PreviewView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>

namespace kelvara::shots {
namespace {

// A picture of soft bands with grain, large enough on disk to count as a wallpaper.
bool writeWallpaper(const QString& path, QColor from, QColor to, quint32 seed)
{
    QImage image(1280, 800, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 1280, 800);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    p.fillRect(image.rect(), gradient);
    p.end();
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(48)) - 24;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + grain, 0, 255), std::clamp(qGreen(c) + grain, 0, 255),
                           std::clamp(qBlue(c) + grain, 0, 255));
        }
    }
    return QDir().mkpath(QFileInfo(path).absolutePath()) && image.save(path, "PNG");
}

// A harbour at dusk as a phone stores it: the sensor's picture lying on its side and a quarter
// turn to show it upright.
bool writePhonePhoto(const QString& path)
{
    QImage upright(900, 1200, QImage::Format_RGB32);
    QPainter p(&upright);
    QLinearGradient sky(0, 0, 0, 760);
    sky.setColorAt(0, QColor(38, 52, 110));
    sky.setColorAt(0.7, QColor(226, 128, 92));
    sky.setColorAt(1, QColor(250, 196, 120));
    p.fillRect(QRect(0, 0, 900, 760), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 226, 160));
    p.drawEllipse(QPointF(610, 640), 90, 90);
    QLinearGradient sea(0, 760, 0, 1200);
    sea.setColorAt(0, QColor(54, 70, 120));
    sea.setColorAt(1, QColor(14, 20, 44));
    p.fillRect(QRect(0, 760, 900, 440), sea);
    p.setBrush(QColor(20, 22, 34));
    p.drawRect(QRectF(150, 520, 60, 250));
    p.drawPolygon(QPolygonF({QPointF(130, 520), QPointF(230, 520), QPointF(180, 470)}));
    p.end();
    const QImage stored = upright.transformed(QTransform().rotate(-90));
    const QByteArray bytes = test::makeHeifPicture({stored, 8, false, 6});
    if (bytes.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void settleWork(QWidget* window)
{
    const QDeadlineTimer deadline(10000);
    while (backgroundTasksInFlight() > 0 && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    settle(window);
}

bool canvasPanelsPage(const ShotContext& context)
{
    const QString wallpapers = context.home + QStringLiteral("/.local/share/backgrounds");
    bool ok = writeWallpaper(wallpapers + QStringLiteral("/Dunes.png"), QColor(214, 160, 96), QColor(120, 60, 40), 1)
        && writeWallpaper(wallpapers + QStringLiteral("/Fjord.png"), QColor(40, 90, 140), QColor(10, 30, 60), 2)
        && writeWallpaper(wallpapers + QStringLiteral("/Meadow.png"), QColor(110, 160, 70), QColor(30, 70, 40), 3);

    DemoEditor demo(context, QStringLiteral("Canvas Demo"));
    const QString& project = demo.folder();
    EditorWindow* editor = demo.window();
    if (!editor)
        return false;
    EditorState& s = *editor->state();
    SidebarView* sidebar = editor->sidebar();
    // The run's desktop pictures were listed before this page made its own; these panels list them.
    WallpaperSources sources;
    sources.folders = {wallpapers};
    static WallpaperLibrary library(sources); // outlives the panels that list it
    installCanvasPanels(*sidebar, editor->state(), library);
    auto shoot = [&](const QString& name) {
        settleWork(editor);
        ok &= save(context, sidebar->grab(), name + QStringLiteral(".png"));
        // The whole panel column, beyond the window's height.
        if (auto* scroll = sidebar->findChild<QScrollArea*>())
            ok &= save(context, scroll->widget()->grab(), name + QStringLiteral("-full.png"));
    };

    s.showPanel(EditorPanel::background);
    shoot(QStringLiteral("inspector-background-wallpaper"));
    DocumentRestore::set(s.systemWallpaperURL, QUrl::fromLocalFile(wallpapers + QStringLiteral("/Fjord.png")));
    shoot(QStringLiteral("inspector-background-desktop-picture"));
    DocumentRestore::set(s.backgroundType, BackgroundType::gradient);
    shoot(QStringLiteral("inspector-background-gradient"));
    DocumentRestore::set(s.backgroundType, BackgroundType::color);
    shoot(QStringLiteral("inspector-background-color"));
    DocumentRestore::set(s.backgroundType, BackgroundType::image);
    shoot(QStringLiteral("inspector-background-image-empty"));
    const QString picture = project + QStringLiteral("/Backgrounds/Harbour.png");
    ok &= writeWallpaper(picture, QColor(230, 120, 90), QColor(60, 40, 110), 4);
    DocumentRestore::set(s.backgroundImageURL, QUrl::fromLocalFile(picture));
    DocumentRestore::set(s.backgroundBlur, 12.7);
    shoot(QStringLiteral("inspector-background-image"));
    // Chosen through the panel's own button: checked, kept in the project, shown upright.
    if (auto* panel = sidebar->findChild<BackgroundPanel*>()) {
        const QString photo = context.home + QStringLiteral("/Pictures/Harbour at dusk.heic");
        ok &= writePhonePhoto(photo);
        panel->choosePicture = [photo]() -> std::optional<QString> { return photo; };
        bool imported = false;
        const auto connection = QObject::connect(panel, &BackgroundPanel::importFinished, [&imported] { imported = true; });
        panel->chooseButton()->click();
        const QDeadlineTimer deadline(20000);
        while (!imported && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        QObject::disconnect(connection);
        ok &= imported && s.backgroundImageURL() && s.backgroundImageURL()->toLocalFile().endsWith(QStringLiteral(".heic"));
        shoot(QStringLiteral("inspector-background-heic"));
        // The preview draws on its worker: the picture shows its finished canvas.
        if (auto* preview = qobject_cast<PreviewView*>(editor->previewArea())) {
            const QDeadlineTimer drawn(30'000);
            while (!preview->isUpToDate() && !drawn.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        ok &= save(context, editor->grab(), QStringLiteral("editor-background-heic.png"));
    } else {
        ok = false;
    }

    s.showPanel(EditorPanel::cursor);
    shoot(QStringLiteral("inspector-cursor"));
    DocumentRestore::set(s.cursorHighlight, true);
    shoot(QStringLiteral("inspector-cursor-highlight"));
    DocumentRestore::set(s.cursorEnabled, false);
    shoot(QStringLiteral("inspector-cursor-hidden"));

    s.showPanel(EditorPanel::screen);
    shoot(QStringLiteral("inspector-screen"));
    PlaybackRuntime::set(s.currentSourceTime, 12);
    s.addCameraRegion(CameraTransform{-0.14, 0.17, 0, 0.95, 0, 0, 5});
    DocumentRestore::set(s.deviceFrame, DeviceFrame::macbookPro16);
    DocumentRestore::set(s.shadowOpacity, 0.29);
    shoot(QStringLiteral("inspector-screen-camera-region"));

    s.showPanel(EditorPanel::zoom);
    PlaybackRuntime::set(s.currentTime, 30);
    s.addZoomRegionAtPlayhead();
    s.selectZoomRegion(0);
    shoot(QStringLiteral("inspector-zoom-selected"));
    DocumentRestore::set(s.autoZoom, false);
    shoot(QStringLiteral("inspector-zoom-off"));

    demo.close();
    return ok;
}

} // namespace

KELVARA_SCREENSHOT_PAGE("inspector-canvas-panels", canvasPanelsPage);

} // namespace kelvara::shots
