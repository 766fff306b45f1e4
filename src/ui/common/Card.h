#pragma once

// The section card of every inspector panel: content inset 10 × 8, a rounded rectangle (radius 8)
// filled white 4 % with a 0.5 px white 6 % border inside its edge, 2 px of space above and below.

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace kelvara {

class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
    // The column the card's content goes into.
    QVBoxLayout* contentLayout() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_content;
};

// The column of cards an inspector panel is made of, as the panel's layout: no margins and no
// spacing, each card keeping its own space.
QVBoxLayout* makeCardStack(QWidget* panel);
// A new card at the end of `stack`, its content 8 apart, under a section header when one is given.
Card* addStackedCard(QVBoxLayout* stack, const QString& header = {});
// The same card kept in `kept` (a panel that shows and hides its cards); returns its content column.
QVBoxLayout* addStackedCard(QVBoxLayout* stack, QWidget*& kept);

} // namespace kelvara
