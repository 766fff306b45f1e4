#include "platform/ocr/TextRecognizer.h"

#include "platform/ocr/RecognitionEngine.h"
#include "platform/system/Modules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara {

namespace {

// Screens are drawn at about 96 pixels per inch; the engine sizes its noise filters by it.
constexpr double screenPixelsPerInch = 96;
// Side of the squares whose mean brightness stands for the local background.
constexpr int backgroundTile = 24;
// The most pixels handed to the engine, whatever the frame size and scale.
constexpr double maximumPreparedPixels = 5120.0 * 2880.0;

QImage toGrey(const QImage& image)
{
    return image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_Grayscale8);
}

// One axis of a smooth resize: for each target position, the source positions it takes and their
// weights, which sum to `kWhole`. Shrinking averages what each target pixel covers; enlarging
// interpolates between the two nearest source pixels, their centres aligned.
constexpr int kWhole = 1 << 14;

struct AxisTaps {
    std::vector<int> first;   // per target position, where its taps start in `source` and `weight`
    std::vector<int> source;
    std::vector<int> weight;
};

AxisTaps axisTaps(int from, int to)
{
    AxisTaps taps;
    const double step = double(from) / to;
    taps.first.reserve(std::size_t(to) + 1);
    for (int i = 0; i < to; ++i) {
        taps.first.push_back(int(taps.source.size()));
        if (step > 1) {
            const double begin = i * step;
            const double end = std::min(double(from), (i + 1) * step);
            int total = 0;
            for (int s = int(begin); s < from && s < end; ++s) {
                const double cover = std::min(end, s + 1.0) - std::max(begin, double(s));
                const int part = int(std::lround(cover / step * kWhole));
                taps.source.push_back(s);
                taps.weight.push_back(part);
                total += part;
            }
            taps.weight.back() += kWhole - total;
        } else {
            const double centre = std::clamp((i + 0.5) * step - 0.5, 0.0, double(from - 1));
            const int left = int(centre);
            const int right = std::min(left + 1, from - 1);
            const int part = int(std::lround((centre - left) * kWhole));
            taps.source.push_back(left);
            taps.weight.push_back(kWhole - part);
            taps.source.push_back(right);
            taps.weight.push_back(part);
        }
    }
    taps.first.push_back(int(taps.source.size()));
    return taps;
}

// The longest side a picture may have, as for the library's painter.
constexpr int kLongestSide = 32767;

// A smooth resize of a grey picture on the calling thread. The library's own spreads a large
// picture over a thread pool of its own and waits for it, forever when no thread can be started
// (the memory a thread needs is not there), where this fails as out of memory; FFmpeg's scaler
// (`PictureScaler`) evens out a dark terminal's background differently enough to lose text in it.
// A null picture when there is no memory for it or a side is longer than `kLongestSide`.
QImage scaledGrey(const QImage& grey, QSize size)
{
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8 || size.isEmpty()
        || std::max({grey.width(), grey.height(), size.width(), size.height()}) > kLongestSide)
        return QImage();
    try {
        const AxisTaps across = axisTaps(grey.width(), size.width());
        const AxisTaps down = axisTaps(grey.height(), size.height());
        QImage wide(size.width(), grey.height(), QImage::Format_Grayscale8);
        QImage out(size, QImage::Format_Grayscale8);
        if (wide.isNull() || out.isNull())
            return QImage();
        for (int y = 0; y < grey.height(); ++y) {
            const uchar* in = grey.constScanLine(y);
            uchar* row = wide.scanLine(y);
            for (int x = 0; x < size.width(); ++x) {
                int sum = kWhole / 2;
                for (int t = across.first[std::size_t(x)]; t < across.first[std::size_t(x) + 1]; ++t)
                    sum += across.weight[std::size_t(t)] * in[across.source[std::size_t(t)]];
                row[x] = uchar(std::clamp(sum / kWhole, 0, 255));
            }
        }
        std::vector<int> sums(std::size_t(size.width()));
        for (int y = 0; y < size.height(); ++y) {
            std::fill(sums.begin(), sums.end(), kWhole / 2);
            for (int t = down.first[std::size_t(y)]; t < down.first[std::size_t(y) + 1]; ++t) {
                const uchar* in = wide.constScanLine(down.source[std::size_t(t)]);
                const int part = down.weight[std::size_t(t)];
                for (int x = 0; x < size.width(); ++x)
                    sums[std::size_t(x)] += part * in[x];
            }
            uchar* row = out.scanLine(y);
            for (int x = 0; x < size.width(); ++x)
                row[x] = uchar(std::clamp(sums[std::size_t(x)] / kWhole, 0, 255));
        }
        return out;
    } catch (const std::bad_alloc&) {
        return QImage();
    }
}

// Mid-tone backgrounds (a coloured chat bubble, a button, a badge) carry light text as often as dark,
// and their mean brightness does not tell which: white text on a green, orange or purple bubble
// lifts the mean over the middle, and the text is lifted to white with its background. A region of
// such a background is turned by the polarity of the ink it encloses instead. Darker and lighter
// backgrounds keep the rule by brightness, which reads them.
constexpr int midToneLow = 56;
constexpr int midToneHigh = 216;
// Tiles whose mean lies outside these cannot have a mid-tone background under a minority of ink.
constexpr int midToneMeanLow = 28;
constexpr int midToneMeanHigh = 236;
// How far from its background a pixel lies to count as ink; compression leaves less.
constexpr int inkContrast = 40;
// Neighbouring tiles whose backgrounds differ by no more than this belong to one region.
constexpr int sameBackground = 20;
// A region whose ink is one polarity at least this many times as often as the other is that
// polarity; a photograph is neither.
constexpr int inkDominance = 3;
constexpr int leastInkPixels = 24;

