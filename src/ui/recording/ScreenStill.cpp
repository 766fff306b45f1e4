#include "ui/recording/ScreenStill.h"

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

void paintStillPicture(QPainter& painter, const QRect& area, const QImage& picture)
{
    if (!picture.isNull())
        painter.drawImage(QRectF(area), picture);
    else
        painter.fillRect(area, Qt::black);
}

} // namespace kelvara
