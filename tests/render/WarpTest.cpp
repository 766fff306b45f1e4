#include "render/Warp.h"

#include "render/ScreenGeometry.h"

#include "PixelProbe.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>

namespace kelvara {
namespace {

// A picture of random blocks (seed printed), so that any misplaced sample shows.
QImage blocks(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator random(seed);
    QPainter p(&image);
    for (int y = 0; y < size.height(); y += 12)
        for (int x = 0; x < size.width(); x += 12)
            p.fillRect(QRect(x, y, 12, 12), QColor::fromRgb(random.generate() | 0xff000000u));
    return image;
}

// Draws part of `picture` into a box mapped by `boxToCanvas`, rounded, both with the warp and
// with the painter, and compares the two.
void expectWarpMatchesPainter(const QImage& picture, QSizeF box, const QTransform& boxToCanvas)
{
    const QRectF shown(20, 10, 280, 157.5);
    const QTransform pictureToBox = QTransform::fromTranslate(-shown.left(), -shown.top())
                                    * QTransform::fromScale(box.width() / shown.width(), box.height() / shown.height());
    const double radius = 16;

    QImage ours(480, 270, QImage::Format_ARGB32_Premultiplied);
    ours.fill(Qt::transparent);
    warpPicture(ours, picture, shown, radius * shown.width() / box.width(), pictureToBox * boxToCanvas, ours.rect());

    QImage painter(480, 270, QImage::Format_ARGB32_Premultiplied);
    painter.fill(Qt::transparent);
    {
        QPainter p(&painter);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        p.setTransform(boxToCanvas);
        QBrush brush(picture);
        brush.setTransform(pictureToBox);
        p.setPen(Qt::NoPen);
        p.setBrush(brush);
        p.drawRoundedRect(QRectF(QPointF(0, 0), box), radius, radius);
    }
    const auto d = test::difference(ours, painter);
    EXPECT_LT(d.mean, 1.5);
    EXPECT_LT(d.shareAbove32, 0.01);
}

TEST(Warp, matchesThePainterOnATiltedOrFlatRoundedPicture)
{
    const quint32 seed = qEnvironmentVariableIsSet("KELVARA_TEST_SEED")
                             ? static_cast<quint32>(qEnvironmentVariableIntValue("KELVARA_TEST_SEED"))
                             : 20240611u;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const QImage picture = blocks(QSize(320, 180), seed);
    CameraTransform tilt;
    tilt.rotationY = 0.3;
    tilt.rotationX = -0.15;
    tilt.rotationZ = 0.05;
    const QSizeF box(400, 225);
    const std::optional<QTransform> tilted = cameraDisplayToCanvas(tilt, box, QPointF(240, 135));
    ASSERT_TRUE(tilted);
    {
        SCOPED_TRACE("tilted");
        expectWarpMatchesPainter(picture, box, *tilted);
    }
    {
        // Flat, scaled down and placed off the pixel grid, as an untilted screen is drawn.
        SCOPED_TRACE("flat");
        expectWarpMatchesPainter(picture, box, QTransform::fromScale(0.9, 0.9) * QTransform::fromTranslate(37.25, 21.5));
    }
    {
        SCOPED_TRACE("flat, mirrored and enlarged");
        expectWarpMatchesPainter(picture, box, QTransform::fromScale(-1.15, 1.1) * QTransform::fromTranslate(470.5, 9.75));
    }
}

TEST(Warp, leavesEverythingOutsideTheClipAlone)
{
    QImage target(100, 100, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::blue);
    QImage picture(50, 50, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    CameraTransform tilt;
    tilt.rotationY = 0.4;
    const QTransform map = *cameraDisplayToCanvas(tilt, QSizeF(200, 200), QPointF(50, 50));
    warpPicture(target, picture, QRectF(0, 0, 50, 50), 0, QTransform::fromScale(4, 4) * map, QRect(25, 25, 50, 50));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool inside = x >= 25 && x < 75 && y >= 25 && y < 75;
            ASSERT_EQ(target.pixelColor(x, y) == QColor(Qt::blue), !inside) << x << "," << y;
        }
}

} // namespace
} // namespace kelvara
