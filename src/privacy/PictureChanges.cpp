#include "privacy/PictureChanges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

namespace kelvara {

namespace {

// The compression's noise, worst just after the picture changed, evens out in a block's mean,
// while a character changed or moved by a pixel moves the mean of the blocks under its strokes by
// far more than the tolerance.
constexpr int block = 4;
constexpr int blockTolerance = 24;
// A row is flat when no pixel of it differs from the one above by more than this.
constexpr int flatTolerance = 10;
// A band ends inside this many flat rows in a row; up to `extraMargin` more flat rows give the
// engine a margin.
constexpr int flatRun = 3;
constexpr int extraMargin = 6;
// Bands closer than this are read as one: every picture read costs a layout of its own.
constexpr int mergeGap = 24;
// A change over more than this share of the rows is read whole.
constexpr double wholeShare = 0.6;
// Rows are matched by the sums of this many pieces of the changed area's width.
constexpr int rowPieces = 16;
// Boxes of read lines may reach this many pixels beyond the ink they stand for.
constexpr int boxSlack = 3;

// Whether each block of `after`'s rows [y0, y0 + rows), columns [x0, x1), differs from the same
// block of `before` `shift` rows higher up (rows y0 - shift onward).
void compareBlockRow(const QImage& before, const QImage& after, int y0, int rows, int shift, int x0, int x1,
                     std::vector<int>& sums, std::vector<std::uint8_t>& changed)
{
    const int columns = (x1 - x0 + block - 1) / block;
    // Per column of pixels first, so the rows add up along the line; then per block.
    thread_local std::vector<int> perPixel;
    perPixel.assign(std::size_t(x1 - x0), 0);
    int* d = perPixel.data();
    for (int y = y0; y < y0 + rows; ++y) {
        const uchar* p = before.constScanLine(y - shift) + x0;
        const uchar* q = after.constScanLine(y) + x0;
        for (int i = 0; i < x1 - x0; ++i)
            d[i] += int(q[i]) - int(p[i]);
    }
    sums.assign(std::size_t(columns), 0);
    for (int i = 0; i < x1 - x0; ++i)
        sums[std::size_t(i / block)] += d[i];
    changed.assign(std::size_t(columns), 0);
    for (int c = 0; c < columns; ++c) {
        const int width = std::min(block, x1 - (x0 + c * block));
        changed[std::size_t(c)] = std::abs(sums[std::size_t(c)]) > blockTolerance * rows * width ? 1 : 0;
    }
}

// Where each of `pieces` pieces of a width begins, and the width's end: x is in piece
// x * pieces / width.
std::vector<int> pieceBounds(int width, int pieces)
{
    std::vector<int> bounds(std::size_t(pieces) + 1, width);
    for (int x = width - 1; x >= 0; --x)
        bounds[std::size_t(x * pieces / width)] = x;
    // A piece no pixel falls in begins where the next does.
    for (int k = pieces - 1; k >= 0; --k)
        bounds[std::size_t(k)] = std::min(bounds[std::size_t(k)], bounds[std::size_t(k) + 1]);
    return bounds;
}

// Per row of `area`, the sums of `pieces` pieces of its width.
std::vector<int> rowSums(const QImage& image, const QRect& area, int pieces)
{
    std::vector<int> sums(std::size_t(area.height() * pieces), 0);
    const std::vector<int> bounds = pieceBounds(area.width(), pieces);
    for (int y = 0; y < area.height(); ++y) {
        const uchar* line = image.constScanLine(area.top() + y) + area.left();
        int* out = sums.data() + std::size_t(y * pieces);
        for (int k = 0; k < pieces; ++k) {
            int sum = 0;
            for (int x = bounds[std::size_t(k)]; x < bounds[std::size_t(k) + 1]; ++x)
                sum += line[x];
            out[k] = sum;
        }
    }
    return sums;
}

// The shift that best matches the rows of `area` in `after` with rows of `before` in the same
// area, by the sums of pieces of the rows; none when the area is too small to tell.
std::optional<int> likelyShift(const QImage& before, const QImage& after, const QRect& area)
{
    const int rows = area.height();
    if (rows < 4 * block || area.width() < 4 * block)
        return std::nullopt;
    const int pieces = std::min(rowPieces, area.width() / block);
    const std::vector<int> old = rowSums(before, area, pieces);
    const std::vector<int> now = rowSums(after, area, pieces);
    std::optional<int> best;
    double bestCost = std::numeric_limits<double>::infinity();
    // At least half of the area's rows must overlap; a scroll between two readings a tenth of a
    // second apart moves less than a quarter of the picture.
    const int largest = std::min(rows / 2, after.height() / 4);
    for (int shift = -largest; shift <= largest; ++shift) {
        if (shift == 0)
            continue;
        const int first = std::max(0, shift);
        const int last = std::min(rows, rows + shift);
        std::int64_t cost = 0;
        for (int y = first; y < last; ++y) {
            const int* a = now.data() + std::size_t(y * pieces);
            const int* b = old.data() + std::size_t((y - shift) * pieces);
            int row = 0; // a row's pieces differ by less than 255 times the width in all
            for (int k = 0; k < pieces; ++k)
                row += std::abs(a[k] - b[k]);
            cost += row;
        }
        const double mean = double(cost) / double(last - first);
        if (mean < bestCost || (mean == bestCost && best && std::abs(shift) < std::abs(*best))) {
            bestCost = mean;
            best = shift;
        }
    }
    return best;
}

// Whether row y of the picture is flat: equal to the row above within the tolerance.
std::vector<std::uint8_t> flatRows(const QImage& image)
{
    std::vector<std::uint8_t> flat(std::size_t(image.height()), 0);
    const int w = image.width();
    for (int y = 1; y < image.height(); ++y) {
        const uchar* p = image.constScanLine(y - 1);
        const uchar* q = image.constScanLine(y);
        int largest = 0;
        for (int x = 0; x < w; ++x)
            largest = std::max(largest, std::abs(int(q[x]) - int(p[x])));
        flat[std::size_t(y)] = largest <= flatTolerance ? 1 : 0;
    }
    return flat;
}

// The band grown up and down until it begins and ends with a run of flat rows, and by a few more
// flat rows.
RowBand widenToFlatRows(RowBand band, const std::vector<std::uint8_t>& flat)
{
    const int h = int(flat.size());
    // Rows first .. first + flatRun - 1 are equal.
    const auto runFrom = [&](int first) {
        if (first < 0 || first + flatRun > h)
            return false;
        for (int y = first + 1; y < first + flatRun; ++y)
            if (!flat[std::size_t(y)])
                return false;
        return true;
    };
    int top = band.top;
    while (top > 0 && !runFrom(top))
        --top;
    for (int k = 0; k < extraMargin && top > 0 && flat[std::size_t(top)]; ++k)
        --top;
    int bottom = band.bottom;
    while (bottom < h && !runFrom(bottom - flatRun))
        ++bottom;
    for (int k = 0; k < extraMargin && bottom < h && flat[std::size_t(bottom)]; ++k)
        ++bottom;
    return {top, bottom};
}

std::vector<RowBand> mergeBands(std::vector<RowBand> bands, int gap)
{
    std::sort(bands.begin(), bands.end(), [](const RowBand& a, const RowBand& b) { return a.top < b.top; });
    std::vector<RowBand> merged;
    for (const RowBand& band : bands) {
        if (!merged.empty() && band.top <= merged.back().bottom + gap)
            merged.back().bottom = std::max(merged.back().bottom, band.bottom);
        else
            merged.push_back(band);
    }
    return merged;
}

std::optional<QRectF> lineBox(const RecognizedLine& line)
{
    std::optional<QRectF> box;
    for (const auto& glyph : line.glyphs)
        box = box ? box->united(glyph.box) : glyph.box;
    return box;
}

// The rows a line's box covers in a picture `height` rows high.
RowBand lineRows(const QRectF& box, int height)
{
    // Fractions of whole rows come back a hair off them.
    constexpr double hair = 1e-6;
    return {int(std::floor(box.top() * height + hair)), int(std::ceil(box.bottom() * height - hair))};
}

bool overlaps(const RowBand& a, const RowBand& b)
{
    return a.top < b.bottom && b.top < a.bottom;
}

// The rows of a line's box without its slack: a line lies in a band when these overlap it.
RowBand inkRows(const RowBand& rows)
{
    if (rows.height() > 2 * boxSlack)
        return {rows.top + boxSlack, rows.bottom - boxSlack};
    const int middle = (rows.top + rows.bottom) / 2;
    return {middle, middle + 1};
}

} // namespace

PictureChange comparePictures(const QImage& before, const QImage& after)
{
    if (before.isNull() || after.isNull() || before.size() != after.size()
        || before.format() != QImage::Format_Grayscale8 || after.format() != QImage::Format_Grayscale8)
        return {};
    const int w = after.width();
    const int h = after.height();
    const int blockRows = (h + block - 1) / block;
    std::vector<int> sums;
    std::vector<std::uint8_t> changed;

    // The changed blocks, and the rectangle around them.
    std::vector<std::uint8_t> rowChanged(std::size_t(blockRows), 0);
    int left = w, right = 0, top = h, bottom = 0;
    for (int r = 0; r < blockRows; ++r) {
        const int y0 = r * block;
        compareBlockRow(before, after, y0, std::min(block, h - y0), 0, 0, w, sums, changed);
        for (std::size_t c = 0; c < changed.size(); ++c) {
            if (!changed[c])
                continue;
            rowChanged[std::size_t(r)] = 1;
            left = std::min(left, int(c) * block);
            right = std::max(right, std::min(w, (int(c) + 1) * block));
        }
        if (rowChanged[std::size_t(r)]) {
            top = std::min(top, y0);
            bottom = std::min(h, y0 + block);
        }
    }
    if (bottom <= top)
        return {PictureChange::Kind::same, {}, 0, {}};
    const QRect area(QPoint(left, top), QPoint(right - 1, bottom - 1));

    PictureChange change;
    change.kind = PictureChange::Kind::partial;
    std::vector<std::uint8_t> toRead = rowChanged;
    // A scroll moves the area's content: rows that show what the earlier picture showed a few
    // rows away need no reading; rows whose content came from outside the area do. Lines drawn at
    // fractions of a pixel round to rows one apart as they move, so a row may match a row off by one.
    if (const auto shift = likelyShift(before, after, area)) {
        std::vector<std::uint8_t> residual(std::size_t(blockRows), 0);
        for (int r = top / block; r * block < bottom; ++r) {
            const int y0 = r * block;
            const int rows = std::min(block, h - y0);
            bool matched = false;
            for (const int s : {*shift, *shift - 1, *shift + 1}) {
                if (matched || y0 - s < top || y0 + rows - s > bottom)
                    continue;
                compareBlockRow(before, after, y0, rows, s, left, right, sums, changed);
                matched = std::none_of(changed.begin(), changed.end(), [](std::uint8_t c) { return c != 0; });
            }
            residual[std::size_t(r)] = matched ? 0 : 1;
        }
        const auto count = [](const std::vector<std::uint8_t>& v) { return std::count(v.begin(), v.end(), 1); };
        if (2 * count(residual) <= count(rowChanged)) {
            // The line leaving the area over its edge shows only in part: it is read again as it
            // now shows.
            residual[std::size_t(*shift < 0 ? top / block : (bottom - 1) / block)] = 1;
            toRead = std::move(residual);
            change.scrolled = area;
            change.shift = *shift;
        }
    }

    const std::vector<std::uint8_t> flat = flatRows(after);
    std::vector<RowBand> bands;
    for (int r = 0; r < blockRows;) {
        if (!toRead[std::size_t(r)]) {
            ++r;
            continue;
        }
        int end = r;
        while (end < blockRows && toRead[std::size_t(end)])
            ++end;
        bands.push_back(widenToFlatRows({r * block, std::min(h, end * block)}, flat));
        r = end;
    }
    bands = mergeBands(std::move(bands), mergeGap);
    int rowsToRead = 0;
    for (const RowBand& band : bands)
        rowsToRead += band.height();
    if (bands.empty() && change.scrolled.isEmpty())
        return {PictureChange::Kind::same, {}, 0, {}};
    if (double(rowsToRead) > wholeShare * h)
        return {};
    change.bands = std::move(bands);
    return change;
}

bool readsOnlyScrollEdges(const PictureChange& change, int height)
{
    if (change.kind != PictureChange::Kind::partial || change.scrolled.isEmpty() || change.shift == 0 || height <= 0)
        return false;
    // Bands grow to flat rows and over the lines they cut: up to a twelfth of the picture beyond
    // the rows the scroll moved.
    const int reach = std::abs(change.shift) + height / 12;
    const int top = change.scrolled.top();
    const int bottom = change.scrolled.bottom() + 1;
    int rows = 0;
    for (const RowBand& band : change.bands) {
        const bool atAnEdge = band.bottom <= top + reach || band.top >= bottom - reach;
        if (!atAnEdge)
            return false;
        rows += band.height();
    }
    return rows <= height / 4;
}

std::vector<RecognizedLine> moveLines(const std::vector<RecognizedLine>& lines, const PictureChange& change, QSize size)
{
    std::vector<RecognizedLine> moved;
    moved.reserve(lines.size());
    const double w = size.width();
    const double h = size.height();
    const QRect& area = change.scrolled;
    for (const RecognizedLine& line : lines) {
        const auto box = lineBox(line);
        if (!box)
            continue;
        if (area.isEmpty() || change.shift == 0) {
            moved.push_back(line);
            continue;
        }
        const QRectF inside = QRectF(area).adjusted(-boxSlack, -boxSlack, boxSlack, boxSlack);
        // Characters beside the area's columns (specks the engine read on a fixed sidebar, say)
        // stay where they are; the others decide how the line moves.
        const auto inColumns = [&](const RecognizedGlyph& glyph) {
            const double centre = glyph.box.center().x() * w;
            return centre >= inside.left() && centre <= inside.right();
        };
        std::optional<QRectF> scrolledBox;
        for (const auto& glyph : line.glyphs)
            if (inColumns(glyph))
                scrolledBox = scrolledBox ? scrolledBox->united(glyph.box) : glyph.box;
        if (!scrolledBox) {
            moved.push_back(line);
            continue;
        }
        const QRectF pixels(scrolledBox->x() * w, scrolledBox->y() * h, scrolledBox->width() * w, scrolledBox->height() * h);
        // Where the area reaches the picture's edge (but for a few blank rows) the scroll brings rows
        // in over it: a line the edge cut is scrolled content too. So is a line across the edge
        // content leaves over: part of it is leaving already.
        const double nearEdge = h / 12;
        QRectF from = inside;
        if (change.shift < 0) {
            from.setTop(std::min(from.top(), pixels.top()));
            if (area.bottom() + 1 >= h - nearEdge)
                from.setBottom(std::max(from.bottom(), pixels.bottom()));
        } else {
            from.setBottom(std::max(from.bottom(), pixels.bottom()));
            if (area.top() <= nearEdge)
                from.setTop(std::min(from.top(), pixels.top()));
        }
        if (pixels.bottom() <= area.top() || pixels.top() >= area.bottom() + 1)
            from = inside; // wholly outside the area: not scrolled
        if (!from.contains(pixels)) {
            moved.push_back(line); // outside the scrolled area, or across its edge: where it was
            continue;
        }
        const QRectF there = pixels.translated(0, change.shift);
        RecognizedLine carried = line;
        const double dy = change.shift / h;
        for (auto& glyph : carried.glyphs)
            if (inColumns(glyph))
                glyph.box.translate(0, dy);
        const bool leaving = change.shift < 0 ? there.top() < inside.top() : there.bottom() > inside.bottom();
        if (leaving) {
            // Leaving the area (under a fixed header, say): what is left of it can still be read,
            // so its characters are kept, cut to the area's edge, until too little of them is left.
            constexpr double readableShare = 0.25; // of a character's height
            QRectF visible(area.x() / w, area.y() / h, area.width() / w, area.height() / h);
            if (change.shift < 0)
                visible.setBottom(1);
            else
                visible.setTop(0);
            std::erase_if(carried.glyphs, [&](RecognizedGlyph& glyph) {
                if (!inColumns(glyph))
                    return true; // what stands beside a leaving line is read again where it is
                // Measured against the height it was read at: a part cut again on every step of a
                // scroll, or left standing when the scroll stops, is not readable for long.
                const double whole = glyph.readHeight > 0 ? glyph.readHeight : glyph.box.height();
                glyph.readHeight = whole;
                glyph.box = glyph.box.intersected(visible);
                return glyph.box.height() < readableShare * whole || glyph.box.width() <= 0;
            });
            if (carried.glyphs.empty())
                continue;
        }
        moved.push_back(std::move(carried));
    }
    return moved;
}

std::vector<RowBand> widenBands(const std::vector<RecognizedLine>& lines, std::vector<RowBand> bands, int height)
{
    std::vector<RowBand> rows;
    for (const auto& line : lines)
        if (const auto box = lineBox(line))
            rows.push_back(lineRows(*box, height));
    for (bool grown = true; grown;) {
        grown = false;
        for (RowBand& band : bands) {
            for (const RowBand& line : rows) {
                const bool cut = overlaps(band, inkRows(line))
                                 && (line.top < band.top - boxSlack || line.bottom > band.bottom + boxSlack);
                if (!cut)
                    continue;
                band.top = std::max(0, std::min(band.top, line.top - boxSlack));
                band.bottom = std::min(height, std::max(band.bottom, line.bottom + boxSlack));
                grown = true;
            }
        }
        bands = mergeBands(std::move(bands), 0);
    }
    return bands;
}

std::vector<RecognizedLine> linesOutsideBands(const std::vector<RecognizedLine>& lines, const std::vector<RowBand>& bands,
                                              int height)
{
    std::vector<RecognizedLine> kept;
    for (const auto& line : lines) {
        const auto box = lineBox(line);
        if (!box)
            continue;
        const RowBand ink = inkRows(lineRows(*box, height));
        const bool inBand =
            std::any_of(bands.begin(), bands.end(), [&](const RowBand& band) { return overlaps(band, ink); });
        if (!inBand)
            kept.push_back(line);
    }
    return kept;
}

std::optional<double> keptInkShare(const QImage& before, const QImage& after, const QRectF& box, int shift)
{
    // Levels from the background that make ink, and the change that still counts as the same.
    constexpr int inkContrast = 48;
    constexpr int sameLevel = 32;
    constexpr int fewestInkPixels = 12;
    if (before.isNull() || before.size() != after.size() || before.format() != QImage::Format_Grayscale8
        || after.format() != QImage::Format_Grayscale8)
        return std::nullopt;
    const int w = before.width();
    const int h = before.height();
    const QRect pixels = QRect(int(std::floor(box.left() * w)), int(std::floor(box.top() * h)),
                               int(std::ceil(box.width() * w)), int(std::ceil(box.height() * h)))
                             .intersected(QRect(0, 0, w, h))
                             .intersected(QRect(0, -shift, w, h));
    if (pixels.isEmpty())
        return std::nullopt;
    std::vector<int> histogram(256, 0);
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        const uchar* row = before.constScanLine(y);
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            ++histogram[row[x]];
    }
    // Text boxes are mostly background: its level is the median.
    const int half = (pixels.width() * pixels.height() + 1) / 2;
    int background = 0;
    for (int seen = 0; background < 255 && (seen += histogram[std::size_t(background)]) < half;)
        ++background;
    int ink = 0;
    int kept = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        const uchar* was = before.constScanLine(y);
        const uchar* is = after.constScanLine(y + shift);
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (std::abs(int(was[x]) - background) < inkContrast)
                continue;
            ++ink;
            kept += std::abs(int(was[x]) - int(is[x])) <= sameLevel ? 1 : 0;
        }
    }
    if (ink < fewestInkPixels)
        return std::nullopt;
    return double(kept) / ink;
}

