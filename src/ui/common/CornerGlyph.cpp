#include "ui/common/CornerGlyph.h"

#include "ui/common/Palette.h"

#include <QPainter>

namespace kelvara {

QPointF cornerDotOffset(WebcamPosition position)
{
    switch (position) {
    case WebcamPosition::bottomLeft: return {-7, 4};
    case WebcamPosition::bottomRight: return {7, 4};
    case WebcamPosition::topLeft: return {-7, -4};
    case WebcamPosition::topRight: return {7, -4};
    }
    return {};
}

CornerGlyph::CornerGlyph(WebcamPosition position, QWidget* parent) : QWidget(parent), m_position(position)
{
    setMinimumSize(24, 16);
}

void CornerGlyph::setChosen(bool chosen)
{
    if (m_chosen == chosen)
        return;
    m_chosen = chosen;
    update();
}

void CornerGlyph::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const QRectF outline(centre.x() - 12, centre.y() - 8, 24, 16);
    p.setPen(QPen(palette::white(0.2), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(m_chosen ? palette::accent() : palette::white(0.5));
    p.drawEllipse(centre + cornerDotOffset(m_position), 2.5, 2.5);
}

} // namespace kelvara
