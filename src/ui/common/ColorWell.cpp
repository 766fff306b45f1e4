#include "ui/common/ColorWell.h"

#include "ui/common/Palette.h"

#include <QColorDialog>
#include <QPainter>

namespace kelvara {

ColorWell::ColorWell(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, &ColorWell::openDialog);
}

void ColorWell::setColor(const QColor& colour)
{
    m_colour = colour;
    if (m_dialog) {
        const QSignalBlocker blocker(m_dialog.data());
        m_dialog->setCurrentColor(colour);
    }
    update();
}

void ColorWell::openDialog()
{
    if (!m_dialog) {
        m_dialog = new QColorDialog(m_colour, window());
        m_dialog->setAttribute(Qt::WA_DeleteOnClose);
        m_dialog->setOption(QColorDialog::ShowAlphaChannel);
        m_dialog->setModal(false);
        connect(m_dialog, &QColorDialog::currentColorChanged, this, [this](const QColor& colour) {
            if (!colour.isValid())
                return;
            m_colour = colour;
            update();
            emit colorPicked(colour);
        });
    }
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void ColorWell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A checkerboard shows through a translucent colour.
    p.save();
    p.setClipRect(r);
    for (int y = 0; y < height(); y += 5)
        for (int x = 0; x < width(); x += 5)
            p.fillRect(x, y, 5, 5, ((x + y) / 5) % 2 ? palette::white(0.25) : palette::white(0.1));
    p.restore();
    p.setPen(QPen(palette::white(0.25), 1));
    p.setBrush(m_colour);
    p.drawRoundedRect(r, 4, 4);
}

} // namespace kelvara
