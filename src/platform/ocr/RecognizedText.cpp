#include "platform/ocr/RecognizedText.h"

#include <algorithm>
#include <cstdint>

namespace kelvara {

namespace {

// Shares of the line's height: word spaces of screen fonts are about half the height of their
// lines, the gaps the engine wrongly takes for spaces an eighth or less (beside "." or "@" up to two fifths).
constexpr double joinedGap = 0.12;
constexpr double joinedGapBesideMark = 0.4;

bool isJoiningMark(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char('@');
}

} // namespace

std::optional<QRectF> RecognizedLine::boxForRange(int start, int end) const
{
    std::optional<QRectF> box;
    for (const auto& glyph : glyphs) {
        // In 64 bits: a glyph near the largest offset must not wrap round to before the range.
        if (std::int64_t(glyph.start) + glyph.length <= start || glyph.start >= end)
            continue;
        box = box ? box->united(glyph.box) : glyph.box;
    }
    return box;
}

} // namespace kelvara

namespace kelvara {

std::vector<RecognizedLine> linesFromSymbols(const std::vector<RecognizedSymbol>& symbols, QSize picture)
{
    std::vector<RecognizedLine> lines;
    if (picture.isEmpty())
        return lines;
    const double width = picture.width();
    const double height = picture.height();
    const RecognizedSymbol* previous = nullptr;
    // Pixel sums and differences in doubles: the engine's numbers may lie anywhere in int.
    double lineHeight = 0;
    for (const auto& symbol : symbols) {
        if (symbol.text.isEmpty())
            continue;
        if (lines.empty() || symbol.startsLine) {
            lines.emplace_back();
            lineHeight = 0;
            previous = nullptr;
        }
        RecognizedLine& line = lines.back();
        lineHeight = std::max(lineHeight, double(symbol.bottom) - symbol.top);
        if (previous && symbol.startsWord) {
            const double gap = double(symbol.left) - previous->right;
            const bool besideMark = isJoiningMark(previous->text.back()) || isJoiningMark(symbol.text.front());
            if (gap >= (besideMark ? joinedGapBesideMark : joinedGap) * lineHeight)
                line.text += QLatin1Char(' ');
        }
        line.glyphs.push_back(RecognizedGlyph{int(line.text.size()), int(symbol.text.size()),
                                              QRectF(symbol.left / width, symbol.top / height,
                                                     (double(symbol.right) - symbol.left) / width,
                                                     (double(symbol.bottom) - symbol.top) / height)});
        line.text += symbol.text;
        previous = &symbol;
    }
    return lines;
}

} // namespace kelvara
