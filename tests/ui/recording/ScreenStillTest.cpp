// The part of the portal's picture of the whole desktop that each screen's overlay shows.

#include "ui/recording/ScreenStill.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRect>

namespace kelvara {
namespace {

// Two screens side by side, the second lower and smaller: each painted its own colour, the
// desktop's picture at `scale` pixels a point (a scaled desktop, or a portal that gives its
// picture at the largest monitor's scale).
QImage desktopPicture(const QRect& desktop, const QRect& left, const QRect& right, double scale)
{
    QImage picture((desktop.size() * scale), QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.scale(scale, scale);
    painter.translate(-desktop.topLeft());
    painter.fillRect(left, Qt::red);
    painter.fillRect(right, Qt::green);
    return picture;
}

TEST(ScreenStill, EachScreenGetsItsOwnPartOfTheDesktopsPicture)
{
    const QRect left(0, 0, 1280, 720);
    const QRect right(1280, 200, 800, 600);
    const QRect desktop = left | right;
    for (const double scale : {1.0, 2.0, 0.5}) {
        SCOPED_TRACE(scale);
        const QImage picture = desktopPicture(desktop, left, right, scale);
        const QImage first = stillOfScreenArea(picture, desktop, left);
        const QImage second = stillOfScreenArea(picture, desktop, right);
        ASSERT_EQ(first.size(), left.size() * scale);
        ASSERT_EQ(second.size(), right.size() * scale);
        for (const QPoint at : {QPoint(0, 0), QPoint(first.width() - 1, first.height() - 1)})
            EXPECT_EQ(first.pixelColor(at), QColor(Qt::red)) << at.x() << "," << at.y();
        for (const QPoint at : {QPoint(0, 0), QPoint(second.width() - 1, second.height() - 1)})
            EXPECT_EQ(second.pixelColor(at), QColor(Qt::green)) << at.x() << "," << at.y();
    }
    // No picture, or a screen it does not show: none.
    EXPECT_TRUE(stillOfScreenArea(QImage(), desktop, left).isNull());
    EXPECT_TRUE(stillOfScreenArea(desktopPicture(desktop, left, right, 1), desktop, QRect(5000, 0, 100, 100)).isNull());
}

} // namespace
} // namespace kelvara
