#pragma once

// The painted pieces of the recording bar: the 58×42 tile (symbol over caption, optional badge and
// level meter), the record button, round icon buttons, and the faces' capsule backgrounds.

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

class QPushButton;

#include <optional>

namespace kelvara {

class BarTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit BarTile(const QString& symbol, const QString& caption, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    // On: white 80 % over a white 10 % fill; off: white 25 %, no fill.
    void setOn(bool on);
    bool isOn() const { return m_on; }
    // The source buttons' look: selected (white, 10 % fill), hovered (5 % fill) or plain (35 %).
    void setSourceLook(bool selected);
    void setBadge(const QString& text, const QColor& fill);
    QString badge() const { return m_badge; }
    // The microphone meter under the caption; none hides it.
    void setMeter(std::optional<double> fill);
    std::optional<double> meter() const { return m_meter; }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override { return {58, 42}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    QString m_caption;
    bool m_on = false;
    std::optional<bool> m_sourceSelected;
    bool m_hovered = false;
    QString m_badge;
    QColor m_badgeFill;
    std::optional<double> m_meter;
};

class RecordButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A symbol on a small rounded fill (pause, stop, discard, script, dismiss, settings, quit).
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(const QString& symbol, int side, QColor colour, QColor fill, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    void setColours(QColor colour, QColor fill);
    // Draws a white rounded square instead of a symbol (the stop button).
    void setStopSquare(bool square) { m_square = square; update(); }
    QSize sizeHint() const override { return {m_side + 12, m_side + 12}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_side;
    QColor m_colour;
    QColor m_fill;
    bool m_square = false;
};

// A face's background: a capsule or a rounded rectangle, filled, with a 1-point outline.
class FaceFrame : public QWidget {
public:
    FaceFrame(QColor fill, QColor outline, std::optional<double> radius, QWidget* parent = nullptr);
    void setOutline(QColor outline) { m_outline = outline; update(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    QColor m_outline;
    std::optional<double> m_radius;  // none: a capsule
};

// The 1×28 divider between the bar's groups.
QWidget* makeBarDivider(QWidget* parent);

// A flat 30 px high button of the area overlay's and the window picker's bars, in the given fill and
// ink, wide enough for its title.
QPushButton* toolbarButton(const QString& title, QColor fill, QColor ink, QWidget* parent);

} // namespace kelvara