struct TileGrid {
    int columns = 0;
    int rows = 0;
    std::vector<int> columnStart; // pixel bounds of the tiles, one more than there are
    std::vector<int> rowStart;
};

TileGrid tileGrid(QSize picture, QSize tiles)
{
    TileGrid grid;
    grid.columns = tiles.width();
    grid.rows = tiles.height();
    for (int i = 0; i <= grid.columns; ++i)
        grid.columnStart.push_back(int(std::int64_t(i) * picture.width() / grid.columns));
    for (int j = 0; j <= grid.rows; ++j)
        grid.rowStart.push_back(int(std::int64_t(j) * picture.height() / grid.rows));
    return grid;
}

// Per tile: the mid-tone region it belongs to (-1: none) and its background's level, the median.
struct MidToneTile {
    int region = -1;
    std::uint8_t background = 0;
};

// The tiles of mid-tone regions that hold something besides their background; empty when there
// are none, as on most screens (light and dark panels only), which then pay for a look at the
// tiles' means alone.
// With `around` (the picture's brightness smoothed over more than a badge), a tile whose
// background lies on the other side of the middle from what surrounds it counts as well, whatever
// its level: a pale pill on a dark bar, a dark badge on a white row.
std::vector<MidToneTile> midToneTiles(const QImage& grey, const QImage& coarse, const TileGrid& grid,
                                      const QImage& around = QImage())
{
    std::vector<MidToneTile> tiles(std::size_t(grid.columns) * std::size_t(grid.rows));
    std::vector<char> marked(tiles.size(), 0); // something besides the background
    bool any = false;
    std::array<int, 256> histogram{};
    for (int j = 0; j < grid.rows; ++j) {
        const uchar* means = coarse.constScanLine(j);
        const uchar* surrounding =
            around.isNull() ? nullptr
                            : around.constScanLine((grid.rowStart[std::size_t(j)] + grid.rowStart[std::size_t(j) + 1]) / 2);
        for (int i = 0; i < grid.columns; ++i) {
            const bool darkAround =
                surrounding && surrounding[(grid.columnStart[std::size_t(i)] + grid.columnStart[std::size_t(i) + 1]) / 2] < 128;
            const auto contrary = [&](int level) { return surrounding && (level < 128) != darkAround; };
            if ((means[i] < midToneMeanLow || means[i] > midToneMeanHigh) && !contrary(means[i]))
                continue;
            histogram.fill(0);
            int pixels = 0;
            for (int y = grid.rowStart[std::size_t(j)]; y < grid.rowStart[std::size_t(j) + 1]; ++y) {
                const uchar* row = grey.constScanLine(y);
                for (int x = grid.columnStart[std::size_t(i)]; x < grid.columnStart[std::size_t(i) + 1]; ++x)
                    ++histogram[row[x]];
                pixels += grid.columnStart[std::size_t(i) + 1] - grid.columnStart[std::size_t(i)];
            }
            if (pixels == 0)
                continue;
            int median = 0;
            for (int seen = histogram[0]; 2 * seen < pixels; seen += histogram[std::size_t(++median)]) {
            }
            if ((median < midToneLow || median > midToneHigh) && !contrary(median))
                continue;
            // A background is most of its tile; a median between two panels' levels is neither.
            int like = 0;
            for (int v = std::max(0, median - inkContrast / 2); v <= std::min(255, median + inkContrast / 2); ++v)
                like += histogram[std::size_t(v)];
            if (2 * like < pixels)
                continue;
            const std::size_t t = std::size_t(j) * std::size_t(grid.columns) + std::size_t(i);
            tiles[t].background = std::uint8_t(median);
            tiles[t].region = 0;
            int other = 0;
            for (int v = 0; v < 256; ++v)
                if (std::abs(v - median) >= inkContrast)
                    other += histogram[std::size_t(v)];
            marked[t] = other > 0;
            any = true;
        }
    }
    if (!any)
        return {};

    // Regions of like background; those with nothing on them are left to the rule by brightness.
    for (MidToneTile& tile : tiles)
        tile.region = tile.region == 0 ? -2 : -1; // -2: mid-tone, not yet in a region
    int regions = 0;
    std::vector<int> stack;
    std::vector<int> members;
    for (std::size_t start = 0; start < tiles.size(); ++start) {
        if (tiles[start].region != -2)
            continue;
        tiles[start].region = regions;
        stack.assign(1, int(start));
        members.clear();
        bool holdsSomething = false;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            members.push_back(at);
            holdsSomething = holdsSomething || marked[std::size_t(at)];
            const MidToneTile& tile = tiles[std::size_t(at)];
            const int i = at % grid.columns;
            const int j = at / grid.columns;
            const std::pair<int, int> neighbours[] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
            for (const auto& [ni, nj] : neighbours) {
                if (ni < 0 || nj < 0 || ni >= grid.columns || nj >= grid.rows)
                    continue;
                MidToneTile& next = tiles[std::size_t(nj) * std::size_t(grid.columns) + std::size_t(ni)];
                if (next.region != -2 || std::abs(int(next.background) - int(tile.background)) > sameBackground)
                    continue;
                next.region = regions;
                stack.push_back(nj * grid.columns + ni);
            }
        }
        if (holdsSomething) {
            ++regions;
        } else {
            for (const int at : members)
                tiles[std::size_t(at)].region = -1;
        }
    }
    if (regions == 0)
        return {};
    return tiles;
}

