#include "render/Warp.h"

#include "render/ScreenGeometry.h"

#include "PixelProbe.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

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

// Signed distance from a point to a rounded rectangle, negative inside, in the rectangle's units.
double roundedBoxDistance(const QRectF& box, double radius, QPointF p)
{
    const double ax = std::abs(p.x() - box.center().x());
    const double ay = std::abs(p.y() - box.center().y());
    const double innerX = box.width() / 2 - radius;
    const double innerY = box.height() / 2 - radius;
    if (ax <= innerX || ay <= innerY)
        return std::max(ax - box.width() / 2, ay - box.height() / 2);
    return std::hypot(ax - innerX, ay - innerY) - radius;
}

TEST(Warp, theSoftEdgeFollowsTheRoundedShapeEverywhere)
{
    // An opaque white picture warped onto transparency: each pixel's alpha is the share of it
    // inside the rounded shape, worked out here one pixel at a time through the exact inverse map
    // (edge half a target pixel wide either side). Corners, straight sides, the interior and the
    // outside are all checked, flat and tilted, mirrored, turned, and reduced enough to be drawn
    // from a halved picture.
    QImage picture(640, 360, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    const QRectF shape(40, 20, 560, 320);
    const double radius = 90;
    const QSizeF box(560, 320);
    const QTransform shapeToBox = QTransform::fromTranslate(-shape.left(), -shape.top());
    const auto tilted = [&](double x, double y, double z, double scale) {
        CameraTransform tilt;
        tilt.rotationX = x;
        tilt.rotationY = y;
        tilt.rotationZ = z;
        return shapeToBox * QTransform::fromScale(scale, scale) * *cameraDisplayToCanvas(tilt, box * scale, QPointF(240, 160));
    };
    const struct {
        const char* name;
        QTransform map;
    } cases[] = {
        {"flat", shapeToBox * QTransform::fromScale(0.75, 0.75) * QTransform::fromTranslate(30.25, 40.5)},
        {"flat, mirrored", shapeToBox * QTransform::fromScale(-0.8, 0.8) * QTransform::fromTranslate(470.5, 30.75)},
        {"turned in the plane", tilted(0, 0, 0.2, 0.7)},
        {"tilted", tilted(-0.15, 0.3, 0.05, 0.75)},
        {"tilted and reduced three times", tilted(0.1, -0.25, 0, 0.3)},
        {"flat and reduced five times", shapeToBox * QTransform::fromScale(0.2, 0.2) * QTransform::fromTranslate(150.3, 90.6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage target(480, 320, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        warpPicture(target, picture, shape, radius, c.map, target.rect());
        const QTransform inverse = c.map.inverted();
        int wrong = 0;
        int covered = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                const QPointF centre(x + 0.5, y + 0.5);
                const QPointF p = inverse.map(centre);
                // Target pixels per picture pixel about this one.
                const QPointF across = inverse.map(centre + QPointF(1, 0)) - p;
                const QPointF down = inverse.map(centre + QPointF(0, 1)) - p;
                const double perPixel = 1 / std::sqrt(std::abs(across.x() * down.y() - across.y() * down.x()));
                const double d = roundedBoxDistance(shape, radius, p) * perPixel;
                const int expected = static_cast<int>(std::lround(std::clamp(0.5 - d, 0.0, 1.0) * 255));
                const int alpha = qAlpha(target.pixel(x, y));
                covered += alpha == 255 ? 1 : 0;
                // The edge's softness is measured once per row, so its ramp may differ a little.
                if (std::abs(alpha - expected) > 40) {
                    if (++wrong <= 5)
                        ADD_FAILURE() << "alpha " << alpha << ", expected " << expected << " at " << x << "," << y;
                }
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(covered, 1000);
    }
}

TEST(Warp, aPictureReducedManyTimesShowsTheMeanOfItsPixels)
{
    // Blocks of 24 pixels reduced four and eight times: each target pixel shows what a smooth
    // reduction of the picture shows there, not whichever few pixels a sample happens to hit.
    const quint32 seed = qEnvironmentVariableIsSet("KELVARA_TEST_SEED")
                             ? static_cast<quint32>(qEnvironmentVariableIntValue("KELVARA_TEST_SEED"))
                             : 20261213u;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QImage picture = blocks(QSize(1440, 960), seed);
    {
        // Fine stripes over the blocks: sampled without reduction they alias into false patterns.
        QPainter p(&picture);
        p.setPen(QPen(Qt::black, 1));
        for (int x = 0; x < picture.width(); x += 3)
            p.drawLine(x, 0, x, picture.height());
    }
    for (const int factor : {4, 8}) {
        SCOPED_TRACE(factor);
        const QSize small(picture.width() / factor, picture.height() / factor);
        const QImage reference = picture.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage ours(small, QImage::Format_ARGB32_Premultiplied);
        ours.fill(Qt::transparent);
        warpPicture(ours, picture, QRectF(picture.rect()), 0, QTransform::fromScale(1.0 / factor, 1.0 / factor), ours.rect());
        const auto d = test::difference(ours, reference);
        EXPECT_LT(d.mean, 4);
        EXPECT_LT(d.shareAbove32, 0.02);
    }
}

TEST(Warp, aPictureShownAtHalfItsSizeIsTheMeanOfEachBlockOfFour)
{
    // Noise of single pixels, so that every lane of the halving shows if it strays; widths that
    // leave a remainder for the narrower steps. At exactly half size every sample lands on a
    // halved pixel's centre, so the result is the halving itself.
    const quint32 seed = qEnvironmentVariableIsSet("KELVARA_TEST_SEED")
                             ? static_cast<quint32>(qEnvironmentVariableIntValue("KELVARA_TEST_SEED"))
                             : 20261214u;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator random(seed);
    for (const QSize size : {QSize(640, 360), QSize(302, 98), QSize(46, 30)}) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        QImage picture(size, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                reinterpret_cast<QRgb*>(picture.scanLine(y))[x] = random.generate() | 0xff000000u;
        QImage ours(size / 2, QImage::Format_ARGB32_Premultiplied);
        ours.fill(Qt::transparent);
        warpPicture(ours, picture, QRectF(picture.rect()), 0, QTransform::fromScale(0.5, 0.5), ours.rect());
        EXPECT_TRUE(ours == test::halved(picture));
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
