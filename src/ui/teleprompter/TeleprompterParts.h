#pragma once

// The teleprompter window's small pieces, shared by its view and its two displays: fonts, labels,
// the divider, its painted buttons and label rows, and the widgets the view places (the script
// field, the countdown, the progress line, the key hints).

#include "ui/common/PaintedButton.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QLabel;
class QMimeData;
class QPainter;
class QPlainTextEdit;
class QWidget;

namespace kelvara {

class TeleprompterState;

namespace prompterview {

// The room between the window's edges and its text.
inline constexpr int kPadding = 14;

// The window's ground at `opacity` (the user's window opacity).
QColor panelColour(double opacity);
QFont uiFont(int pixels, QFont::Weight weight = QFont::Normal, bool monospaced = false);
QLabel* makeSymbolLabel(const QString& symbol, int side, const QColor& colour, QWidget* parent = nullptr);
QWidget* divider(QWidget* parent);

// The window's buttons never take the focus from the script.
PaintedButton* paintedButton(QSize size, PaintedButton::Paint paint, QWidget* parent = nullptr);

// A symbol and a title side by side, centred in `rect`; the width they take.
int labelRowWidth(const QString& title, const QFont& font, int symbolSide, int spacing);
void paintLabelRow(QPainter& painter, const QRectF& rect, const QString& symbol, int symbolSide, const QString& title,
                   const QFont& font, const QColor& colour, int spacing);

// The editor's Import, Clear and Cues controls: symbol and title on a faint capsule.
PaintedButton* pillButton(const QString& symbol, const QString& title, double opacity, QWidget* parent);

// The script editor's text field: drops replace the script instead of inserting at the caret, and a
// paste that would take the script beyond its limit is refused (`onRefused`) before it lands.
QPlainTextEdit* makeScriptField(std::function<void(const QMimeData&)> onDrop, std::function<void()> onRefused,
                                QWidget* parent);
// The countdown's number and caption, the reading progress line and the key hints under the controls.
QWidget* makeCountdownDisplay(TeleprompterState& state, QWidget* parent);
QWidget* makeProgressBar(TeleprompterState& state, QWidget* parent);
QWidget* makeKeyHints(TeleprompterState& state, QWidget* parent);

} // namespace prompterview
} // namespace kelvara
