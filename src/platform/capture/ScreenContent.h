#pragma once

// What an X11 session offers to record: its displays (XRandR monitors) and its top-level windows
// (EWMH client list, back to front). Coordinates are global root pixels, origin top left; one
// point is one pixel.

#include "core/Result.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

namespace kelvara {

struct ScreenDisplay {
    std::uint32_t id = 0;  // the RandR output; stable while the output stays connected
    QString name;          // the output's name ("HDMI-1"); the screen's size when RandR has none
    QRect geometry;
    bool primary = false;
    bool operator==(const ScreenDisplay&) const = default;
};

struct ScreenWindow {
    std::uint32_t id = 0;  // the client window
    QString title;         // _NET_WM_NAME, else WM_NAME
    QString applicationName;  // WM_CLASS class part
    std::int64_t processID = 0;  // _NET_WM_PID; 0 when not set
    QRect frame;           // outer frame, root coordinates
    bool onScreen = false; // mapped and not minimised
    // The client window with its own border, root coordinates: what a recording of the window
    // holds (the decorations around it are not in the picture). Empty when not known.
    QRect clientRect = {};
    // Where the recording's pixels lie: the client rectangle, else the outer frame.
    QRect recordedRect() const { return clientRect.isEmpty() ? frame : clientRect; }
    bool operator==(const ScreenWindow&) const = default;
};

struct ScreenContent {
    std::vector<ScreenDisplay> displays;  // primary first, then in RandR order
    std::vector<ScreenWindow> windows;    // stacking order, topmost first
};

// Reads the displays and windows of the X server in DISPLAY. Fails with notFound without a
// display and ioFailed when the server cannot be reached. Not on the main thread.
Result<ScreenContent> fetchScreenContent();

} // namespace kelvara
