#pragma once

// What the whole desktop shows, through the desktop portal's Screenshot interface
// (org.freedesktop.portal.Screenshot) asked for without its dialog: on a Wayland session no
// program may read the screen itself. GNOME, KDE and wlroots (with grim installed) answer with
// the address of a PNG file they wrote for this request; it is read as any still picture is
// (checked before it is decoded) and then removed, so no screenshot is left in the user's folders.
// The picture covers every monitor as the desktop lays them out.
//
// Blocking: waits for the portal (which may ask the user once whether screenshots are allowed),
// so never on the main thread.

#include "core/Result.h"

#include <QImage>

#include <chrono>

namespace kelvara {

Result<QImage> takeDesktopScreenshot(std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace kelvara