// Per pixel: the polarity of its ink where a mid-tone region decides it, and the level of that
// region's background there.
struct MidTonePixels {
    enum Kind : std::uint8_t { byBrightness, lightInk, darkInk };
    std::vector<std::uint8_t> kind;
    std::vector<std::uint8_t> level;
};

// A region's pixels are its background, grown from its tiles over the edges of the tiles beside
// them, and what that background encloses: its text. What lies beyond the background keeps the rule
// by brightness, so the white around a bubble is neither taken for the bubble's white text nor
// turned dark with it. The region's polarity is that of the ink it encloses.
MidTonePixels midTonePixels(const QImage& grey, const TileGrid& grid, const std::vector<MidToneTile>& tiles)
{
    constexpr int away = -1;      // not near a region, or beyond its background
    constexpr int unreached = -2; // near a region, not (yet) known to be in it
    const int w = grey.width();
    const int h = grey.height();
    std::vector<int> owner(std::size_t(w) * std::size_t(h), away);
    std::vector<std::uint8_t> level(owner.size(), 0);
    const auto tileAt = [&](int i, int j) -> const MidToneTile& {
        return tiles[std::size_t(j) * std::size_t(grid.columns) + std::size_t(i)];
    };
    const auto value = [&](int p) { return int(grey.constScanLine(p / w)[p % w]); };
    const auto neighbours = [&](int p, auto visit) {
        const int x = p % w;
        const int y = p / w;
        if (x > 0)
            visit(p - 1);
        if (x + 1 < w)
            visit(p + 1);
        if (y > 0)
            visit(p - w);
        if (y + 1 < h)
            visit(p + w);
    };

    // The work area: the regions' tiles and every tile beside them, where their edges may lie. The
    // background of the regions' own tiles starts the growth.
    std::vector<int> stack;
    for (int j = 0; j < grid.rows; ++j) {
        for (int i = 0; i < grid.columns; ++i) {
            bool near = false;
            for (int nj = std::max(0, j - 1); nj <= std::min(grid.rows - 1, j + 1) && !near; ++nj)
                for (int ni = std::max(0, i - 1); ni <= std::min(grid.columns - 1, i + 1) && !near; ++ni)
                    near = tileAt(ni, nj).region >= 0;
            if (!near)
                continue;
            const MidToneTile& tile = tileAt(i, j);
            for (int y = grid.rowStart[std::size_t(j)]; y < grid.rowStart[std::size_t(j) + 1]; ++y) {
                const uchar* row = grey.constScanLine(y);
                for (int x = grid.columnStart[std::size_t(i)]; x < grid.columnStart[std::size_t(i) + 1]; ++x) {
                    const int p = y * w + x;
                    owner[std::size_t(p)] = unreached;
                    if (tile.region >= 0 && std::abs(int(row[x]) - int(tile.background)) < inkContrast) {
                        owner[std::size_t(p)] = tile.region;
                        level[std::size_t(p)] = tile.background;
                        stack.push_back(p);
                    }
                }
            }
        }
    }
    // Hands what the pixels on the stack are to the unreached pixels beside them that `joins`
    // accepts, and on from those.
    const auto spread = [&](auto joins) {
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            neighbours(p, [&](int q) {
                if (owner[std::size_t(q)] != unreached || !joins(p, q))
                    return;
                owner[std::size_t(q)] = owner[std::size_t(p)];
                level[std::size_t(q)] = level[std::size_t(p)];
                stack.push_back(q);
            });
        }
    };
    // The background grows over the pixels like it, each compared with the level it came from.
    spread([&](int p, int q) { return std::abs(value(q) - level[std::size_t(p)]) < inkContrast; });
    // What is not background and reaches the work area's edge lies beyond the regions.
    for (int p = 0; p < w * h; ++p) {
        if (owner[std::size_t(p)] != unreached)
            continue;
        const int x = p % w;
        const int y = p / w;
        bool edge = x == 0 || y == 0 || x + 1 == w || y + 1 == h;
        neighbours(p, [&](int q) { edge = edge || owner[std::size_t(q)] == away; });
        if (edge) {
            owner[std::size_t(p)] = away;
            stack.push_back(p);
        }
    }
    const auto always = [](int, int) { return true; };
    spread(always);
    // The rest is enclosed by a region's background: its text.
    for (int p = 0; p < w * h; ++p)
        if (owner[std::size_t(p)] >= 0)
            stack.push_back(p);
    spread(always);

    // Each region's polarity, from its ink: what it holds that is not like its background.
    struct Ink {
        std::int64_t light = 0;
        std::int64_t dark = 0;
        std::int64_t pixels = 0;
    };
    int regions = 0;
    for (const MidToneTile& tile : tiles)
        regions = std::max(regions, tile.region + 1);
    std::vector<Ink> ink(static_cast<std::size_t>(regions));
    for (int p = 0; p < w * h; ++p) {
        const int region = owner[std::size_t(p)];
        if (region < 0)
            continue;
        Ink& counts = ink[std::size_t(region)];
        const int difference = value(p) - level[std::size_t(p)];
        counts.light += difference >= inkContrast;
        counts.dark += difference <= -inkContrast;
        ++counts.pixels;
    }
    std::vector<std::uint8_t> polarity(ink.size(), MidTonePixels::byBrightness);
    bool any = false;
    for (std::size_t r = 0; r < ink.size(); ++r) {
        const Ink& counts = ink[r];
        // Text covers a minority of its background.
        const auto isInk = [&](std::int64_t one, std::int64_t other) {
            return one >= leastInkPixels && one >= inkDominance * other && 2 * one < counts.pixels;
        };
        polarity[r] = isInk(counts.light, counts.dark)  ? MidTonePixels::lightInk
                      : isInk(counts.dark, counts.light) ? MidTonePixels::darkInk
                                                         : MidTonePixels::byBrightness;
        any = any || polarity[r] != MidTonePixels::byBrightness;
    }
    if (!any)
        return {};
    MidTonePixels pixels;
    pixels.kind.resize(owner.size());
    for (std::size_t p = 0; p < owner.size(); ++p)
        pixels.kind[p] = owner[p] >= 0 ? polarity[std::size_t(owner[p])] : std::uint8_t(MidTonePixels::byBrightness);
    pixels.level = std::move(level);
    return pixels;
}

