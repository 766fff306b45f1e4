#pragma once

// Which kind of desktop session the program runs in. On Wayland an X11 client sees only other X11
// windows, so the screen is recorded through the desktop portal instead of the X server.

#include <QString>

namespace kelvara {

enum class DisplaySessionKind { x11, wayland };

// From the session's environment: XDG_SESSION_TYPE when it says "x11" or "wayland", else a Wayland
// socket (WAYLAND_DISPLAY) makes it Wayland; X11 otherwise.
DisplaySessionKind displaySessionKind(const QString& sessionType, const QString& waylandDisplay);
DisplaySessionKind currentDisplaySessionKind();
QString displaySessionName(DisplaySessionKind kind);  // "X11", "Wayland"

} // namespace kelvara
