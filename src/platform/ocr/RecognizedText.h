#pragma once

// What text recognition found in one picture: lines of text, each with the box of every character
// it read. Boxes are fractions of the picture, origin at the top left, y downwards.

#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

struct RecognizedGlyph {
    int start = 0;   // UTF-16 offset into the line's text
    int length = 0;  // UTF-16 code units
    QRectF box;
};

struct RecognizedLine {
    QString text;                        // words joined by single spaces
    std::vector<RecognizedGlyph> glyphs; // in text order; the spaces between words have none

    // The union of the boxes of the characters that overlap [start, end) of `text`; none when the
    // range holds no recognised character.
    std::optional<QRectF> boxForRange(int start, int end) const;
};

} // namespace kelvara