// How each pixel is turned: by the brightness around it (`background`), or where a mid-tone
// region decides, by the polarity of that region's ink.
struct Turning {
    QImage background;
    MidTonePixels midTone;

    // Whether a mid-tone region decides the pixel.
    bool forced(int x, int y) const
    {
        return !midTone.kind.empty()
               && midTone.kind[std::size_t(y) * std::size_t(background.width()) + std::size_t(x)] != MidTonePixels::byBrightness;
    }
    // Whether the pixel lies on a dark background, and that background's level.
    bool dark(int x, int y) const
    {
        const std::size_t p = std::size_t(y) * std::size_t(background.width()) + std::size_t(x);
        return midTone.kind.empty() || midTone.kind[p] == MidTonePixels::byBrightness ? background.constScanLine(y)[x] < 128
                                                                                       : midTone.kind[p] == MidTonePixels::lightInk;
    }
    int level(int x, int y) const
    {
        const std::size_t p = std::size_t(y) * std::size_t(background.width()) + std::size_t(x);
        return midTone.kind.empty() || midTone.kind[p] == MidTonePixels::byBrightness ? int(background.constScanLine(y)[x])
                                                                                       : int(midTone.level[p]);
    }
    // The pixel turned dark on white.
    uchar turned(int x, int y, int value) const
    {
        const bool onDark = dark(x, y);
        const int local = level(x, y);
        const int ink = onDark ? 255 - value : value;
        const int paper = std::max(1, onDark ? 255 - local : local);
        return uchar(std::min(255, ink * 255 / paper));
    }
};

