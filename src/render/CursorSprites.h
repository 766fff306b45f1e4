#pragma once

// The six pointer sprites, drawn by our own code from vector outlines, with the hot spot where
// each sprite's tip lies. Shapes without a sprite of their own are drawn as the arrow.

#include "model/CursorEvent.h"

#include <QImage>

namespace kelvara {

struct CursorSpriteShape {
    CursorType drawnType = CursorType::arrow; // one of the six sprite shapes
    double hotSpotX = 0;                      // fraction of the sprite's width from its left edge
    double hotSpotY = 0;                      // fraction of its height from its top edge
    double aspect = 1;                        // width / height
    double sizeFactor = 1;                    // of the requested shape: 0.65 for the I-beam and the hand
    bool tilts = false;                       // only the arrow leans with the pointer's motion
};

CursorSpriteShape cursorSpriteShape(CursorType requested);

// The sprite of a drawn shape, `pixelHeight` pixels high (at least 1), on transparency.
QImage renderCursorSprite(CursorType drawnType, int pixelHeight);

// Heights snap to whole multiples of 4 pixels (halves away from zero), so a slowly changing frame
// height keeps reusing one sprite.
double quantisedCursorHeight(double nominalHeight);

} // namespace kelvara
