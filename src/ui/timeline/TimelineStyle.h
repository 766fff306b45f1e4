#pragma once

// The timeline's colours and small painting helpers, once.

#include <QColor>
#include <QFont>
#include <QPainter>

namespace kelvara::timeline::style {

QColor background();   // (0.09, 0.09, 0.11)
QColor playhead();     // (0.35, 0.75, 0.85)
QColor red(double opacity);
QColor orange(double opacity = 1);
QColor yellow(double opacity = 1);
QColor cyan(double opacity = 1);
QColor black(double opacity);
QFont font(double pointSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);
// A rectangle centred on (cx, cy).
QRectF centred(double cx, double cy, double w, double h);
// Fills with a soft glow of `glow` around it first (the design's shadows).
void fillWithGlow(QPainter& p, const QRectF& r, const QColor& fill, const QColor& glow, double radius);

} // namespace kelvara::timeline::style