// Dark panels are inverted, so light text on them becomes dark text on light like the rest of the
// screen, and every background is lifted to white; a single threshold then separates text from
// background everywhere, instead of splitting the panels from each other. Mid-tone regions are
// turned by the polarity of their ink and lifted from their own background. Empty when the
// pictures it needs cannot be made (no memory for them).
std::optional<Turning> turning(const QImage& grey)
{
    const int w = grey.width();
    const int h = grey.height();
    const QImage coarse = scaledGrey(grey, QSize(std::max(1, w / backgroundTile), std::max(1, h / backgroundTile)));
    if (coarse.isNull())
        return std::nullopt;
    Turning turning;
    turning.background = scaledGrey(coarse, QSize(w, h));
    if (turning.background.isNull() || turning.background.size() != grey.size())
        return std::nullopt;
    try {
        const TileGrid grid = tileGrid(grey.size(), coarse.size());
        const std::vector<MidToneTile> tiles = midToneTiles(grey, coarse, grid);
        if (!tiles.empty())
            turning.midTone = midTonePixels(grey, grid, tiles);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return turning;
}

// False when the turning cannot be found (no memory for it).
bool normalizeBackground(QImage& grey)
{
    const std::optional<Turning> how = turning(grey);
    if (!how)
        return false;
    for (int y = 0; y < grey.height(); ++y) {
        uchar* row = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            row[x] = how->turned(x, y, row[x]);
    }
    return true;
}

// Side of the squares small regions are found in: a badge or a button 22 pixels high, too tight
// for the background's tiles to lie inside it, fills most of one in every row it lies across.
constexpr int badgeTile = 12;
// What surrounds a small region, on a scale larger than a badge or a row: a dark row's white page
// edge is not a small light region.
constexpr int surroundingTile = 72;
// Fewer turned pixels than this hold no text the engine could read.
constexpr int leastBadgePixels = 200;

// Small regions the background's tiles miss (light text on a badge or a button of any colour, dark
// text on a pale pill in a dark bar), turned by their own ink and lifted from their own level, on
// white: only the pixels the normalized picture left to the brightness around them or turns the
// other way. Null when there are none; empty when there is no memory for it.
std::optional<QImage> badgePicture(const QImage& grey, const Turning& usual)
{
    const int w = grey.width();
    const int h = grey.height();
    const QImage fine = scaledGrey(grey, QSize(std::max(1, w / badgeTile), std::max(1, h / badgeTile)));
    const QImage wide = scaledGrey(grey, QSize(std::max(1, w / surroundingTile), std::max(1, h / surroundingTile)));
    if (fine.isNull() || wide.isNull())
        return std::nullopt;
    Turning small;
    small.background = usual.background;
    try {
        const QImage around = scaledGrey(wide, QSize(w, h));
        if (around.isNull() || around.size() != grey.size())
            return std::nullopt;
        const TileGrid grid = tileGrid(grey.size(), fine.size());
        const std::vector<MidToneTile> tiles = midToneTiles(grey, fine, grid, around);
        if (tiles.empty())
            return QImage();
        small.midTone = midTonePixels(grey, grid, tiles);
        if (small.midTone.kind.empty())
            return QImage();
        QImage out(grey.size(), QImage::Format_Grayscale8);
        if (out.isNull())
            return std::nullopt;
        out.fill(255);
        int turned = 0;
        for (int y = 0; y < h; ++y) {
            const uchar* in = grey.constScanLine(y);
            uchar* row = out.scanLine(y);
            const std::uint8_t* kinds = small.midTone.kind.data() + std::size_t(y) * std::size_t(w);
            for (int x = 0; x < w; ++x) {
                if (kinds[x] == MidTonePixels::byBrightness || (usual.forced(x, y) && small.dark(x, y) == usual.dark(x, y)))
                    continue;
                row[x] = small.turned(x, y, in[x]);
                ++turned;
            }
        }
        return turned >= leastBadgePixels ? out : QImage();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// A line whose top a bar (a sticky header, a title bar) covers has its cut characters touching the
// bar's edge, read with it as one shape. Where the last rows of a bar lie level across its width
// and a row of the page right under its edge, of another level, holds the ink of several
// characters, the rows from that edge down to the first row without ink are read again on a
// picture of their own: on the page's background, with room above them.
struct CutStrip {
    int top = 0;    // the first row under the bar's edge
    int bottom = 0; // one past the cut line's last row
    int left = 0;   // the bar's columns
    int right = 0;
    std::uint8_t background = 0; // the page's level under the bar
};

// The rows of a bar right above its edge, each level across the bar.
constexpr int barRows = 4;
// How far a bar's row may stray from its level; compression leaves a few levels.
constexpr int barEvenness = 24;
// Compression rings around the cut characters into the bar's last rows: a bar's row may stray
// further in stretches this wide, and in this share of its pixels at most.
constexpr int barRingingWidth = 12;
constexpr int barRingingShare = 8; // one pixel in this many
// The page under the edge differs from the bar's last row by this much at least: a bar is seen.
constexpr int barEdgeContrast = 32;
// Separate runs of ink in the row under the edge: characters cut, not a rule or a picture's edge.
constexpr int leastCutRuns = 4;
// The most strips read again in one picture.
constexpr int mostCutStrips = 6;

// The level most of `row[from, to)` lies at.
int medianLevel(const uchar* row, int from, int to)
{
    std::array<int, 256> histogram{};
    for (int x = from; x < to; ++x)
        ++histogram[row[x]];
    int level = 0;
    for (int seen = histogram[0]; 2 * seen < to - from; seen += histogram[std::size_t(++level)]) {
    }
    return level;
}

// Whether `row[from, to)` lies at one level but for a little ringing.
bool levelRow(const uchar* row, int from, int to)
{
    const int level = medianLevel(row, from, to);
    const auto off = std::count_if(row + from, row + to, [&](uchar v) { return std::abs(int(v) - level) > barEvenness; });
    return barRingingShare * off <= to - from;
}

std::vector<CutStrip> cutStrips(const QImage& grey)
{
    const int w = grey.width();
    const int h = grey.height();
    const int leastBarWidth = std::max(32, w / 5);
    // A line is no higher than this; taller ink under an edge is no line of text.
    const int highestStrip = std::max(48, w / 16);
    std::vector<CutStrip> strips;
    for (int y = barRows; y < h && int(strips.size()) < mostCutStrips; ++y) {
        const uchar* above = grey.constScanLine(y - 1);
        const uchar* row = grey.constScanLine(y);
        // The level runs of the bar's last row, each as wide as a bar, over narrow ringing.
        for (int left = 0; left < w && int(strips.size()) < mostCutStrips;) {
            const int level = above[left];
            int right = left + 1;
            int off = 0;
            for (int x = right; x < w && x - right <= barRingingWidth; ++x) {
                if (std::abs(int(above[x]) - level) <= barEvenness) {
                    off += x - right;
                    right = x + 1;
                }
            }
            const int from = left;
            left = right;
            if (right - from < leastBarWidth || barRingingShare * off > right - from)
                continue;
            const int background = medianLevel(row, from, right);
            const int barLevel = medianLevel(above, from, right);
            if (std::abs(background - barLevel) < barEdgeContrast)
                continue;
            int runs = 0;
            int inkPixels = 0;
            bool inInk = false;
            for (int x = from; x < right; ++x) {
                const bool ink = std::abs(int(row[x]) - background) >= inkContrast;
                runs += ink && !inInk;
                inkPixels += ink;
                inInk = ink;
            }
            if (runs < leastCutRuns || 2 * inkPixels >= right - from)
                continue;
            bool bar = true;
            for (int k = 2; k <= barRows && bar; ++k)
                bar = levelRow(grey.constScanLine(y - k), from, right);
            if (!bar)
                continue;
            // Down to the first row without ink; none within a line's height is no line.
            int bottom = y + 1;
            const auto inked = [&](int at) {
                const uchar* line = grey.constScanLine(at);
                return std::any_of(line + from, line + right, [&](uchar v) { return std::abs(int(v) - background) >= inkContrast; });
            };
            while (bottom < h && bottom - y <= highestStrip && inked(bottom))
                ++bottom;
            if (bottom - y > highestStrip || bottom == h)
                continue;
            strips.push_back({y, bottom, from, right, std::uint8_t(background)});
        }
    }
    return strips;
}

// The strip's rows on the page's background, with as much room above and below them as they are
// high, across the whole width so columns stay where they were.
QImage stripPicture(const QImage& grey, const CutStrip& strip)
{
    const int room = strip.bottom - strip.top;
    QImage out(grey.width(), 3 * room, QImage::Format_Grayscale8);
    if (out.isNull())
        return out;
    out.fill(strip.background);
    for (int y = strip.top; y < strip.bottom; ++y)
        std::copy(grey.constScanLine(y) + strip.left, grey.constScanLine(y) + strip.right,
                  out.scanLine(room + y - strip.top) + strip.left);
    return out;
}

// How often a capital follows a small letter in `text`: rare in words as written, frequent where
// the engine guessed at cut characters.
int capitalsInsideWords(const QString& text)
{
    int breaks = 0;
    for (qsizetype i = 1; i < text.size(); ++i)
        breaks += text[i - 1].isLower() && text[i].isUpper();
    return breaks;
}

// The box of all of a line's characters.
QRectF lineBox(const RecognizedLine& line)
{
    QRectF box;
    for (const RecognizedGlyph& glyph : line.glyphs)
        box = box.isNull() ? glyph.box : box.united(glyph.box);
    return box;
}

// Digits whose tops a bar took are read as letters ("601" as "OUL"), so no number is found in
// them. Words that could be such digits are read again allowing only the characters numbers are
// written with: a phone number's, and those that make a time, a date, an amount or a version of
// digits, so what tells those from a phone number stays.
constexpr std::string_view numberCharacters = "0123456789+-().:, ";

// Whether `text` could be digits read with their tops cut: digits, the letters cut digits are
// read as, and a number's punctuation; more than one character.
bool numberShaped(const QString& text)
{
    // As measured on 14 pixel DejaVu Sans and Liberation Sans cut by 1 to 3 pixels ("OUL", "D0/",
    // "1UUZ34561").
    static const QString cutDigits = QStringLiteral("ODUuLlIi|!SZzBGd/");
    if (text.size() < 2)
        return false;
    // A slash inside a word is a date's or a fraction's; at its end it is a cut 7.
    if (text.indexOf(QLatin1Char('/')) >= 0 && text.indexOf(QLatin1Char('/')) < text.size() - 1)
        return false;
    int digitLike = 0;
    for (const QChar c : text) {
        if (c.isDigit() || cutDigits.contains(c))
            ++digitLike;
        else if (!QStringView(u"+-()./:,").contains(c))
            return false;
    }
    return digitLike > 0;
}

// The words of `symbols`, each as [first, end).
std::vector<std::pair<std::size_t, std::size_t>> symbolWords(const std::vector<RecognizedSymbol>& symbols)
{
    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (i == 0 || symbols[i].startsWord || symbols[i].startsLine)
            words.push_back({i, i + 1});
        else
            words.back().second = i + 1;
    }
    return words;
}

QString wordText(const std::vector<RecognizedSymbol>& symbols, std::pair<std::size_t, std::size_t> word)
{
    QString text;
    for (std::size_t i = word.first; i < word.second; ++i)
        text += symbols[i].text;
    return text;
}

QRect wordBox(const std::vector<RecognizedSymbol>& symbols, std::pair<std::size_t, std::size_t> word)
{
    QRect box;
    for (std::size_t i = word.first; i < word.second; ++i)
        box |= QRect(QPoint(symbols[i].left, symbols[i].top), QPoint(symbols[i].right - 1, symbols[i].bottom - 1));
    return box;
}

// A strip needs this many characters in number-shaped words to hold a phone number's digits.
constexpr int leastNumberCharacters = 5;

// Reads the number-shaped words of `symbols`, a reading of `prepared`, again on a picture holding
// only them with only a number's characters allowed, and puts that reading in their place.
Status readNumbersAgain(ocr::RecognitionEngine& engine, const QImage& prepared, int pixelsPerInch,
                        const std::atomic<bool>* cancel, std::vector<RecognizedSymbol>& symbols)
{
    const auto words = symbolWords(symbols);
    std::vector<char> shaped(words.size(), 0);
    int characters = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const QString text = wordText(symbols, words[k]);
        shaped[k] = numberShaped(text);
        characters += shaped[k] ? int(text.size()) : 0;
    }
    if (characters < leastNumberCharacters)
        return ok();
    QImage alone(prepared.size(), QImage::Format_Grayscale8);
    if (alone.isNull())
        return Error(ErrorKind::outOfMemory, QStringLiteral("The picture could not be prepared for text recognition."));
    alone.fill(255);
    const auto padded = [&](const QRect& box) {
        const int pad = std::max(2, box.height() / 3);
        return box.adjusted(-pad, -pad, pad, pad) & prepared.rect();
    };
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (!shaped[k])
            continue;
        const QRect box = padded(wordBox(symbols, words[k]));
        for (int y = box.top(); y <= box.bottom(); ++y)
            std::copy(prepared.constScanLine(y) + box.left(), prepared.constScanLine(y) + box.right() + 1,
                      alone.scanLine(y) + box.left());
    }
    auto numbers = engine.read(alone, pixelsPerInch, cancel, numberCharacters);
    if (!numbers)
        return numbers.error();
    std::vector<char> taken(numbers->size(), 0);
    std::vector<RecognizedSymbol> out;
    out.reserve(symbols.size());
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto [first, end] = words[k];
        const std::size_t before = out.size();
        if (shaped[k]) {
            const QRect read = wordBox(symbols, words[k]);
            const QRect box = padded(read);
            for (std::size_t n = 0; n < numbers->size(); ++n) {
                const RecognizedSymbol& number = (*numbers)[n];
                if (!taken[n] && box.contains(QPoint((number.left + number.right) / 2, (number.top + number.bottom) / 2))) {
                    taken[n] = 1;
                    out.push_back(number);
                    out.back().startsWord = out.size() == before + 1;
                    out.back().startsLine = out.size() == before + 1 && symbols[first].startsLine;
                }
            }
            // Digits read as none ("0147" as "14") still stand where the word did.
            if (out.size() > before) {
                out[before].left = std::min(out[before].left, read.left());
                out.back().right = std::max(out.back().right, read.right() + 1);
            }
        }
        if (out.size() == before)
            out.insert(out.end(), symbols.begin() + std::ptrdiff_t(first), symbols.begin() + std::ptrdiff_t(end));
    }
    symbols = std::move(out);
    return ok();
}

} // namespace

