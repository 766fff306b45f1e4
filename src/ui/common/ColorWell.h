#pragma once

// A colour swatch button. A click opens the colour dialog without blocking the window (alpha
// included); each colour picked there is reported at once.

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include <QColorDialog>

namespace kelvara {

class ColorWell : public QAbstractButton {
    Q_OBJECT
public:
    explicit ColorWell(QWidget* parent = nullptr);

    void setColor(const QColor& colour);
    QColor color() const { return m_colour; }
    QSize sizeHint() const override { return {36, 20}; }
    // The open dialog, if any (tests).
    QColorDialog* dialog() const { return m_dialog; }

signals:
    // Only for the user's choices, never for `setColor`.
    void colorPicked(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openDialog();

    QColor m_colour = Qt::white;
    QPointer<QColorDialog> m_dialog;
};

} // namespace kelvara
