#pragma once

// Window helpers shared by the windows: size rules, showing and raising, staying above.

#include <QRect>
#include <QSize>

class QApplication;
class QFont;
class QMessageBox;
class QString;
class QWidget;

namespace kelvara {

// A window's default size on a screen's available area: `fraction` of it, at most `largest`, at
// least `minimum` (when the screen is smaller than that, the minimum still holds).
QSize defaultWindowSize(const QRect& available, QSize largest, QSize minimum, double fraction = 0.9);

// `size` centred in `available`.
QRect centredRect(const QRect& available, QSize size);

// Shows, raises and activates a top-level window.
void showAndActivate(QWidget* window);

// Keeps a window above the others (and off the task bar when `skipTaskbar`).
void setStaysAbove(QWidget* window, bool above, bool skipTaskbar = false);

// Readies a new one-of-a-kind window (help, settings, acknowledgments) before it is first shown:
// deleted when closed, `size` centred on the primary screen, above the other windows.
void prepareSharedWindow(QWidget* window, QSize size);

// Where a window of `size` goes just below `anchor` (a floating bar), centred on it and `gap`
// apart, so it covers none of it; above it where the space below is too short; kept inside
// `available`.
QRect rectBeside(const QRect& anchor, QSize size, const QRect& available, int gap = 12);

// The width an alert needs for its window manager to show `title` whole: the title in a bold
// face of `font` beside the frame's buttons.
int alertMinimumWidth(const QString& title, const QFont& font);

// From now on every alert (QMessageBox) of `app` is at least as wide as its title asks.
void fitAlertsToTheirTitles(QApplication& app);

// Names the files that were not taken in, and why, in a warning over `near`'s window (above the
// window the user sees); it does not wait for the answer. Nothing when `message` is empty.
QMessageBox* showFileRefusals(QWidget* near, const QString& message);

} // namespace kelvara