struct TextRecognizer::Impl {
    TextRecognizerSettings settings;
    std::unique_ptr<ocr::RecognitionEngine> engine;
};

TextRecognizer::TextRecognizer(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
TextRecognizer::~TextRecognizer() = default;

Result<std::unique_ptr<TextRecognizer>> TextRecognizer::create(const TextRecognizerSettings& settings)
{
    if (!(settings.scale > 0) || settings.scale > 8)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The text recognition scale must lie between 0 and 8."));
    auto create = moduleFunction<ocr::CreateRecognitionEngine>(QStringLiteral("Text recognition"), ocr::kRecognitionModule,
                                                               ocr::kCreateRecognitionEngine);
    if (!create)
        return create.error();
    Result<std::unique_ptr<ocr::RecognitionEngine>> engine = Error(ErrorKind::failed, QString());
    (*create)(settings.layout, &engine);
    if (!engine)
        return engine.error();
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->engine = std::move(*engine);
    return std::unique_ptr<TextRecognizer>(new TextRecognizer(std::move(impl)));
}

const TextRecognizerSettings& TextRecognizer::settings() const
{
    return d->settings;
}

QImage TextRecognizer::preparedPicture(const QImage& picture, const TextRecognizerSettings& settings)
{
    QImage grey = toGrey(picture);
    if (grey.isNull())
        return grey;
    if (grey.constBits() == picture.constBits())
        grey.detach();
    if (grey.isNull())
        return grey;
    if (settings.normalizeBackground && !normalizeBackground(grey))
        return QImage();
    const QSize size = preparedSize(grey.size(), settings);
    if (size == grey.size())
        return grey;
    return scaledGrey(grey, size);
}

Status TextRecognizer::readCutLines(const QImage& grey, const std::atomic<bool>* cancel, std::vector<RecognizedLine>& lines)
{
    const double h = grey.height();
    for (const CutStrip& strip : cutStrips(grey)) {
        const QImage alone = stripPicture(grey, strip);
        const QImage prepared = alone.isNull() ? QImage() : preparedPicture(alone, d->settings);
        if (prepared.isNull())
            return Error(ErrorKind::outOfMemory, QStringLiteral("The picture could not be prepared for text recognition."));
        const int stripPixelsPerInch = int(std::lround(screenPixelsPerInch * prepared.width() / alone.width()));
        auto symbols = d->engine->read(prepared, stripPixelsPerInch, cancel, {});
        if (!symbols)
            return symbols.error();
        std::vector<RecognizedSymbol> numbers = *symbols;
        if (Status again = readNumbersAgain(*d->engine, prepared, stripPixelsPerInch, cancel, numbers); !again)
            return again.error();
        // Boxes back in fractions of the whole picture, cut to the strip's rows.
        const double room = strip.bottom - strip.top;
        const double high = alone.height();
        const double top = strip.top / h;
        const double bottom = strip.bottom / h;
        const auto stripLines = [&](const std::vector<RecognizedSymbol>& read) {
            std::vector<RecognizedLine> out;
            for (RecognizedLine& line : linesFromSymbols(read, prepared.size())) {
                for (RecognizedGlyph& glyph : line.glyphs) {
                    const double y0 = std::clamp((strip.top + glyph.box.top() * high - room) / h, top, bottom);
                    const double y1 = std::clamp((strip.top + glyph.box.bottom() * high - room) / h, top, bottom);
                    glyph.box = QRectF(glyph.box.left(), y0, glyph.box.width(), y1 - y0);
                }
                line.cut = true;
                if (!line.text.simplified().isEmpty())
                    out.push_back(std::move(line));
            }
            return out;
        };
        // Which reading stands is judged on the strip's own reading: the numbers read again may
        // have fewer characters, as "OUL" read again is "01".
        const std::vector<RecognizedLine> found = stripLines(*symbols);
        if (found.empty())
            continue;
        // Where the two readings of the strip's rows overlap, the one that read more characters
        // there stands: the whole picture's reads the cut characters with the bar's edge, or
        // not at all, but the strip alone may lose words the other read. Under a light bar the
        // whole picture's reading is as good, and which of two as long is right is chance: the
        // one with fewer capitals inside words ("NGUYEN.JanmhWexaMpie") stands, the strip's
        // when they have as many.
        const auto overlap = [](const RecognizedLine& a, const RecognizedLine& b) {
            const QRectF one = lineBox(a);
            const QRectF other = lineBox(b);
            return other.left() < one.right() && one.left() < other.right();
        };
        const auto inStrip = [&](const RecognizedLine& line) {
            const double middle = lineBox(line).center().y();
            return middle >= top && middle <= bottom;
        };
        std::erase_if(lines, [&](const RecognizedLine& line) {
            if (!inStrip(line))
                return false;
            std::size_t again = 0;
            int againBreaks = 0;
            for (const RecognizedLine& other : found) {
                if (overlap(line, other)) {
                    again += other.glyphs.size();
                    againBreaks += capitalsInsideWords(other.text);
                }
            }
            return again > line.glyphs.size()
                   || (again > 0 && again == line.glyphs.size() && againBreaks <= capitalsInsideWords(line.text));
        });
        for (RecognizedLine& line : lines)
            line.cut = line.cut || inStrip(line);
        for (RecognizedLine& again : stripLines(numbers)) {
            if (std::none_of(lines.begin(), lines.end(), [&](const RecognizedLine& line) { return inStrip(line) && overlap(line, again); }))
                lines.push_back(std::move(again));
        }
    }
    return ok();
}

QSize TextRecognizer::preparedSize(QSize size, const TextRecognizerSettings& settings)
{
    double scale = settings.scale;
    const double pixels = double(size.width()) * size.height() * scale * scale;
    if (pixels > maximumPreparedPixels)
        scale *= std::sqrt(maximumPreparedPixels / pixels);
    return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

Result<std::vector<RecognizedLine>> TextRecognizer::recognize(const QImage& picture, const std::atomic<bool>* cancel)
{
    // A picture that could not be made (a conversion without memory for it) is a failure, never an
    // empty reading: the frame would count as read.
    if (picture.isNull())
        return Error(ErrorKind::outOfMemory, QStringLiteral("There was not enough memory for a picture to read text in."));
    const QImage prepared = preparedPicture(picture, d->settings);
    if (prepared.isNull())
        return Error(ErrorKind::outOfMemory, QStringLiteral("The picture could not be prepared for text recognition."));

    const double scale = double(prepared.width()) / picture.width();
    const int pixelsPerInch = int(std::lround(screenPixelsPerInch * scale));
    auto symbols = d->engine->read(prepared, pixelsPerInch, cancel, {});
    if (!symbols)
        return symbols.error();
    std::vector<RecognizedLine> lines = linesFromSymbols(*symbols, prepared.size());
    const QImage grey = toGrey(picture);
    if (grey.isNull())
        return Error(ErrorKind::outOfMemory, QStringLiteral("The picture could not be prepared for text recognition."));
    if (Status cut = readCutLines(grey, cancel, lines); !cut)
        return cut.error();
    if (!d->settings.normalizeBackground)
        return lines;

    // Small regions are read on a picture of their own, which only adds lines: the first reading,
    // which moving pages are followed by, stays as it was.
    const std::optional<Turning> usual = turning(grey);
    if (!usual)
        return Error(ErrorKind::outOfMemory, QStringLiteral("The picture could not be prepared for text recognition."));
    const std::optional<QImage> found = badgePicture(grey, *usual);
    if (!found)
        return Error(ErrorKind::outOfMemory, QStringLiteral("The picture could not be prepared for text recognition."));
    if (found->isNull())
        return lines;
    QImage badges = *found;
    if (prepared.size() != badges.size())
        badges = scaledGrey(badges, prepared.size());
    if (badges.isNull())
        return Error(ErrorKind::outOfMemory, QStringLiteral("The picture could not be prepared for text recognition."));
    auto more = d->engine->read(badges, pixelsPerInch, cancel, {});
    if (!more)
        return more.error();
    // A line read there already stands; what the first reading made of a badge (often specks or
    // letters of its edge) does not keep its text out.
    const std::size_t first = lines.size();
    for (RecognizedLine& line : linesFromSymbols(*more, badges.size())) {
        const QRectF box = lineBox(line);
        const QString text = line.text.simplified();
        const bool readBefore = std::any_of(lines.begin(), lines.begin() + std::ptrdiff_t(first), [&](const RecognizedLine& other) {
            return lineBox(other).intersects(box) && other.text.contains(text);
        });
        if (!readBefore && !text.isEmpty())
            lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace kelvara
