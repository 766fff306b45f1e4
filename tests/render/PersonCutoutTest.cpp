#include "render/PersonCutout.h"

#include "render/FrameRenderer.h"

#include "PixelProbe.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <memory>

namespace kelvara {
namespace {

using test::channelDistance;
using test::colourAt;

// A bright figure standing in the middle of a dark room, columns [60, 140) of 200 × 100.
QImage roomWithFigure()
{
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(QColor(30, 30, 40));
    QPainter p(&image);
    p.fillRect(QRect(60, 0, 80, 100), QColor(230, 200, 170));
    return image;
}

// A coarse 16 × 8 mask of that figure: its edges fall inside cells, which say "half".
PersonMask coarseFigureMask()
{
    PersonMask mask{16, 8, std::vector<float>(16 * 8, 0.0f)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            mask.values[std::size_t(y * 16 + x)] = x >= 5 && x <= 10 ? 1.0f : (x == 4 || x == 11) ? 0.5f : 0.0f;
    return mask;
}

// `picture` cut out at its own size.
QImage cutOutPerson(const QImage& picture, const PersonMask& mask)
{
    QImage out = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    applyPersonMatte(out, personMatte(picture, mask), QSizeF(picture.size()), QTransform());
    return out;
}

int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

TEST(PersonCutout, theCoarseMaskIsBroughtToThePicturesOwnEdges)
{
    const QImage cut = cutOutPerson(roomWithFigure(), coarseFigureMask());
    ASSERT_EQ(cut.size(), QSize(200, 100));
    ASSERT_EQ(cut.format(), QImage::Format_ARGB32_Premultiplied);
    for (const int y : {5, 50, 95}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(alphaAt(cut, 100, y), 255) << "inside";
        EXPECT_EQ(alphaAt(cut, 10, y), 0) << "far outside";
        // Three pixels either side of the figure's edges, where the mask's cells are half and
        // interpolating them alone would give half.
        EXPECT_GE(alphaAt(cut, 63, y), 230) << "just inside the left edge";
        EXPECT_LE(alphaAt(cut, 56, y), 25) << "just outside the left edge";
        EXPECT_GE(alphaAt(cut, 136, y), 230) << "just inside the right edge";
        EXPECT_LE(alphaAt(cut, 143, y), 25) << "just outside the right edge";
    }
    // The figure keeps its colours.
    EXPECT_LE(channelDistance(colourAt(cut, 100, 50), QColor(230, 200, 170)), 1);
}

// The matte applied to the picture as a bubble draws it, halved and mirrored or not: the person's
// edges fall where the picture's own edges were drawn, and a lamp as bright as the person, which
// the mask leaves out, stays out.
TEST(PersonCutout, theMatteFollowsThePictureWhereverItIsDrawn)
{
    QImage picture = roomWithFigure();
    QPainter(&picture).fillRect(QRect(0, 0, 20, 100), QColor(230, 200, 170));
    const PersonMatte matte = personMatte(picture, coarseFigureMask());
    for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored" : "as it is");
        // Drawn pixel (x, y) shows the picture at toPicture.map(x + 0.5, y + 0.5).
        const QTransform toPicture = mirrored ? QTransform(-2, 0, 0, 2, 200, 0) : QTransform::fromScale(2, 2);
        QImage drawn(100, 50, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        {
            QPainter p(&drawn);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setTransform(toPicture.inverted());
            p.drawImage(QPointF(0, 0), picture);
        }
        applyPersonMatte(drawn, matte, QSizeF(picture.size()), toPicture);
        // The drawn column that shows picture column px.
        const auto column = [&](double px) { return int(mirrored ? (200 - px) / 2 : px / 2); };
        for (const int y : {3, 25, 47}) {
            SCOPED_TRACE(y);
            EXPECT_EQ(alphaAt(drawn, column(100), y), 255) << "inside";
            EXPECT_EQ(alphaAt(drawn, column(10), y), 0) << "the lamp";
            EXPECT_EQ(alphaAt(drawn, column(40), y), 0) << "the room";
            EXPECT_GE(alphaAt(drawn, column(65), y), 230) << "just inside the left edge";
            EXPECT_LE(alphaAt(drawn, column(54), y), 25) << "just outside the left edge";
            EXPECT_GE(alphaAt(drawn, column(134), y), 230) << "just inside the right edge";
            EXPECT_LE(alphaAt(drawn, column(145), y), 25) << "just outside the right edge";
        }
    }
    // An empty matte leaves the drawing as it was.
    QImage drawn = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    applyPersonMatte(drawn, PersonMatte{}, QSizeF(picture.size()), QTransform());
    EXPECT_EQ(drawn, picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST(PersonCutout, withoutAMaskThePictureStaysWhole)
{
    const QImage cut = cutOutPerson(roomWithFigure(), PersonMask{});
    EXPECT_EQ(alphaAt(cut, 10, 10), 255);
    EXPECT_EQ(cut, roomWithFigure().convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// The bubble of a camera whose left half is the person: red, on a blue wall.
FrameDescription bubbleFrame(bool removed)
{
    FrameDescription f;
    f.size = QSizeF(300, 300);
    f.background.kind = BackgroundDescription::Kind::solid;
    f.background.colour = QColor(60, 60, 60);
    BubbleLayer b;
    b.image = QImage(100, 100, QImage::Format_ARGB32_Premultiplied);
    b.image.fill(QColor(40, 60, 220));
    QPainter(&b.image).fillRect(QRect(0, 0, 50, 100), QColor(220, 40, 40));
    b.rect = QRectF(100, 100, 100, 100);
    b.cornerRadius = 12;
    b.borderWidth = 4;
    b.borderColour = QColor(255, 255, 255);
    b.shadow = DropShadow{QColor(0, 0, 0, 200), 6, QPointF(0, 8)};
    if (removed) {
        auto mask = std::make_shared<PersonMask>(PersonMask{10, 10, std::vector<float>(100, 0.0f)});
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 5; ++x)
                mask->values[std::size_t(y * 10 + x)] = 1;
        b.personMask = mask;
    }
    f.layers.emplace_back(b);
    return f;
}

TEST(PersonCutout, aBubbleShowsThePersonOverTheCanvasWithItsBorderAndShadowAsBefore)
{
    FrameRenderer renderer;
    const QImage whole = renderer.render(bubbleFrame(false), QSize(300, 300));
    const QImage cut = renderer.render(bubbleFrame(true), QSize(300, 300));
    const QColor canvas(60, 60, 60);
    EXPECT_LE(channelDistance(colourAt(cut, 125, 150), QColor(220, 40, 40)), 2) << "the person";
    EXPECT_LE(channelDistance(colourAt(whole, 175, 150), QColor(40, 60, 220)), 2) << "the wall, kept";
    // The wall is gone, and the shadow does not show through where it was.
    EXPECT_LE(channelDistance(colourAt(cut, 175, 150), canvas), 2) << "the canvas through the bubble";
    EXPECT_LE(channelDistance(colourAt(cut, 185, 185), canvas), 2) << "the canvas through the bubble";
    // The border still rings the whole bubble, the see-through half too.
    for (const QPoint p : {QPoint(101, 150), QPoint(198, 150), QPoint(150, 101), QPoint(180, 198)})
        EXPECT_EQ(colourAt(cut, p.x(), p.y()), colourAt(whole, p.x(), p.y())) << p.x() << "," << p.y();
    // The shadow below and beside the bubble is the solid bubble's.
    for (const QPoint p : {QPoint(150, 204), QPoint(185, 206), QPoint(203, 150)}) {
        EXPECT_LE(channelDistance(colourAt(cut, p.x(), p.y()), colourAt(whole, p.x(), p.y())), 1) << p.x() << "," << p.y();
        EXPECT_GT(channelDistance(colourAt(cut, p.x(), p.y()), canvas), 3) << "no shadow at " << p.x() << "," << p.y();
    }
}

} // namespace
} // namespace kelvara
