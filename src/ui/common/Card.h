#pragma once

// The section card of every inspector panel: content inset 10 × 8, a rounded rectangle (radius 8)
// filled white 4 % with a 0.5 px white 6 % border inside its edge, 2 px of space above and below.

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

} // namespace kelvara
