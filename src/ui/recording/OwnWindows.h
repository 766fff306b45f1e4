#pragma once

// Our floating windows on X11: left out of every recording (the capture's own-window list) and,
// through EWMH, kept above other windows and on every desktop.

class QWidget;

namespace kelvara {

// Registers the window's X window with the capture's own-window list while the widget lives.
void leaveOutOfRecordings(QWidget* window);
// Asks the window manager to keep the shown window above the others and on every desktop.
void keepAboveOnAllDesktops(QWidget* window);

} // namespace kelvara
