#pragma once

// A button drawn by a function of its rectangle and of itself, at a fixed size, with the pointing
// hand over it; no style of its own. For the one-off buttons whose face is a few strokes: the
// timeline's transport and marks, the teleprompter's controls, the round close buttons.

#include <QAbstractButton>

#include <functional>

namespace kelvara {

class PaintedButton : public QAbstractButton {
public:
    using Paint = std::function<void(QPainter&, const QRectF&, const PaintedButton&)>;
    PaintedButton(QSize size, Paint paint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return m_size; }

    // A state the owner keeps for the face (a playing transport, a set mark) and repaints after.
    bool active = false;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize m_size;
    Paint m_paint;
};

} // namespace kelvara
