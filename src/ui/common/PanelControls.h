#pragma once

// Controls the inspector's content panels share beyond the basic rows: a slider with its label
// and value line, the accent action button, the red delete button, small notes and the thin rule.

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>

class QFont;
class QLabel;

namespace kelvara {

class DoubleSlider;
class LabelValueRow;

// A label-and-value line over a continuous slider, 5 px apart. The value text is made by
// `format` from the shown value; a value outside the range is shown as it is.
class SliderGroup : public QWidget {
    Q_OBJECT
public:
    SliderGroup(const QString& label, double minimum, double maximum, std::function<QString(double)> format,
                QWidget* parent = nullptr);
    // Without a format: the owner writes the value text into row() itself.
    SliderGroup(const QString& label, double minimum, double maximum, QWidget* parent = nullptr);

    // Fills the slider and the value text without reporting a move.
    void setValue(double value);
    double value() const;
    DoubleSlider* slider() const { return m_slider; }
    LabelValueRow* row() const { return m_row; }
    QString valueText() const;

signals:
    // The user moved the slider (every step of a drag).
    void moved(double value);

private:
    LabelValueRow* m_row;
    DoubleSlider* m_slider;
    std::function<QString(double)> m_format;
};

// The panels' action button: symbol and title in the accent colour on a 10 % accent plate.
// `destructive` gives the red delete face instead.
class PanelButton : public QAbstractButton {
    Q_OBJECT
public:
    PanelButton(const QString& symbol, const QString& title, bool destructive = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_destructive;
};

// A label in `font` and `colour`.
QLabel* makeColouredLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

// A wrapping note in the system font at `pixelSize`, white at `opacity`.
QLabel* makeNote(const QString& text, int pixelSize, double opacity, QWidget* parent = nullptr);

// A full-width rule 1 px high in white at `opacity`.
QWidget* makeRule(double opacity, QWidget* parent = nullptr);

// Sets a label's text colour.
void setLabelColour(QWidget* widget, const QColor& colour);

} // namespace kelvara
