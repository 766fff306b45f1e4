#pragma once

// Our floating windows on X11: left out of every recording (the capture's own-window list) and,
// through EWMH, kept above other windows and on every desktop.

class QWidget;

namespace kelvara {

// Registers the window's X window with the capture's own-window list while the widget lives.
void leaveOutOfRecordings(QWidget* window);
// Asks the window manager to keep the shown window above the others and on every desktop.
void keepAboveOnAllDesktops(QWidget* window);
// Maps the window again while it is meant to be shown but is withdrawn: a window manager starting
// at the same moment (as at login) can take its map request and drop it. Checked each time the
// window manager changes the root window's properties, as it does when it takes the screen.
// Call before the window is first shown; lasts as long as the window.
void mapAgainWhenWithdrawn(QWidget* window);

} // namespace kelvara
