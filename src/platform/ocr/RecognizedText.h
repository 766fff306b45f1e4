#pragma once

// What text recognition found in one picture: lines of text, each with the box of every character
// it read. Boxes are fractions of the picture, origin at the top left, y downwards.

#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

struct RecognizedGlyph {
    int start = 0;   // UTF-16 offset into the line's text
    int length = 0;  // UTF-16 code units
    QRectF box;
    double readHeight = 0; // the box's height when it was read, once the box has been cut; else 0
};

struct RecognizedLine {
    QString text;                        // words joined by single spaces
    std::vector<RecognizedGlyph> glyphs; // in text order; the spaces between words have none
    bool cut = false; // read under a bar's edge with the tops of its characters cut off

    // The union of the boxes of the characters that overlap [start, end) of `text`; none when the
    // range holds no recognised character.
    std::optional<QRectF> boxForRange(int start, int end) const;
};

// One character as the engine reports it, with its box in pixels of the picture it read (right and
// bottom exclusive).
struct RecognizedSymbol {
    QString text;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool startsLine = false;
    bool startsWord = false;
};

// Lines from the engine's characters in reading order. Words are joined by a space, except where
// the engine split a word at a narrow gap (often beside "." or "@" or "-" inside an address): in
// monospaced text, where the characters' centres keep one pitch, a gap of less than a whole cell
// is no word space, and two characters in one cell are one read twice (the wider is kept); in
// other text, a gap narrower than a share of the line's height, a wider share
// beside "." or "@". A line the engine split in two along one row, at a gap narrower than the
// line is high, is joined again.
std::vector<RecognizedLine> linesFromSymbols(const std::vector<RecognizedSymbol>& symbols, QSize picture);

} // namespace kelvara
