#pragma once

// The corner glyph of the webcam position picker: a 24 × 16 screen outline with a 5 px dot in one
// corner, accent-coloured when that corner is the first camera's position.

#include "model/EditorLookEnums.h"

#include <QPointF>
#include <QWidget>

namespace kelvara {

// The dot's centre relative to the outline's centre (x right, y down).
QPointF cornerDotOffset(WebcamPosition position);

class CornerGlyph : public QWidget {
    Q_OBJECT
public:
    explicit CornerGlyph(WebcamPosition position, QWidget* parent = nullptr);
    WebcamPosition position() const { return m_position; }
    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }
    QSize sizeHint() const override { return {24, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WebcamPosition m_position;
    bool m_chosen = false;
};

} // namespace kelvara
