#pragma once

// The design's symbol names and the bundled icons (from the Breeze set) that stand for them,
// tinted at paint time so one drawing serves every state.

#include "model/OverlayEnums.h"

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class QObject;
class QPainter;
class QRectF;

namespace kelvara {

// The resource path of the icon for a symbol name; empty for a name that has none.
QString iconResourceForSymbol(const QString& symbolName);

// The symbol drawn in `colour`, `logicalSize` device-independent pixels at `devicePixelRatio`;
// a null pixmap for an unknown symbol.
QPixmap symbolPixmap(const QString& symbolName, QSize logicalSize, const QColor& colour, qreal devicePixelRatio);

// Reads the drawings of every symbol, a few per turn of the event loop while `wanted` answers true
// and `context` lives, so that a window's first paint, which draws many of them, finds them read.
void loadSymbolsAhead(QObject* context, std::function<bool()> wanted);

// Paints the symbol centred in `rect` at `side` logical pixels.
void paintSymbol(QPainter& painter, const QRectF& rect, const QString& symbolName, int side, const QColor& colour);

// The symbol of an annotation shape, wherever the shape is shown (its add button, its bar).
QString annotationShapeSymbol(AnnotationShape shape);

} // namespace kelvara
