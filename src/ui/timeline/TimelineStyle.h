#pragma once

// The timeline's colours and small painting helpers, once.

#include <QColor>
#include <QFont>
#include <QPainter>

namespace kelvara::timeline::style {

QColor background();   // (0.09, 0.09, 0.11)
QFont font(double pointSize, QFont::Weight weight = QFont::Normal, bool monospaced = false);
// A rectangle centred on (cx, cy).
QRectF centred(double cx, double cy, double w, double h);
// Fills with a soft glow of `glow` around it first (the design's shadows).
void fillWithGlow(QPainter& p, const QRectF& r, const QColor& fill, const QColor& glow, double radius);
QColor withOpacity(QColor colour, double opacity);

// The body of a bar on a track, in two steps with its label between them. The fill: a soft glow of
// `glow` around the rounded body first (none at a radius of 0), then a gradient from `top` to
// `bottom`; it leaves the painter without a pen. The outline: a white line when selected, else a
// hairline of `hairline`.
void fillBar(QPainter& p, const QRectF& body, double corner, const QColor& top, const QColor& bottom, const QColor& glow = {},
             double glowRadius = 0);
void outlineBar(QPainter& p, const QRectF& body, bool selected, const QColor& hairline);

} // namespace kelvara::timeline::style
