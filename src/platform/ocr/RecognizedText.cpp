#include "platform/ocr/RecognizedText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

namespace {

// Monospaced text puts every character in a cell of the same width: the centres of neighbouring
// characters lie one pitch apart, whatever their ink, and a word space takes a whole cell more.
// Tells the line's pitch when its characters show it: most neighbours within a word one pitch
// apart, among characters of clearly different widths (a run of equal boxes shows nothing).
std::optional<double> monospacedPitch(const std::vector<const RecognizedSymbol*>& line)
{
    constexpr int fewestPairs = 4;
    constexpr double pitchTolerance = 0.15;
    constexpr double agreeingShare = 0.85;
    constexpr double widthSpread = 1.5;
    std::vector<double> distances;
    double narrowest = std::numeric_limits<double>::max();
    double widest = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        narrowest = std::min(narrowest, double(line[i]->right) - line[i]->left);
        widest = std::max(widest, double(line[i]->right) - line[i]->left);
        if (i > 0 && !line[i]->startsWord && line[i]->text.size() == 1 && line[i - 1]->text.size() == 1)
            distances.push_back((double(line[i]->left) + line[i]->right - line[i - 1]->left - line[i - 1]->right) / 2.0);
    }
    if (int(distances.size()) < fewestPairs || widest < widthSpread * std::max(1.0, narrowest))
        return std::nullopt;
    std::vector<double> sorted = distances;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double pitch = sorted[sorted.size() / 2];
    if (!(pitch > 0))
        return std::nullopt;
    const auto agreeing = std::count_if(distances.begin(), distances.end(),
                                        [&](double d) { return std::abs(d - pitch) <= pitchTolerance * pitch; });
    if (double(agreeing) < agreeingShare * double(distances.size()))
        return std::nullopt;
    return pitch;
}

// Centre distances up to this many pitches are neighbouring cells; a word space makes two.
constexpr double joinedPitches = 1.35;
// Centres closer than this many pitches lie in one cell.
constexpr double sameCellPitches = 0.5;
// The widest box of one cell's character: its ink may reach a little into the neighbours.
constexpr double cellPitches = 1.25;

QRectF symbolBox(const RecognizedSymbol& symbol, double width, double height)
{
    return QRectF(symbol.left / width, symbol.top / height, (double(symbol.right) - symbol.left) / width,
                  (double(symbol.bottom) - symbol.top) / height);
}

// Whether `next` continues the line of `last` although the engine began a new line with it: on the
// same row, close after it. The engine splits a word in two at a wide gap.
bool continuesRow(const RecognizedSymbol& last, const RecognizedSymbol& next, double lineHeight)
{
    const double overlap = double(std::min(last.bottom, next.bottom)) - std::max(last.top, next.top);
    const double smaller = std::min(double(last.bottom) - last.top, double(next.bottom) - next.top);
    const double gap = double(next.left) - last.right;
    return smaller > 0 && overlap >= 0.6 * smaller && gap >= 0 && gap < lineHeight;
}

} // namespace

std::vector<RecognizedLine> linesFromSymbols(const std::vector<RecognizedSymbol>& symbols, QSize picture)
{
    std::vector<RecognizedLine> lines;
    if (picture.isEmpty())
        return lines;
    const double width = picture.width();
    const double height = picture.height();

    // The engine's lines, those it split along one row joined again. Pixel sums and differences
    // in doubles: the engine's numbers may lie anywhere in int.
    std::vector<std::vector<const RecognizedSymbol*>> rows;
    double rowHeight = 0;
    for (const auto& symbol : symbols) {
        if (symbol.text.isEmpty())
            continue;
        if (rows.empty() || (symbol.startsLine && !continuesRow(*rows.back().back(), symbol, rowHeight))) {
            rows.emplace_back();
            rowHeight = 0;
        }
        rows.back().push_back(&symbol);
        rowHeight = std::max(rowHeight, double(symbol.bottom) - symbol.top);
    }

    for (const auto& row : rows) {
        RecognizedLine& line = lines.emplace_back();
        const std::optional<double> pitch = monospacedPitch(row);
        const RecognizedSymbol* previous = nullptr;
        double lineHeight = 0;
        for (const RecognizedSymbol* symbol : row) {
            lineHeight = std::max(lineHeight, double(symbol->bottom) - symbol->top);
            if (pitch && previous && !line.glyphs.empty()
                && std::abs(double(symbol->left) + symbol->right - previous->left - previous->right) / 2.0
                       < sameCellPitches * *pitch
                && std::max(double(symbol->right) - symbol->left, double(previous->right) - previous->left)
                       <= cellPitches * *pitch) {
                // One cell read as two characters ("l" as "1l"): the wider reading fills the cell.
                // A box across two cells may hold both.
                RecognizedGlyph& last = line.glyphs.back();
                const QRectF box = symbolBox(*symbol, width, height);
                if (double(symbol->right) - symbol->left > double(previous->right) - previous->left) {
                    line.text.truncate(last.start);
                    line.text += symbol->text;
                    last.length = int(symbol->text.size());
                    previous = symbol;
                }
                last.box = last.box.united(box);
                continue;
            }
            if (previous && (symbol->startsWord || symbol->startsLine)) {
                bool space = false;
                if (pitch) {
                    const double distance = (double(symbol->left) + symbol->right - previous->left - previous->right) / 2.0;
                    space = distance > joinedPitches * *pitch;
                } else {
                    const double gap = double(symbol->left) - previous->right;
                    const bool besideMark = isJoiningMark(previous->text.back()) || isJoiningMark(symbol->text.front());
                    space = gap >= (besideMark ? joinedGapBesideMark : joinedGap) * lineHeight;
                }
                if (space)
                    line.text += QLatin1Char(' ');
            }
            line.glyphs.push_back(
                RecognizedGlyph{int(line.text.size()), int(symbol->text.size()), symbolBox(*symbol, width, height)});
            line.text += symbol->text;
            previous = symbol;
        }
    }
    return lines;
}

} // namespace kelvara