std::vector<RecognizedLine> linesInPicture(std::vector<RecognizedLine> lines, const RowBand& band, int height)
{
    const double scale = double(band.height()) / height;
    const double offset = double(band.top) / height;
    for (auto& line : lines)
        for (auto& glyph : line.glyphs)
            glyph.box = QRectF(glyph.box.x(), offset + glyph.box.y() * scale, glyph.box.width(), glyph.box.height() * scale);
    return lines;
}

namespace {

// Rows are summed in this many pieces of the width, from every other pixel: the green level
// stands for the luminance.
constexpr int profilePieces = 16;
constexpr int profileStep = 2;
// A piece of a row changed when its mean moved by more than this many levels: compression noise
// stays under it.
constexpr int pieceTolerance = 3;
// The part that changed must be this many rows high to tell a scroll in it.
constexpr int fewestScrollRows = 16;

int pieceStart(int k, int width, int pieces)
{
    return k * width / pieces;
}

} // namespace

RowProfile rowProfile(const QImage& frame)
{
    RowProfile profile;
    const auto format = frame.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return profile;
    const int w = frame.width();
    const int h = frame.height();
    if (w < profilePieces * profileStep || h < fewestScrollRows)
        return profile;
    profile.width = w;
    profile.height = h;
    profile.pieces = profilePieces;
    profile.samplesPerPiece = (w / profilePieces + 1 + profileStep - 1) / profileStep;
    profile.sums.assign(std::size_t(h) * profilePieces, 0);
    // The sampled pixels of each piece: every other one from the row's start.
    int firstSample[profilePieces + 1];
    for (int k = 0; k <= profilePieces; ++k)
        firstSample[k] = (pieceStart(k, w, profilePieces) + profileStep - 1) / profileStep * profileStep;
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        int* out = profile.sums.data() + std::size_t(y) * profilePieces;
        for (int k = 0; k < profilePieces; ++k) {
            int sum = 0;
            for (int x = firstSample[k]; x < firstSample[k + 1]; x += profileStep)
                sum += qGreen(line[x]);
            out[k] = sum;
        }
    }
    return profile;
}

