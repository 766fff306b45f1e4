#include "render/DeviceFrame.h"

#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>

namespace kelvara {

std::optional<DeviceFrameGeometry> deviceFrameGeometry(DeviceFrame frame)
{
    switch (frame) {
    case DeviceFrame::none:
        return std::nullopt;
    case DeviceFrame::macbookPro16:
        return DeviceFrameGeometry{842, 512, QRectF(87, 11, 668, 445), 1};
    case DeviceFrame::macbookPro13:
        return DeviceFrameGeometry{800, 462, QRectF(89.63, 28.135, 621.482, 379.817), 0};
    case DeviceFrame::ipadAir:
        return DeviceFrameGeometry{872, 1205, QRectF(51, 51, 774.117, 1107.97), 14};
    case DeviceFrame::ipadMini:
        return DeviceFrameGeometry{824, 1222, QRectF(39, 48, 744, 1133), 10};
    case DeviceFrame::iphone16:
        return DeviceFrameGeometry{383, 785, QRectF(15, 12, 353, 761), 52};
    case DeviceFrame::iphone16Plus:
        return DeviceFrameGeometry{415, 843, QRectF(15, 12, 385, 819), 50};
    case DeviceFrame::iphone15:
        return DeviceFrameGeometry{415, 843, QRectF(22, 19, 370, 805), 50};
    case DeviceFrame::iphone15ProMax:
        return DeviceFrameGeometry{453, 922, QRectF(20, 17, 414, 888), 59};
    }
    return std::nullopt;
}

DeviceFrameLayout layoutDeviceFrame(const DeviceFrameGeometry& g, const QRectF& box)
{
    const double f = (g.width > 0 && g.height > 0) ? std::min(box.width() / g.width, box.height() / g.height) : 0.0;
    const QRectF bezel(box.center().x() - g.width * f / 2, box.center().y() - g.height * f / 2, g.width * f,
                       g.height * f);
    const QRectF screen(bezel.left() + g.screen.left() * f, bezel.top() + g.screen.top() * f, g.screen.width() * f,
                        g.screen.height() * f);
    return {bezel, screen, g.radius * f};
}

namespace {

bool isLaptop(DeviceFrame frame)
{
    return frame == DeviceFrame::macbookPro16 || frame == DeviceFrame::macbookPro13;
}

// A laptop's lid: the screen with an even border, as deep below as 1.6 × above.
QRectF laptopLid(const DeviceFrameLayout& layout)
{
    const QRectF& b = layout.bezel;
    const double border = layout.screen.top() - b.top();
    const double lidBottom = layout.screen.bottom() + border * 1.6;
    return QRectF(layout.screen.left() - border, b.top(), layout.screen.width() + 2 * border,
                  std::min(lidBottom, b.bottom()) - b.top());
}

QRectF laptopBase(const DeviceFrameLayout& layout, const QRectF& lid)
{
    const QRectF& b = layout.bezel;
    return QRectF(b.left(), lid.bottom(), b.width(), std::max(b.bottom() - lid.bottom(), b.height() * 0.02));
}

// A slab's corners follow the screen's, a little rounder.
double slabRadius(const DeviceFrameLayout& layout)
{
    const QRectF& b = layout.bezel;
    const double inset = std::min(layout.screen.left() - b.left(), layout.screen.top() - b.top());
    return std::min(layout.screenRadius + inset, std::min(b.width(), b.height()) / 2);
}

} // namespace

QPainterPath deviceBezelOutline(DeviceFrame frame, const DeviceFrameLayout& layout)
{
    QPainterPath outline;
    const QRectF& b = layout.bezel;
    if (b.isEmpty())
        return outline;
    if (isLaptop(frame)) {
        const QRectF lid = laptopLid(layout);
        const QRectF base = laptopBase(layout, lid);
        outline.addRoundedRect(lid, lid.width() * 0.025, lid.width() * 0.025);
        QPainterPath basePath;
        basePath.addRoundedRect(base, base.height() * 0.5, base.height() * 0.5);
        outline = outline.united(basePath);
    } else {
        outline.addRoundedRect(b, slabRadius(layout), slabRadius(layout));
    }
    return outline;
}

void drawDeviceBezel(QPainter& painter, DeviceFrame frame, const DeviceFrameLayout& layout, bool reflection)
{
    const QRectF& b = layout.bezel;
    if (b.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QLinearGradient metal(b.topLeft(), b.bottomLeft());
    metal.setColorAt(0, QColor(58, 60, 66));
    metal.setColorAt(1, QColor(28, 29, 33));
    if (isLaptop(frame)) {
        // A lid around the screen and a wider, thin base below it.
        const QRectF lid = laptopLid(layout);
        const double lidRadius = lid.width() * 0.025;
        painter.setBrush(metal);
        painter.drawRoundedRect(lid, lidRadius, lidRadius);
        const QRectF base = laptopBase(layout, lid);
        QLinearGradient alloy(base.topLeft(), base.bottomLeft());
        alloy.setColorAt(0, QColor(196, 198, 204));
        alloy.setColorAt(1, QColor(120, 122, 128));
        painter.setBrush(alloy);
        QPainterPath basePath;
        basePath.addRoundedRect(base, base.height() * 0.5, base.height() * 0.5);
        painter.drawPath(basePath);
        painter.setBrush(QColor(80, 82, 88));
        painter.drawRoundedRect(QRectF(base.center().x() - base.width() * 0.08, base.top(), base.width() * 0.16,
                                       base.height() * 0.35),
                                base.height() * 0.2, base.height() * 0.2);
    } else {
        const double radius = slabRadius(layout);
        painter.setBrush(metal);
        painter.drawRoundedRect(b, radius, radius);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(255, 255, 255, 40), std::max(b.width() * 0.004, 0.5)));
        painter.drawRoundedRect(b.adjusted(1, 1, -1, -1), radius, radius);
    }
    if (reflection) {
        // Light falling across the glass from the top left: a soft diagonal band of white on the
        // bezel only; the screen's opening is left out, so the recording is never tinted.
        QPainterPath bezelOnly = deviceBezelOutline(frame, layout);
        QPainterPath opening;
        opening.addRoundedRect(layout.screen, layout.screenRadius, layout.screenRadius);
        bezelOnly = bezelOnly.subtracted(opening);
        QLinearGradient gloss(b.topLeft(), b.bottomRight());
        gloss.setColorAt(0.0, QColor(255, 255, 255, 70));
        gloss.setColorAt(0.35, QColor(255, 255, 255, 30));
        gloss.setColorAt(0.5, QColor(255, 255, 255, 0));
        gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gloss);
        painter.drawPath(bezelOnly);
    }
    painter.restore();
}

} // namespace kelvara
