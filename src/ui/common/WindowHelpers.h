#pragma once

// Window helpers shared by the windows: size rules, showing and raising, staying above.

#include <QRect>
#include <QSize>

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

// Names the files that were not taken in, and why, in a warning over `near`'s window (above the
// window the user sees); it does not wait for the answer. Nothing when `message` is empty.
QMessageBox* showFileRefusals(QWidget* near, const QString& message);

} // namespace kelvara
