#pragma once

// On-device text recognition of screen pictures with Tesseract (LSTM engine, English).
//
// One recognizer is one engine: it belongs to one thread at a time. Screen text is small, comes
// light on dark as well as dark on light, and is scattered over the picture, so by default the
// picture is turned grey, dark-background areas are inverted and every background is lifted to
// white, the result is enlarged 1.5 times and the engine looks for sparse text. A mid-tone
// background (a coloured chat bubble, a button) is inverted or not by the text it encloses, white
// text on a green bubble as well as dark text on a red one. Badges, buttons and pills too tight for
// that (light text on any colour, dark text on a pale pill in a dark bar) are read on a second
// picture holding only them, whose lines are added where the first reading did not have them, so
// what the first reading finds does not change. A line whose top a bar covers (a sticky header) is
// read with the bar's edge as one shape, so the rows under the edge are read again on a picture of
// their own; there the words that could be digits with their tops cut are read once more with
// only a number's characters allowed, as the engine reads such digits as letters. Measured on drawn
// 1080p screens with 11 and 14 pixel text (addresses, numbers, keywords on a light content area
// and a dark sidebar): without the background step a single threshold splits the panels and text on
// them is lost (76-92 % found at 1x, up to 97 % at 2x); with it 1.5x finds all of them, as 2x and 3x
// do at more cost, and sparse-text layout is the cheapest mode that does. No dictionary is used:
// addresses and numbers are not words, and correcting them towards words loses them.
//
// Nothing recognised leaves this object except through the returned lines: the engine's own
// diagnostics go nowhere.

#include "core/Result.h"
#include "platform/ocr/RecognizedText.h"

#include <QImage>

#include <atomic>
#include <memory>
#include <vector>

namespace kelvara {

// How the engine splits the picture into lines (Tesseract's page segmentation modes).
enum class PageLayout {
    automatic,  // columns and blocks found first, then lines
    singleBlock, // one uniform block of text
    sparseText, // as much text as possible, in no particular order
};

struct TextRecognizerSettings {
    // Enlargement before recognition; the engine reads best when capitals are 20 pixels or more.
    double scale = 1.5;
    PageLayout layout = PageLayout::sparseText;
    // Invert the areas whose background is dark, or mid-tone with lighter text on it, so all text
    // reaches the engine dark on light.
    bool normalizeBackground = true;
};

class TextRecognizer {
public:
    // Loads the engine; fails with `notFound` when the English recognition data is not installed.
    static Result<std::unique_ptr<TextRecognizer>> create(const TextRecognizerSettings& settings = {});
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    const TextRecognizerSettings& settings() const;

    // The lines of text in `picture` (any format), in reading order of the layout found. When
    // `cancel` becomes true the engine stops at its next check and the call fails with `cancelled`.
    Result<std::vector<RecognizedLine>> recognize(const QImage& picture, const std::atomic<bool>* cancel = nullptr);

    // The grey picture handed to the engine, for measuring the preprocessing; null when there is
    // no memory for it.
    static QImage preparedPicture(const QImage& picture, const TextRecognizerSettings& settings);
    // The size of that picture for a picture of `size`.
    static QSize preparedSize(QSize size, const TextRecognizerSettings& settings);

private:
    // Reads again, on pictures of their own, the lines of `grey` whose tops a bar covers, in place
    // of what `lines` made of them.
    Status readCutLines(const QImage& grey, const std::atomic<bool>* cancel, std::vector<RecognizedLine>& lines);

    struct Impl;
    explicit TextRecognizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace kelvara
