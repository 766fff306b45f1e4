#include "ui/common/Card.h"

#include "ui/common/Palette.h"
#include "ui/common/Rows.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kelvara {

Card::Card(QWidget* parent) : QWidget(parent), m_content(new QVBoxLayout(this))
{
    using namespace metrics;
    m_content->setContentsMargins(cardPaddingX, cardPaddingY + cardOuterSpacing, cardPaddingX, cardPaddingY + cardOuterSpacing);
    m_content->setSpacing(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double inset = metrics::cardBorderWidth / 2;
    const QRectF card = QRectF(rect()).adjusted(0, metrics::cardOuterSpacing, 0, -metrics::cardOuterSpacing);
    QPainterPath shape;
    shape.addRoundedRect(card, metrics::cardRadius, metrics::cardRadius);
    p.fillPath(shape, palette::cardFill());
    // The border lies inside the card's edge, so the card is no wider than its fill.
    QPainterPath border;
    border.addRoundedRect(card.adjusted(inset, inset, -inset, -inset), metrics::cardRadius - inset, metrics::cardRadius - inset);
    p.setPen(QPen(palette::cardBorder(), metrics::cardBorderWidth));
    p.drawPath(border);
}

QVBoxLayout* makeCardStack(QWidget* panel)
{
    auto* stack = new QVBoxLayout(panel);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    return stack;
}

Card* addStackedCard(QVBoxLayout* stack, const QString& header)
{
    auto* card = new Card(stack->parentWidget());
    card->contentLayout()->setSpacing(8);
    if (!header.isEmpty())
        card->contentLayout()->addWidget(makeSectionHeader(header, card));
    stack->addWidget(card);
    return card;
}

QVBoxLayout* addStackedCard(QVBoxLayout* stack, QWidget*& kept)
{
    Card* card = addStackedCard(stack);
    kept = card;
    return card->contentLayout();
}

} // namespace kelvara
