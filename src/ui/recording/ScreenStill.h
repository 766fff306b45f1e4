#pragma once

// A still picture of what a screen shows, for our full-screen surfaces (the area overlay, the
// blur-zone drawing surface): a see-through window needs a compositor on X, so the surface paints
// the screen as it was when it opened under its veil. Main thread.

#include <QImage>

#include <functional>

class QPainter;
class QRect;
class QScreen;

namespace kelvara {

// What `screen` shows now; null when it cannot be read (on Wayland no program may read it: the
// portal's picture of the whole desktop stands in, `stillOfScreenArea`).
QImage stillPictureOf(QScreen* screen);

// The part of `desktop`, a picture of the whole `desktopArea`, that shows `area` (both in the
// same coordinates, the picture stretched over the whole desktop however many pixels it has);
// null when the picture shows none of it.
QImage stillOfScreenArea(const QImage& desktop, const QRect& desktopArea, const QRect& area);

// Hands `done`, on the main thread, the picture of the whole desktop that stands in for the screens
// where no program may read them (Wayland: the portal's screenshot, taken in the background before
// a surface covers the screen); null on X, where each screen is read as its surface opens, and
// where the portal gives none (the reason is logged).
void takeDesktopStill(std::function<void(QImage)> done);

// What `screen` shows for a surface about to cover it: cut from `desktop` when there is one (see
// `takeDesktopStill`), else read from the screen.
QImage stillOfScreen(QScreen* screen, const QImage& desktop);

// The picture filling `area`; black where there is none.
void paintStillPicture(QPainter& painter, const QRect& area, const QImage& picture);

} // namespace kelvara
