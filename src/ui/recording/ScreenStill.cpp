#include "ui/recording/ScreenStill.h"

#include "core/MainThread.h"
#include "platform/capture/DesktopScreenshot.h"
#include "platform/capture/DisplaySession.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRectF>
#include <QPixmap>
#include <QScreen>

namespace kelvara {

QImage stillPictureOf(QScreen* screen)
{
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

QImage stillOfScreenArea(const QImage& desktop, const QRect& desktopArea, const QRect& area)
{
    if (desktop.isNull() || desktopArea.isEmpty() || !desktopArea.intersects(area))
        return QImage();
    const double sx = double(desktop.width()) / desktopArea.width();
    const double sy = double(desktop.height()) / desktopArea.height();
    const QRectF mapped((area.x() - desktopArea.x()) * sx, (area.y() - desktopArea.y()) * sy, area.width() * sx, area.height() * sy);
    const QRect cut = mapped.toAlignedRect().intersected(desktop.rect());
    return cut.isEmpty() ? QImage() : desktop.copy(cut);
}

void takeDesktopStill(std::function<void(QImage)> done)
{
    if (currentDisplaySessionKind() != DisplaySessionKind::wayland) {
        done(QImage());
        return;
    }
    runInBackground([] { return takeDesktopScreenshot(); }, [done = std::move(done)](Result<QImage> desktop) {
        if (!desktop)
            qWarning("%s", qPrintable(desktop.error().message));
        done(desktop ? std::move(desktop.value()) : QImage());
    });
}

QImage stillOfScreen(QScreen* screen, const QImage& desktop)
{
    if (desktop.isNull())
        return stillPictureOf(screen);
    QRect desktopArea;
    for (QScreen* each : QGuiApplication::screens())
        desktopArea |= each->geometry();
    return screen ? stillOfScreenArea(desktop, desktopArea, screen->geometry()) : QImage();
}

void paintStillPicture(QPainter& painter, const QRect& area, const QImage& picture)
{
    if (!picture.isNull())
        painter.drawImage(QRectF(area), picture);
    else
        painter.fillRect(area, Qt::black);
}

} // namespace kelvara
