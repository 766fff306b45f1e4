#pragma once

// Where a screen picture differs from the one read before it, so only that part is read again:
// the rows that changed, once a scroll of part of the picture is allowed for. The lines read in
// the earlier picture are carried over to the new one, moved with the scroll, except where rows
// are read again.
//
// Rows to read are whole rows of the picture, widened up and down to a few flat rows (rows equal
// to their neighbours), so they seldom cut through a line of text and the engine gets a margin;
// `widenBands` makes sure no line read before is cut.

#include "platform/ocr/RecognizedText.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace kelvara {

// Rows [top, bottom) of a picture, across its whole width.
struct RowBand {
    int top = 0;
    int bottom = 0;
    int height() const { return bottom - top; }
    bool operator==(const RowBand&) const = default;
};

struct PictureChange {
    enum class Kind {
        same,    // nothing to read: the earlier reading holds
        partial, // read `bands`; carry the rest over
        whole,   // read the whole picture
    };
    Kind kind = Kind::whole;
    // The area of the new picture whose content moved by `shift` rows (negative: up) since the
    // earlier picture: row y inside it shows the earlier picture's row y - shift, or a row next to
    // it (text drawn at fractions of a pixel rounds to either). Empty when nothing scrolled.
    QRect scrolled;
    int shift = 0;
    // For `partial`: apart, top to bottom; none when every changed row shows earlier rows scrolled.
    std::vector<RowBand> bands;
};

// Compares two pictures of the same size in Format_Grayscale8 (anything else is `whole`). Blocks
// of 4 x 4 pixels are compared, whose means must agree within the compression's noise. A change
// over most of the rows is read whole.
PictureChange comparePictures(const QImage& before, const QImage& after);

// Whether a partial change is a scroll whose rows to read lie only at the scrolled area's edges
// (the rows it brought in, a line leaving) and take up no more than a quarter of the picture: the
// earlier reading, moved with the scroll, stands for all but those rows.
bool readsOnlyScrollEdges(const PictureChange& change, int height);

// The lines read in the earlier picture (boxes in fractions of a picture of `size`) where they lie
// in the new one: moved with the scroll when they lay inside the scrolled area, their characters
// cut to the area as they leave it and dropped once a quarter of their height or less is left,
// kept where they were
// otherwise. Lines without a box are dropped.
std::vector<RecognizedLine> moveLines(const std::vector<RecognizedLine>& lines, const PictureChange& change, QSize size);

// The bands grown until none cuts through a line of `lines` (fractions of a picture `height` rows
// high), merged where they meet, top to bottom.
std::vector<RowBand> widenBands(const std::vector<RecognizedLine>& lines, std::vector<RowBand> bands, int height);

// `lines` without those that lie in a band.
std::vector<RecognizedLine> linesOutsideBands(const std::vector<RecognizedLine>& lines, const std::vector<RowBand>& bands,
                                              int height);

// Of the ink in `box` of `before` (the pixels that stand out from the box's background), the
// share that `after` still shows unchanged in `box` moved by `shift` rows; none when the box holds
// too little ink to tell. Pictures in Format_Grayscale8 of one size; boxes in fractions.
std::optional<double> keptInkShare(const QImage& before, const QImage& after, const QRectF& box, int shift);

// Lines read in the picture of `band` alone (boxes in fractions of the band) with boxes in
// fractions of the whole picture, `height` rows high.
std::vector<RecognizedLine> linesInPicture(std::vector<RecognizedLine> lines, const RowBand& band, int height);

// A frame's rows, each summed in pieces of its width: what a scroll from one decoded frame to the
// next is measured with, cheaply enough for every frame of a motion.
struct RowProfile {
    int width = 0;
    int height = 0;
    int pieces = 0;
    int samplesPerPiece = 0;  // pixels summed in the widest piece of a row
    std::vector<int> sums;    // height x pieces, row by row
};
// Of a frame in a 32-bit format (anything else gives an empty profile).
RowProfile rowProfile(const QImage& frame);

// How the content of part of a frame moved since the frame before: row y of `area` shows what row
// y - `shift` of the earlier frame showed (negative: the content moved up). `shift` is measured to
// a fraction of a row, as eased scrolls place their content.
struct FrameScroll {
    QRect area;
    double shift = 0;
};
// None when nothing changed or the change is no scroll (text that appears, a page that turns).
// `expected` (the shift of the frame before, say) is tried first: a steady scroll needs no search.
std::optional<FrameScroll> measureScroll(const RowProfile& before, const RowProfile& after,
                                         std::optional<double> expected = std::nullopt);

} // namespace kelvara
