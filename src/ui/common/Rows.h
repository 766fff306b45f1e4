#pragma once

// The small pieces every inspector panel is built from: section header, label-and-value line,
// switch and toggle row, and the audio enhancement progress row.

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace kelvara {

// The system font at `pixelSize` device-independent pixels and `weight`.
QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);

// Loads `fonts`, one per turn of the event loop while `wanted` answers true and `context` lives:
// a window built after a wait (a movie being probed) then finds them ready instead of asking the
// font configuration for each. A font already loaded costs next to nothing.
void loadFontsAhead(QObject* context, std::vector<QFont> fonts, std::function<bool()> wanted);

// A section title: 11 px semibold, upper case, 0.3 px letter spacing, white 55 %.
QLabel* makeSectionHeader(const QString& title, QWidget* parent = nullptr);

// Label at the left (white 50 %), value at the right in monospaced digits (white 55 %).
class LabelValueRow : public QWidget {
    Q_OBJECT
public:
    LabelValueRow(const QString& label, const QString& value, QWidget* parent = nullptr);
    void setValueText(const QString& value);
    QString valueText() const;

private:
    QLabel* m_label;
    QLabel* m_value;
};

// An on/off switch at the small control size, tinted with the accent when on.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A switch with its label (12 px medium, white 75 %).
class ToggleRow : public QWidget {
    Q_OBJECT
public:
    explicit ToggleRow(const QString& title, QWidget* parent = nullptr);
    Switch* toggle() const { return m_switch; }

private:
    Switch* m_switch;
};

// The width of the progress bar's fill: the fraction of the track, never under 2 px.
double progressFillWidth(double trackWidth, double progress);

// "Enhancing audio…" with its percentage over a 4 px bar; the bar follows each change linearly
// over 0.15 s.
class ProgressRow : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRow(QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return m_target; }
    QString percentText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text;
    QLabel* m_percent;
    QVariantAnimation* m_animation;
    double m_target = 0;
    double m_shown = 0;
};

} // namespace kelvara
