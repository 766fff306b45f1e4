#include "ui/recording/ScreenStill.h"

#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace kelvara {

QImage stillPictureOf(QScreen* screen)
{
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

void paintStillPicture(QPainter& painter, const QRect& area, const QImage& picture)
{
    if (!picture.isNull())
        painter.drawImage(QRectF(area), picture);
    else
        painter.fillRect(area, Qt::black);
}

} // namespace kelvara
