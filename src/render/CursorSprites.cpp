#include "render/CursorSprites.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

// Artwork boxes, in design units; the hot spot fractions below are whole design units.
struct Artwork {
    double width;
    double height;
};

Artwork artwork(CursorType drawn)
{
    switch (drawn) {
    case CursorType::iBeam:
        return {23, 22};
    case CursorType::pointingHand:
    case CursorType::openHand:
    case CursorType::closedHand:
        return {32, 32};
    case CursorType::crosshair:
        return {24, 24};
    default:
        return {28, 40};
    }
}

QPainterPath roundedBox(double x, double y, double w, double h, double r)
{
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

QPainterPath rotatedAbout(const QPainterPath& path, QPointF centre, double degrees)
{
    QTransform t;
    t.translate(centre.x(), centre.y());
    t.rotate(degrees);
    t.translate(-centre.x(), -centre.y());
    return t.map(path);
}

// A black arrow with a white rim; its tip is the hot spot (5, 5).
void drawArrow(QPainter& p)
{
    QPainterPath arrow;
    arrow.moveTo(5, 5);
    arrow.lineTo(5, 32.5);
    arrow.lineTo(11.2, 26.6);
    arrow.lineTo(15.6, 36.6);
    arrow.lineTo(19.8, 34.7);
    arrow.lineTo(15.4, 24.9);
    arrow.lineTo(23.6, 24.9);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
}

// A text caret: one stem with curled serifs; the middle of the stem is the hot spot (12, 11).
void drawIBeam(QPainter& p)
{
    QPainterPath beam;
    beam.moveTo(8.5, 2.5);
    beam.quadTo(12, 2.5, 12, 5);
    beam.quadTo(12, 2.5, 15.5, 2.5);
    beam.moveTo(12, 5);
    beam.lineTo(12, 17);
    beam.moveTo(8.5, 19.5);
    beam.quadTo(12, 19.5, 12, 17);
    beam.quadTo(12, 19.5, 15.5, 19.5);
    beam.moveTo(9.5, 11);
    beam.lineTo(14.5, 11);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(beam);
    p.setPen(QPen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(beam);
}

void drawGlove(QPainter& p, const QPainterPath& outline, const QPainterPath& creases)
{
    p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(outline.simplified());
    p.setPen(QPen(Qt::black, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(creases);
}

// A hand with the index finger up; the fingertip is the hot spot (13, 8).
void drawPointingHand(QPainter& p)
{
    QPainterPath hand = roundedBox(10.5, 7.6, 5, 12.8, 2.5);
    hand = hand.united(roundedBox(9.5, 15.5, 16, 13.5, 4));
    hand = hand.united(roundedBox(15.2, 13, 3.6, 7, 1.8));
    hand = hand.united(roundedBox(18.6, 13.6, 3.5, 6.6, 1.75));
    hand = hand.united(roundedBox(21.9, 14.8, 3.4, 6, 1.7));
    hand = hand.united(rotatedAbout(roundedBox(4.8, 17.5, 7.5, 3.8, 1.9), QPointF(10, 19.4), 35));
    QPainterPath creases;
    creases.moveTo(15.4, 16.5);
    creases.lineTo(15.4, 20.5);
    creases.moveTo(18.8, 17);
    creases.lineTo(18.8, 20.5);
    creases.moveTo(22, 18);
    creases.lineTo(22, 20.8);
    drawGlove(p, hand, creases);
}

// An open hand, fingers spread; the middle of the palm is the hot spot (16, 17).
void drawOpenHand(QPainter& p)
{
    QPainterPath hand = roundedBox(9.8, 14, 14, 14, 5);
    hand = hand.united(roundedBox(9.4, 6.5, 3.4, 12, 1.7));
    hand = hand.united(roundedBox(13, 4, 3.4, 13, 1.7));
    hand = hand.united(roundedBox(16.6, 4.6, 3.4, 12.5, 1.7));
    hand = hand.united(roundedBox(20.2, 7.4, 3.3, 11, 1.65));
    hand = hand.united(rotatedAbout(roundedBox(6.5, 16.4, 6, 3.8, 1.9), QPointF(11, 18.3), 40));
    QPainterPath creases;
    creases.moveTo(12.9, 14.5);
    creases.lineTo(12.9, 17.5);
    creases.moveTo(16.5, 14);
    creases.lineTo(16.5, 17);
    creases.moveTo(20.1, 14.5);
    creases.lineTo(20.1, 17.5);
    drawGlove(p, hand, creases);
}

// A fist; the middle of the palm is the hot spot (16, 17).
void drawClosedHand(QPainter& p)
{
    QPainterPath hand = roundedBox(9.6, 12.2, 14.6, 14.6, 5);
    hand = hand.united(roundedBox(10, 10.2, 3.6, 6, 1.8));
    hand = hand.united(roundedBox(13.6, 9.6, 3.6, 6, 1.8));
    hand = hand.united(roundedBox(17.2, 9.8, 3.6, 6, 1.8));
    hand = hand.united(roundedBox(20.6, 10.8, 3.4, 6, 1.7));
    hand = hand.united(rotatedAbout(roundedBox(6.2, 17.6, 7, 3.8, 1.9), QPointF(11.5, 19.5), 20));
    QPainterPath creases;
    creases.moveTo(13.6, 12.2);
    creases.lineTo(13.6, 15);
    creases.moveTo(17.2, 11.8);
    creases.lineTo(17.2, 14.8);
    creases.moveTo(20.7, 12.4);
    creases.lineTo(20.7, 15);
    drawGlove(p, hand, creases);
}

// A thin cross; its centre is the hot spot (11, 11).
void drawCrosshair(QPainter& p)
{
    QPainterPath cross;
    cross.moveTo(11, 2);
    cross.lineTo(11, 20);
    cross.moveTo(2, 11);
    cross.lineTo(20, 11);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 3.4, Qt::SolidLine, Qt::SquareCap));
    p.drawPath(cross);
    p.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::SquareCap));
    p.drawPath(cross);
}

} // namespace

