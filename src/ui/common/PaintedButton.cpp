#include "ui/common/PaintedButton.h"

#include <QPainter>

namespace kelvara {

PaintedButton::PaintedButton(QSize size, Paint paint, QWidget* parent)
    : QAbstractButton(parent), m_size(size), m_paint(std::move(paint))
{
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
}

void PaintedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    m_paint(painter, QRectF(rect()), *this);
}

} // namespace kelvara