std::optional<FrameScroll> measureScroll(const RowProfile& before, const RowProfile& after, std::optional<double> expected)
{
    if (before.sums.empty() || before.width != after.width || before.height != after.height
        || before.pieces != after.pieces || before.sums.size() != after.sums.size())
        return std::nullopt;
    const int h = after.height;
    const int pieces = after.pieces;
    const int tolerance = pieceTolerance * after.samplesPerPiece;
    // The rows and the pieces that changed, and the rectangle around them.
    int top = h, bottom = -1, first = pieces, last = -1;
    for (int y = 0; y < h; ++y) {
        const int* a = before.sums.data() + std::size_t(y) * pieces;
        const int* b = after.sums.data() + std::size_t(y) * pieces;
        for (int k = 0; k < pieces; ++k) {
            if (std::abs(a[k] - b[k]) <= tolerance)
                continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            first = std::min(first, k);
            last = std::max(last, k);
        }
    }
    const int rows = bottom - top + 1;
    if (rows < fewestScrollRows)
        return std::nullopt;
    // How far row y of the area is from row y - shift of the earlier frame.
    const auto rowCost = [&](int y, int shift) {
        const int* a = after.sums.data() + std::size_t(y) * pieces;
        const int* b = before.sums.data() + std::size_t(y - shift) * pieces;
        int sum = 0;
        for (int k = first; k <= last; ++k)
            sum += std::abs(a[k] - b[k]);
        return sum;
    };
    // Row y of the area shows row y - shift of the earlier frame; the rows both hold count.
    const auto cost = [&](int shift) {
        const int from = std::max(top, top + shift);
        const int to = std::min(bottom, bottom + shift);
        std::int64_t sum = 0;
        for (int y = from; y <= to; ++y)
            sum += rowCost(y, shift);
        return to >= from ? double(sum) / (to - from + 1) : std::numeric_limits<double>::infinity();
    };
    // As `cost`, with each row matched to the row it maps to or the one either side: lines drawn
    // at fractions of a row round to rows one apart, line by line, as a page moves between rows.
    // Rows left where they were are no match.
    const auto roundedCost = [&](int shift) {
        const int from = std::max(top, top + shift + 1);
        const int to = std::min(bottom, bottom + shift - 1);
        std::int64_t sum = 0;
        for (int y = from; y <= to; ++y) {
            int least = rowCost(y, shift);
            for (const int s : {shift - 1, shift + 1})
                if (s != 0)
                    least = std::min(least, rowCost(y, s));
            sum += least;
        }
        return to >= from ? double(sum) / (to - from + 1) : std::numeric_limits<double>::infinity();
    };
    // A scroll moves the area by up to half its rows from frame to frame; a browser repaints a
    // wheel's notch or a flick in jumps of up to two thirds of its page, leaving a quarter of the
    // rows to match.
    const int steady = std::min(rows / 2, h / 4);
    const int largest = std::max(steady, rows - std::max(fewestScrollRows / 2, (rows + 3) / 4));
    if (largest < 2)
        return std::nullopt;
    const double unmoved = cost(0);
    // What compression noise alone leaves in a row of the area.
    const double noise = double(tolerance) * (last - first + 1) / 2;
    // A jump beyond a steady scroll's reach leaves few rows to match: they match as closely as the
    // compression leaves them, or it is no scroll.
    const auto acceptable = [&](int shift, double c) {
        return shift != 0 && std::abs(shift) < largest && c < 0.5 * unmoved && (std::abs(shift) <= steady || c <= noise);
    };
    std::vector<std::pair<int, double>> candidates; // shifts, by `roundedCost`
    // The best of the shifts [from, to] and its cost, if it is acceptable: the best by `cost`, or
    // a row beside it by `roundedCost`.
    const auto bestBetween = [&](int from, int to) -> std::optional<std::pair<int, double>> {
        from = std::max(from, -largest + 1);
        to = std::min(to, largest - 1);
        std::optional<int> plain;
        double plainCost = std::numeric_limits<double>::infinity();
        for (int s = from; s <= to; ++s) {
            if (s == 0)
                continue;
            if (const double c = cost(s); c < plainCost) {
                plainCost = c;
                plain = s;
            }
        }
        if (!plain)
            return std::nullopt;
        std::optional<std::pair<int, double>> found;
        for (int s = std::max(from, *plain - 1); s <= std::min(to, *plain + 1); ++s) {
            if (s == 0)
                continue;
            if (const double c = roundedCost(s); !found || c < found->second)
                found = std::pair{s, c};
        }
        if (!acceptable(found->first, found->second))
            return std::nullopt;
        return found;
    };
    // A clear match near the motion before is the motion: a steady scroll needs no search.
    bool settled = false;
    if (expected) {
        // A flick slows down by a good share of its speed from frame to frame.
        const int around = int(std::lround(*expected));
        const int reach = std::max(3, int(std::ceil(std::abs(*expected) * 0.35)));
        if (const auto near = bestBetween(around - reach, around + reach)) {
            candidates.push_back(*near);
            settled = std::abs(near->first - around) < reach && near->second <= noise;
        }
    }
    if (!settled) {
        // Every shift, on the area's rows summed in groups, first; then the rows themselves around
        // the best of those. Pictures of rows that look alike match at other shifts almost as
        // well as where the page went, so a few of the best are looked at closely.
        const int group = std::clamp(rows / 160, 2, 8);
        const std::size_t width = std::size_t(last - first + 1);
        // Sums of `group` rows from every row, for each profile: a shift compares the groups that
        // start at the rows it maps onto each other.
        const auto grouped = [&](const RowProfile& profile) {
            std::vector<int> sums(std::size_t(rows - group + 1) * width, 0);
            for (int y = 0; y + group <= rows; ++y)
                for (int j = 0; j < group; ++j) {
                    const int* row = profile.sums.data() + std::size_t(top + y + j) * pieces + first;
                    for (std::size_t k = 0; k < width; ++k)
                        sums[std::size_t(y) * width + k] += row[k];
                }
            return sums;
        };
        const std::vector<int> old = grouped(before);
        const std::vector<int> now = grouped(after);
        std::vector<double> coarse(std::size_t(2 * largest + 1), std::numeric_limits<double>::infinity());
        for (int s = -largest + 1; s < largest; ++s) {
            if (s == 0)
                continue;
            std::int64_t sum = 0;
            int counted = 0;
            for (int y = std::max(0, s); y + group <= std::min(rows, rows + s); y += group) {
                const int* a = now.data() + std::size_t(y) * width;
                const int* b = old.data() + std::size_t(y - s) * width;
                for (std::size_t k = 0; k < width; ++k)
                    sum += std::abs(a[k] - b[k]);
                ++counted;
            }
            if (counted)
                coarse[std::size_t(s + largest)] = double(sum) / counted;
        }
        // The least costs of the coarse curve, best first.
        std::vector<std::pair<double, int>> least;
        for (int s = -largest + 1; s < largest; ++s) {
            const double c = coarse[std::size_t(s + largest)];
            if (s != 0 && std::isfinite(c) && c <= coarse[std::size_t(s + largest - 1)] && c <= coarse[std::size_t(s + largest + 1)])
                least.emplace_back(c, s);
        }
        std::sort(least.begin(), least.end());
        constexpr std::size_t closeLooks = 8;
        for (std::size_t i = 0; i < least.size() && i < closeLooks && least[i].first <= 2 * least.front().first; ++i) {
            const int s = least[i].second;
            if (const auto found = bestBetween(s - group / 2 - 1, s + group / 2 + 1))
                candidates.push_back(*found);
        }
    }
    if (candidates.empty())
        return std::nullopt;
    // Content that repeats (the same lines a page further on) matches at other shifts as well: of
    // the matches about as good as the best with the row either side, and the best without, the
    // one nearest the motion before is the motion, or the smallest without one; of two as near (a
    // page of repeated lines moved up or down by half their period), the one whose rows match best
    // as they are.
    constexpr double repeatTolerance = 1.25;
    const auto plainNear = [&](int shift) {
        double least = std::numeric_limits<double>::infinity();
        for (const int s : {shift - 1, shift, shift + 1})
            if (s != 0 && std::abs(s) < largest)
                least = std::min(least, cost(s));
        return least;
    };
    std::vector<double> plainCosts;
    double leastRounded = std::numeric_limits<double>::infinity();
    double leastPlain = std::numeric_limits<double>::infinity();
    for (const auto& [s, c] : candidates) {
        plainCosts.push_back(plainNear(s));
        leastRounded = std::min(leastRounded, c);
        leastPlain = std::min(leastPlain, plainCosts.back());
    }
    const double target = expected.value_or(0);
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto [s, c] = candidates[i];
        if (c > repeatTolerance * leastRounded && plainCosts[i] > leastPlain)
            continue;
        if (!chosen
            || std::pair{std::abs(s - target), plainCosts[i]}
                   < std::pair{std::abs(candidates[*chosen].first - target), plainCosts[*chosen]})
            chosen = i;
    }
    const int best = candidates[*chosen].first;
    // The row the page went to of the three matched, then where between rows: the costs either
    // side place the match.
    int whole = best;
    for (const int s : {best - 1, best + 1})
        if (s != 0 && std::abs(s) < largest && cost(s) < cost(whole))
            whole = s;
    double shift = whole;
    const double bestCost = cost(whole);
    if (std::abs(whole - 1) <= largest && std::abs(whole + 1) <= largest) {
        const double below = cost(whole - 1);
        const double above = cost(whole + 1);
        const double rise = std::max(below, above) - bestCost;
        if (rise > 0)
            shift += std::clamp((below - above) / (2 * rise), -0.5, 0.5);
    }
    const int left = pieceStart(first, after.width, pieces);
    const int right = pieceStart(last + 1, after.width, pieces);
    return FrameScroll{QRect(left, top, right - left, rows), shift};
}

} // namespace kelvara