CursorSpriteShape cursorSpriteShape(CursorType requested)
{
    switch (requested) {
    case CursorType::iBeam:
        return {CursorType::iBeam, 12.0 / 23.0, 0.5, 23.0 / 22.0, 0.65, false};
    case CursorType::pointingHand:
        return {CursorType::pointingHand, 13.0 / 32.0, 0.25, 1.0, 0.65, false};
    case CursorType::openHand:
        return {CursorType::openHand, 0.5, 17.0 / 32.0, 1.0, 1.0, false};
    case CursorType::closedHand:
        return {CursorType::closedHand, 0.5, 17.0 / 32.0, 1.0, 1.0, false};
    case CursorType::crosshair:
        return {CursorType::crosshair, 11.0 / 24.0, 11.0 / 24.0, 1.0, 1.0, false};
    default:
        return {CursorType::arrow, 5.0 / 28.0, 0.125, 0.7, 1.0, true};
    }
}

QImage renderCursorSprite(CursorType drawnType, int pixelHeight)
{
    const Artwork art = artwork(drawnType);
    const CursorSpriteShape shape = cursorSpriteShape(drawnType);
    const int h = std::max(pixelHeight, 1);
    const int w = std::max(1, static_cast<int>(std::lround(h * shape.aspect)));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(w / art.width, h / art.height);
    switch (drawnType) {
    case CursorType::iBeam:
        drawIBeam(p);
        break;
    case CursorType::pointingHand:
        drawPointingHand(p);
        break;
    case CursorType::openHand:
        drawOpenHand(p);
        break;
    case CursorType::closedHand:
        drawClosedHand(p);
        break;
    case CursorType::crosshair:
        drawCrosshair(p);
        break;
    default:
        drawArrow(p);
        break;
    }
    return image;
}

double quantisedCursorHeight(double nominalHeight)
{
    return 4.0 * std::round(nominalHeight / 4.0);
}

} // namespace kelvara
