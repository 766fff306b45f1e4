#pragma once

// A still picture of what a screen shows, for our full-screen surfaces (the area overlay, the
// blur-zone drawing surface): a see-through window needs a compositor on X, so the surface paints
// the screen as it was when it opened under its veil. Main thread.

#include <QImage>

class QPainter;
class QRect;
class QScreen;

namespace kelvara {

// What `screen` shows now; null when it cannot be read.
QImage stillPictureOf(QScreen* screen);

// The picture filling `area`; black where there is none.
void paintStillPicture(QPainter& painter, const QRect& area, const QImage& picture);

} // namespace kelvara
