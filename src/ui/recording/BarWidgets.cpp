#include "ui/recording/BarWidgets.h"

#include "ui/common/Icons.h"
#include "ui/common/Palette.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace kelvara {

BarTile::BarTile(const QString& symbol, const QString& caption, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_caption(caption)
{
    setFixedSize(58, 42);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void BarTile::setSymbol(const QString& symbol)
{
    if (m_symbol != symbol) {
        m_symbol = symbol;
        update();
    }
}

void BarTile::setOn(bool on)
{
    if (m_on != on) {
        m_on = on;
        update();
    }
}

void BarTile::setSourceLook(bool selected)
{
    m_sourceSelected = selected;
    update();
}

void BarTile::setBadge(const QString& text, const QColor& fill)
{
    m_badge = text;
    m_badgeFill = fill;
    update();
}

void BarTile::setMeter(std::optional<double> fill)
{
    if (m_meter != fill) {
        m_meter = fill;
        update();
    }
}

void BarTile::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void BarTile::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void BarTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Qt::transparent;
    QColor ink;
    if (m_sourceSelected) {
        fill = *m_sourceSelected ? palette::white(0.10) : m_hovered ? palette::white(0.05) : QColor(Qt::transparent);
        ink = *m_sourceSelected ? palette::white(1.0) : palette::white(0.35);
    } else {
        fill = m_on ? palette::white(0.10) : QColor(Qt::transparent);
        ink = m_on ? palette::white(0.80) : palette::white(0.25);
    }
    if (!isEnabled())
        ink.setAlphaF(ink.alphaF() * 0.5);
    const QRectF r = QRectF(rect());
    if (fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 8, 8);
    }
    // Symbol (16) over caption (9), 3 apart, centred.
    QFont font = p.font();
    font.setPixelSize(9);
    font.setWeight(QFont::Medium);
    const int captionHeight = QFontMetrics(font).height();
    const double top = (r.height() - 16 - 3 - captionHeight) / 2;
    const QRectF iconRect(r.center().x() - 8, top, 16, 16);
    paintSymbol(p, iconRect, m_symbol, 16, ink);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(0, top + 19, r.width(), captionHeight), Qt::AlignHCenter | Qt::AlignTop,
               QFontMetrics(font).elidedText(m_caption, Qt::ElideRight, int(r.width()) - 2));
    if (!m_badge.isEmpty()) {
        QFont badgeFont = font;
        badgeFont.setPixelSize(8);
        badgeFont.setBold(true);
        const double width = std::max(14.0, QFontMetricsF(badgeFont).horizontalAdvance(m_badge) + 6);
        const QRectF badge(iconRect.right() - width / 2 + 6, iconRect.top() - 7 - 2, width, 14);
        p.setPen(Qt::NoPen);
        p.setBrush(m_badgeFill);
        p.drawRoundedRect(badge, 7, 7);
        p.setPen(Qt::white);
        p.setFont(badgeFont);
        p.drawText(badge, Qt::AlignCenter, m_badge);
    }
    if (m_meter) {
        const QRectF track(r.center().x() - 19, r.bottom() - 1 - 2.5, 38, 2.5);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::white(0.12));
        p.drawRoundedRect(track, 1.25, 1.25);
        if (*m_meter > 0) {
            p.setBrush(palette::white(0.85));
            p.drawRoundedRect(QRectF(track.left(), track.top(), 38 * *m_meter, 2.5), 1.25, 1.25);
        }
    }
}

RecordButton::RecordButton(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(34, 34);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tr("Record"));
}

void RecordButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.3);
    const QPointF centre = QRectF(rect()).center();
    p.setPen(Qt::NoPen);
    p.setBrush(palette::recordingRed());
    p.drawEllipse(centre, 14, 14);
    p.setPen(QPen(palette::white(0.20), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 16, 16);
}

IconButton::IconButton(const QString& symbol, int side, QColor colour, QColor fill, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_side(side), m_colour(colour), m_fill(fill)
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void IconButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

void IconButton::setColours(QColor colour, QColor fill)
{
    m_colour = colour;
    m_fill = fill;
    update();
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    if (m_fill.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill);
        p.drawRoundedRect(r, 8, 8);
    }
    const QRectF inner(r.center().x() - m_side / 2.0, r.center().y() - m_side / 2.0, m_side, m_side);
    if (m_square) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(inner, 3, 3);
        return;
    }
    paintSymbol(p, inner, m_symbol, m_side, m_colour);
}

FaceFrame::FaceFrame(QColor fill, QColor outline, std::optional<double> radius, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_outline(outline), m_radius(radius)
{
}

void FaceFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = m_radius ? *m_radius : r.height() / 2;
    p.setPen(QPen(m_outline, 1));
    p.setBrush(m_fill);
    p.drawRoundedRect(r, radius, radius);
}

QWidget* makeBarDivider(QWidget* parent)
{
    auto* divider = new QWidget(parent);
    divider->setFixedSize(1, 28);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, palette::white(0.08));
    divider->setPalette(pal);
    return divider;
}

namespace {

// The room on each side of a toolbar button's title, in widths of the space of its font.
constexpr int kTitlePaddingSpaces = 2;

} // namespace

QPushButton* toolbarButton(const QString& title, QColor fill, QColor ink, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(30);
    QFont font = button->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    button->setFont(font);
    // The button as the style sizes it for the title with its padding on both sides.
    QStyleOptionButton option;
    option.initFrom(button);
    option.features = QStyleOptionButton::Flat;
    option.text = title;
    const QFontMetrics metrics = button->fontMetrics();
    const QSize text = metrics.size(Qt::TextShowMnemonic, title);
    const int padding = 2 * kTitlePaddingSpaces * metrics.horizontalAdvance(QLatin1Char(' '));
    const QSize padded = button->style()->sizeFromContents(QStyle::CT_PushButton, &option,
                                                           QSize(text.width() + padding, text.height()), button);
    button->setMinimumWidth(std::max(70, padded.width() + 12));
    QPalette pal = button->palette();
    pal.setColor(QPalette::Button, fill);
    pal.setColor(QPalette::ButtonText, ink);
    button->setPalette(pal);
    button->setAutoFillBackground(true);
    return button;
}

} // namespace kelvara
