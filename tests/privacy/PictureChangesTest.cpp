#include "privacy/PictureChanges.h"

#include "platform/media/VideoFrameReader.h"
#include "platform/system/TemporaryFolder.h"
#include "privacy/ScreenFixture.h"
#include "support/RandomSeed.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

namespace kelvara {
namespace {

// A screen of 640 x 360: a title bar, a dark sidebar on the left and a light content area, with
// lines of 13-pixel text at whole-pixel places. Content lines are hidden under the title bar and
// below the screen's edge, as a scrolled page's are.
constexpr int width = 640;
constexpr int height = 360;
constexpr int titleBar = 24;
constexpr int sidebar = 150;

struct Line {
    QString text;
    int x = 0;   // left edge; below `sidebar` the line is on the sidebar
    int top = 0; // top of the line's box
};
using Page = std::vector<Line>;

QFont screenFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    return font;
}

QRect panelOf(const Line& line)
{
    return line.x < sidebar ? QRect(0, titleBar, sidebar, height - titleBar)
                            : QRect(sidebar, titleBar, width - sidebar, height - titleBar);
}

QImage draw(const Page& page)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 246, 248));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, width, titleBar), QColor(226, 226, 230));
    painter.fillRect(QRect(0, titleBar, sidebar, height - titleBar), QColor(38, 40, 46));
    painter.setFont(screenFont());
    const QFontMetrics metrics(screenFont());
    for (const Line& line : page) {
        painter.setClipRect(panelOf(line));
        painter.setPen(line.x < sidebar ? QColor(232, 232, 236) : QColor(28, 28, 32));
        painter.drawText(QPoint(line.x, line.top + metrics.ascent()), line.text);
    }
    painter.end();
    return image.convertToFormat(QImage::Format_Grayscale8);
}

// What an engine reads in rows `band` of the page: every line with five rows or more showing
// whose visible ink has its middle in the band, boxed in fractions of the band; a line partly hidden or cut by the band's edge is read
// as a fragment, never as itself.
std::vector<RecognizedLine> read(const Page& page, RowBand band)
{
    const QFontMetrics metrics(screenFont());
    std::vector<RecognizedLine> lines;
    for (const Line& line : page) {
        const QRect ink = metrics.tightBoundingRect(line.text).translated(line.x, line.top + metrics.ascent());
        const QRect visible = ink.intersected(panelOf(line));
        // A sliver of a few rows holds nothing to read, and changes no block of the picture enough
        // to be seen.
        if (visible.height() < 5)
            continue;
        const int middle = visible.top() + visible.height() / 2;
        if (middle < band.top || middle >= band.bottom)
            continue;
        const QRect inBand = visible.intersected(QRect(0, band.top, width, band.height()));
        RecognizedLine reading;
        reading.text = inBand == ink ? line.text : QStringLiteral("fragment of ") + line.text;
        reading.glyphs.push_back({0, int(reading.text.size()),
                               QRectF(double(inBand.x()) / width, double(inBand.y() - band.top) / band.height(),
                                      double(inBand.width()) / width, double(inBand.height()) / band.height())});
        lines.push_back(reading);
    }
    return lines;
}

// The reading of `after` put together as a scan does: the reading of `before` carried over, and
// the bands read.
struct Composed {
    PictureChange change;
    std::vector<RowBand> bands;
    std::vector<RecognizedLine> lines;
};

Composed compose(const Page& before, const Page& after)
{
    Composed result;
    result.change = comparePictures(draw(before), draw(after));
    const RowBand all{0, height};
    switch (result.change.kind) {
    case PictureChange::Kind::same:
        result.lines = read(before, all);
        break;
    case PictureChange::Kind::whole:
        result.bands = {all};
        result.lines = read(after, all);
        break;
    case PictureChange::Kind::partial: {
        const auto moved = moveLines(read(before, all), result.change, QSize(width, height));
        result.bands = widenBands(moved, result.change.bands, height);
        result.lines = linesOutsideBands(moved, result.bands, height);
        for (const RowBand& band : result.bands) {
            auto lines = linesInPicture(read(after, band), band, height);
            result.lines.insert(result.lines.end(), lines.begin(), lines.end());
        }
        break;
    }
    }
    return result;
}

int rowsRead(const Composed& composed)
{
    int rows = 0;
    for (const RowBand& band : composed.bands)
        rows += band.height();
    return rows;
}

// The composed reading holds exactly the lines a reading of the whole new picture holds, at the
// same places give or take a row: blocks compare means, so a line moved by a row may pass for
// one that stayed.
void expectSameReading(std::vector<RecognizedLine> composed, std::vector<RecognizedLine> whole)
{
    const auto order = [](const RecognizedLine& a, const RecognizedLine& b) {
        return std::pair(a.glyphs.front().box.top(), a.text) < std::pair(b.glyphs.front().box.top(), b.text);
    };
    std::sort(composed.begin(), composed.end(), order);
    std::sort(whole.begin(), whole.end(), order);
    std::vector<std::string> composedTexts, wholeTexts;
    for (const auto& line : composed)
        composedTexts.push_back(line.text.toStdString());
    for (const auto& line : whole)
        wholeTexts.push_back(line.text.toStdString());
    ASSERT_EQ(composedTexts, wholeTexts);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const QRectF a = composed[i].glyphs.front().box;
        const QRectF b = whole[i].glyphs.front().box;
        EXPECT_NEAR(a.top() * height, b.top() * height, 1.001) << whole[i].text.toStdString();
        EXPECT_NEAR(a.bottom() * height, b.bottom() * height, 1.001) << whole[i].text.toStdString();
        EXPECT_NEAR(a.left() * width, b.left() * width, 1e-6) << whole[i].text.toStdString();
    }
}

const QStringList contentTexts{
    QStringLiteral("From: anna.berg@example.com"), QStringLiteral("Phone: (415) 555-0134"),
    QStringLiteral("Quarterly review notes"),      QStringLiteral("Payroll report 7"),
    QStringLiteral("Order 55501 shipped"),         QStringLiteral("Re: design feedback"),
    QStringLiteral("Meeting moved to Thursday"),   QStringLiteral("Call +1 212 555 0147"),
    QStringLiteral("Budget spreadsheet attached"), QStringLiteral("Version 3.4.2 (build 2024)"),
    QStringLiteral("Welcome to the team"),         QStringLiteral("li.wei@corp.example.net"),
};

// Content lines every 24 rows from `top`, and two sidebar lines.
Page basePage(int top = 40, int count = 12)
{
    Page page{{QStringLiteral("Inbox"), 10, 60}, {QStringLiteral("ines@example.org"), 10, 100}};
    for (int i = 0; i < count; ++i)
        page.push_back({contentTexts[i % contentTexts.size()], 170 + 8 * (i % 3), top + 24 * i});
    return page;
}

Page scrolled(Page page, int rows)
{
    for (Line& line : page)
        if (line.x >= sidebar)
            line.top += rows;
    return page;
}

TEST(PictureChanges, AChangeIsReadInTheRowsThatShowItAndTheRestIsCarriedOver)
{
    const Page base = basePage();
    Page appeared = basePage(40, 11);
    Page inPlace = base;
    inPlace[6].text = QStringLiteral("Payroll report 8");
    Page gone = base;
    gone.erase(gone.begin() + 2); // the address at the top leaves...
    gone.push_back({QStringLiteral("New: r.gupta@example.co.uk"), 200, 334}); // ...as a line appears below
    Page sidebarAndScroll = scrolled(base, -11);
    sidebarAndScroll[1].text = QStringLiteral("tom.baker@example.com");
    Page scrolledAndChanged = scrolled(base, -17);
    scrolledAndChanged[8].text = QStringLiteral("Invoice INV-2024-0042");
    Page newPage;
    for (int i = 0; i < 12; ++i)
        newPage.push_back({contentTexts[(i + 5) % contentTexts.size()], 300, 30 + 26 * i});

    struct Case {
        const char* name;
        Page before;
        Page after;
        PictureChange::Kind kind;
        int shift;       // of the scrolled area; 0 for none
        int mostRows;    // the rows read at most
    };
    const Case cases[] = {
        {"nothing changed", base, base, PictureChange::Kind::same, 0, 0},
        {"a line appears below the others", appeared, base, PictureChange::Kind::partial, 0, 60},
        {"a line's text changes in place", base, inPlace, PictureChange::Kind::partial, 0, 60},
        {"a finding leaves the top while a line appears at the bottom", base, gone, PictureChange::Kind::partial, 0,
         120},
        {"the content scrolls up; its top line slides under the title bar", base, scrolled(base, -17),
         PictureChange::Kind::partial, -17, 120},
        {"the content scrolls down", scrolled(base, -30), scrolled(base, -21), PictureChange::Kind::partial, 9, 120},
        {"the content scrolls while the sidebar changes", base, sidebarAndScroll, PictureChange::Kind::partial, -11,
         150},
        {"the content scrolls and a scrolled line changes", base, scrolledAndChanged, PictureChange::Kind::partial,
         -17, 150},
        {"a new page", base, newPage, PictureChange::Kind::whole, 0, height},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Composed composed = compose(c.before, c.after);
        EXPECT_EQ(composed.change.kind, c.kind);
        EXPECT_EQ(composed.change.shift, c.shift);
        EXPECT_EQ(composed.change.scrolled.isEmpty(), c.shift == 0);
        EXPECT_LE(rowsRead(composed), c.mostRows);
        expectSameReading(composed.lines, read(c.after, {0, height}));
    }
}

// Pages of random lines, changed at random: scrolled by up to 60 rows either way, a line added,
// removed or rewritten, the sidebar changed, or several at once. The reading put together from the
// earlier one and the bands always equals a reading of the whole new picture.
TEST(PictureChanges, ReadingsPutTogetherEqualWholeReadingsOfRandomChanges)
{
    const std::uint32_t seed = test::randomSeed(24240);
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return int(random() % std::uint32_t(n)); };
    int partial = 0;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round);
        Page before = basePage(20 + pick(40), 8 + pick(6));
        if (pick(2) == 0)
            before.erase(before.begin() + 2 + pick(int(before.size()) - 2));
        Page after = before;
        if (pick(3) != 0) {
            const int rows = (1 + pick(60)) * (pick(2) == 0 ? -1 : 1);
            after = scrolled(after, rows);
        }
        switch (pick(5)) {
        case 0:
            after.push_back({contentTexts[pick(int(contentTexts.size()))], 170 + pick(200), 40 + pick(300)});
            break;
        case 1:
            after.erase(after.begin() + 2 + pick(int(after.size()) - 2));
            break;
        case 2:
            after[std::size_t(2 + pick(int(after.size()) - 2))].text = contentTexts[pick(int(contentTexts.size()))];
            break;
        case 3:
            after[std::size_t(pick(2))].text = QStringLiteral("maria@mail.example.org");
            break;
        default:
            break;
        }
        const Composed composed = compose(before, after);
        partial += composed.change.kind == PictureChange::Kind::partial ? 1 : 0;
        expectSameReading(composed.lines, read(after, {0, height}));
        if (HasFailure())
            break;
    }
    // Most changes are read in parts: the test is not passed by reading everything whole.
    EXPECT_GT(partial, 75);
}

// A line scrolling out of the area (under a fixed header) is carried, cut to the area, while
// enough of it is left to be read.
TEST(PictureChanges, ALineLeavingTheScrolledAreaIsCutToItUntilItHasGone)
{
    RecognizedLine leaving;
    leaving.text = QStringLiteral("ab");
    leaving.glyphs.push_back({0, 1, QRectF(0.30, 50.0 / height, 0.01, 14.0 / height)});
    leaving.glyphs.push_back({1, 1, QRectF(0.31, 50.0 / height, 0.01, 10.0 / height)});
    PictureChange change;
    change.kind = PictureChange::Kind::partial;
    change.scrolled = QRect(150, 40, 400, 200); // rows 40 to 239
    struct Case {
        int shift;
        std::vector<std::pair<double, double>> rows; // top and bottom of each glyph kept
    };
    const Case cases[] = {
        {-6, {{44, 58}, {44, 54}}},  // wholly inside still: moved
        {-15, {{40, 49}, {40, 45}}}, // half out: cut to the area
        {-19, {{40, 45}}},           // too little of one is left to read
        {-23, {}},                   // of both
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shift);
        change.shift = c.shift;
        const auto moved = moveLines({leaving}, change, QSize(width, height));
        if (c.rows.empty()) {
            EXPECT_TRUE(moved.empty());
            continue;
        }
        ASSERT_EQ(moved.size(), 1u);
        ASSERT_EQ(moved[0].glyphs.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_NEAR(moved[0].glyphs[i].box.top() * height, c.rows[i].first, 1e-6);
            EXPECT_NEAR(moved[0].glyphs[i].box.bottom() * height, c.rows[i].second, 1e-6);
        }
    }
}

// Lines carried over: inside the scrolled area they move with it, or leave with it; outside it,
// or across its edge, they stay; lines in a band are dropped, a band that cuts a line grows over
// it; lines read in a band are placed in the whole picture.
TEST(PictureChanges, LinesMoveWithTheScrollAndBandsNeverCutALine)
{
    const auto line = [](const QString& text, double top, double bottom) {
        RecognizedLine result;
        result.text = text;
        result.glyphs.push_back({0, int(text.size()), QRectF(0.3, top / height, 0.2, (bottom - top) / height)});
        return result;
    };
    PictureChange change;
    change.kind = PictureChange::Kind::partial;
    change.scrolled = QRect(150, 40, 400, 200); // rows 40 to 239
    change.shift = -20;
    const std::vector<RecognizedLine> lines{
        line(QStringLiteral("inside"), 100, 114), line(QStringLiteral("leaves"), 45, 59),
        line(QStringLiteral("outside"), 280, 294), line(QStringLiteral("across the edge"), 230, 250)};
    const auto moved = moveLines(lines, change, QSize(width, height));
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[0].text, QStringLiteral("inside"));
    EXPECT_NEAR(moved[0].glyphs.front().box.top() * height, 80, 1e-9);
    EXPECT_EQ(moved[1].text, QStringLiteral("outside"));
    EXPECT_NEAR(moved[1].glyphs.front().box.top() * height, 280, 1e-9);
    EXPECT_EQ(moved[2].text, QStringLiteral("across the edge"));
    EXPECT_NEAR(moved[2].glyphs.front().box.top() * height, 230, 1e-9);

    struct Case {
        const char* name;
        std::vector<RowBand> bands;
        std::vector<RowBand> widened;
        std::vector<QString> kept;
    };
    const Case cases[] = {
        {"a band clear of the lines", {{150, 200}}, {{150, 200}},
         {QStringLiteral("inside"), QStringLiteral("outside"), QStringLiteral("across the edge")}},
        {"a band over a line", {{75, 98}}, {{75, 98}}, {QStringLiteral("outside"), QStringLiteral("across the edge")}},
        {"a box reaching two rows into a band's margin", {{92, 120}}, {{92, 120}},
         {QStringLiteral("inside"), QStringLiteral("outside"), QStringLiteral("across the edge")}},
        {"a band through a line grows over it", {{86, 120}}, {{77, 120}},
         {QStringLiteral("outside"), QStringLiteral("across the edge")}},
        {"bands through two lines grow over both", {{88, 100}, {240, 285}}, {{77, 100}, {227, 297}}, {}},
        {"bands grown into each other merge", {{86, 96}, {97, 110}}, {{77, 110}},
         {QStringLiteral("outside"), QStringLiteral("across the edge")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto widened = widenBands(moved, c.bands, height);
        EXPECT_EQ(widened, c.widened);
        std::vector<QString> kept;
        for (const auto& l : linesOutsideBands(moved, widened, height))
            kept.push_back(l.text);
        EXPECT_EQ(kept, c.kept);
    }

    // A line read in rows 100 to 159 alone, a quarter of the way down that picture and half its
    // height, lies 15 rows below the band's top and is 30 rows high.
    RecognizedLine inBand;
    inBand.text = QStringLiteral("in a band");
    inBand.glyphs.push_back({0, 9, QRectF(0.3, 0.25, 0.2, 0.5)});
    const auto placed = linesInPicture({inBand}, {100, 160}, height);
    EXPECT_NEAR(placed.front().glyphs.front().box.top() * height, 115, 1e-9);
    EXPECT_NEAR(placed.front().glyphs.front().box.height() * height, 30, 1e-9);
    EXPECT_NEAR(placed.front().glyphs.front().box.left(), 0.3, 1e-12);
}

// Scrolled lines move by the columns that scroll: specks the engine read on a fixed sidebar beside
// the area stay. A line across the edge content leaves over is leaving, and one the picture's edge
// cuts as rows come in over it is scrolled content: both move.
TEST(PictureChanges, LinesMoveByTheColumnsThatScrollAcrossTheEdgesContentCrosses)
{
    const auto glyph = [](int start, double left, double top, double bottom) {
        return RecognizedGlyph{start, 1, QRectF(left / width, top / height, 8.0 / width, (bottom - top) / height)};
    };
    PictureChange change;
    change.kind = PictureChange::Kind::partial;
    change.scrolled = QRect(150, 30, 490, 310); // rows 30 to 339; the rows below are blank
    change.shift = -4;
    // "|" on the sidebar, read into the line beside "ab" on the scrolled content.
    RecognizedLine beside;
    beside.text = QStringLiteral("| ab");
    beside.glyphs = {glyph(0, 120, 20, 60), glyph(2, 200, 40, 54), glyph(3, 210, 40, 54)};
    RecognizedLine leaving; // across the top edge, under a fixed header
    leaving.text = QStringLiteral("cd");
    leaving.glyphs = {glyph(0, 200, 24, 44), glyph(1, 210, 24, 44)};
    RecognizedLine comingIn; // across the bottom edge, near the picture's
    comingIn.text = QStringLiteral("ef");
    comingIn.glyphs = {glyph(0, 200, 335, 355), glyph(1, 210, 335, 355)};
    const auto moved = moveLines({beside, leaving, comingIn}, change, QSize(width, height));
    ASSERT_EQ(moved.size(), 3u);
    const auto top = [](const RecognizedLine& line, std::size_t i) { return line.glyphs[i].box.top() * height; };
    const auto bottom = [](const RecognizedLine& line, std::size_t i) { return line.glyphs[i].box.bottom() * height; };
    ASSERT_EQ(moved[0].glyphs.size(), 3u);
    EXPECT_NEAR(top(moved[0], 0), 20, 1e-6); // on the sidebar: where it was
    EXPECT_NEAR(top(moved[0], 1), 36, 1e-6);
    EXPECT_NEAR(bottom(moved[0], 2), 50, 1e-6);
    ASSERT_EQ(moved[1].glyphs.size(), 2u);
    EXPECT_NEAR(top(moved[1], 0), 30, 1e-6); // moved up and cut to the area
    EXPECT_NEAR(bottom(moved[1], 1), 40, 1e-6);
    ASSERT_EQ(moved[2].glyphs.size(), 2u);
    EXPECT_NEAR(top(moved[2], 0), 331, 1e-6);
    EXPECT_NEAR(bottom(moved[2], 1), 351, 1e-6);
}

// A scroll's frame stands on the reading before, moved, when what it has to read lies only at the
// scrolled area's edges and is small; rows changed elsewhere, or many of them, are read.
TEST(PictureChanges, OnlyAScrollsEdgesLeaveTheReadingBeforeStanding)
{
    struct Case {
        const char* name;
        int shift;
        std::vector<RowBand> bands;
        bool edgesOnly;
    };
    const Case cases[] = {
        {"rows come in at the bottom", -12, {{320, 360}}, true},
        {"and a line leaves at the top", -12, {{30, 50}, {320, 360}}, true},
        {"rows come in at the top", 12, {{30, 60}}, true},
        {"a change in the middle", -12, {{150, 180}, {320, 360}}, false},
        {"too many rows", -60, {{30, 100}, {290, 360}}, false},
        {"no scroll", 0, {{320, 360}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureChange change;
        change.kind = PictureChange::Kind::partial;
        change.scrolled = c.shift != 0 ? QRect(150, 30, 490, 330) : QRect();
        change.shift = c.shift;
        change.bands = c.bands;
        EXPECT_EQ(readsOnlyScrollEdges(change, height), c.edgesOnly);
    }
    PictureChange whole;
    EXPECT_FALSE(readsOnlyScrollEdges(whole, height));
}

// Pictures that cannot be compared are read whole.
TEST(PictureChanges, PicturesOfOtherSizesOrFormatsAreReadWhole)
{
    const QImage grey = draw(basePage());
    const QImage colour = grey.convertToFormat(QImage::Format_RGB32);
    const QImage smaller = grey.copy(0, 0, width, height - 8);
    for (const auto& [before, after] : {std::pair{QImage(), grey}, std::pair{colour, colour}, std::pair{grey, smaller}}) {
        EXPECT_EQ(comparePictures(before, after).kind, PictureChange::Kind::whole);
    }
}


} // namespace
} // namespace kelvara

namespace kelvara {
namespace {

// The content area's lines drawn `offset` rows down (a fraction of a row as an eased scroll
// places them) in colour, as decoded frames come; the sidebar's stay. With `period`, the content
// repeats every that many lines, as a page of copied blocks does.
QImage drawScrolled(double offset, int period = 0, bool extraLine = false)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 246, 248));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(QRect(0, 0, width, titleBar), QColor(226, 226, 230));
    painter.fillRect(QRect(0, titleBar, sidebar, height - titleBar), QColor(38, 40, 46));
    painter.setFont(screenFont());
    const QFontMetricsF metrics(screenFont());
    const QStringList texts{QStringLiteral("From: anna.schmidt@example.de"), QStringLiteral("Quarterly review notes"),
                            QStringLiteral("Phone: (415) 555-0134"), QStringLiteral("Meeting moved to Thursday"),
                            QStringLiteral("Budget spreadsheet attached"), QStringLiteral("Version 3.4.2 (build 2044)"),
                            QStringLiteral("Welcome to the team"), QStringLiteral("Draft: product launch plan")};
    painter.setPen(QColor(232, 232, 236));
    painter.drawText(QPointF(10, 60 + metrics.ascent()), QStringLiteral("Inbox"));
    painter.drawText(QPointF(10, 90 + metrics.ascent()), QStringLiteral("Archive"));
    painter.setClipRect(QRect(sidebar, titleBar, width - sidebar, height - titleBar));
    painter.setPen(QColor(28, 28, 32));
    for (int i = -20; i < 40; ++i) {
        const QString& text = texts[std::size_t(((period ? i % period : i) % texts.size() + texts.size()) % texts.size())];
        painter.drawText(QPointF(sidebar + 20 + 9 * ((i % 3 + 3) % 3), 40 + 20 * i + offset + metrics.ascent()), text);
    }
    if (extraLine)
        painter.drawText(QPointF(sidebar + 200, 200 + metrics.ascent()), QStringLiteral("A new line"));
    return image;
}

// The scroll from one frame to the next is measured over the part of the frame that moved;
// content that repeats is taken to move as it moved before, or by the least; a change that is no
// scroll, or none, gives none.
TEST(PictureChanges, TheScrollFromFrameToFrameIsMeasuredWhereThePageMoved)
{
    struct Case {
        const char* name;
        QImage before;
        QImage after;
        std::optional<double> expected; // the shift measured before
        std::optional<double> shift;
    };
    const Case cases[] = {
        {"a flick's step up", drawScrolled(0), drawScrolled(-43), std::nullopt, -43},
        {"a step down from one frame to the next", drawScrolled(-43), drawScrolled(-3), -45.0, 40},
        {"half a row", drawScrolled(0), drawScrolled(-12.5), -14.0, -12.5},
        {"a quarter of a row", drawScrolled(0), drawScrolled(3.25), std::nullopt, 3.25},
        {"repeating content, as it moved before", drawScrolled(0, 5), drawScrolled(-30, 5), -36.0, -30},
        {"repeating content, the least", drawScrolled(0, 5), drawScrolled(30, 5), std::nullopt, 30},
        {"a line appears", drawScrolled(0), drawScrolled(0, 0, true), std::nullopt, std::nullopt},
        {"nothing changes", drawScrolled(-7), drawScrolled(-7), -7.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scroll = measureScroll(rowProfile(c.before), rowProfile(c.after), c.expected);
        ASSERT_EQ(scroll.has_value(), c.shift.has_value());
        if (!scroll)
            continue;
        // Text drawn at a fraction of a row lands on a whole one.
        EXPECT_NEAR(scroll->shift, *c.shift, 0.55);
        // The sidebar stood still: the part that moved is the content's, give or take a piece of
        // the width.
        EXPECT_GE(scroll->area.left(), sidebar - width / 16);
        EXPECT_GE(scroll->area.top(), titleBar);
    }
    EXPECT_FALSE(measureScroll(rowProfile(drawScrolled(0)), rowProfile(drawScrolled(0).scaled(320, 180))));
    EXPECT_TRUE(rowProfile(drawScrolled(0).convertToFormat(QImage::Format_Grayscale8)).sums.empty());
}

// A page of blocks with soft edges (pictures, buttons, rules) drawn at a fraction of a row, as an
// eased scroll places them: the rows either side share each edge by that fraction.
QImage drawSoftPage(double offset)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 246, 248));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRect(0, 0, width, titleBar), QColor(226, 226, 230));
    painter.setClipRect(QRect(sidebar, titleBar, width - sidebar, height - titleBar));
    for (int i = -20; i < 40; ++i) {
        const double top = 40 + 20 * i + offset;
        for (int k = 0; k < 5; ++k) {
            const int shade = 40 + ((i * 7 + k * 13) % 9) * 20;
            painter.setBrush(QColor(shade, shade, shade));
            const double heightOfBlock = 3 + ((i + k) % 4) * 2.5;
            painter.drawRect(QRectF(sidebar + 20 + 90 * k, top + ((i * 3 + k) % 5), 40 + ((i + 2 * k) % 5) * 8, heightOfBlock));
        }
    }
    return image;
}

// An eased scroll places the page between rows: the shift is measured to a fraction of a row,
// also where the page moved by a whole number of rows.
// A frame's row profile sums the green level of every other pixel from the row's start in each of
// 16 pieces, piece k beginning at pixel k * width / 16, also where the pieces do not divide the
// width evenly or begin on an odd pixel.
TEST(PictureChanges, ARowProfileSumsEveryOtherPixelOfEachPiece)
{
    const std::uint32_t seed = test::randomSeed(20261218);
    std::mt19937 random(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    for (const int w : {640, 1283, 50, 33}) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        QImage frame(w, 17, QImage::Format_RGB32);
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < w; ++x)
                frame.setPixel(x, y, qRgb(int(random() % 256), int(random() % 256), int(random() % 256)));
        const RowProfile profile = rowProfile(frame);
        ASSERT_EQ(profile.pieces, 16);
        std::vector<int> expected(std::size_t(frame.height()) * 16, 0);
        for (int y = 0; y < frame.height(); ++y)
            for (int k = 0; k < 16; ++k)
                for (int x = k * w / 16; x < (k + 1) * w / 16; ++x)
                    if (x % 2 == 0)
                        expected[std::size_t(y) * 16 + std::size_t(k)] += qGreen(frame.pixel(x, y));
        EXPECT_EQ(profile.sums, expected);
    }
}

TEST(PictureChanges, AScrollBetweenRowsIsMeasuredToAFractionOfARow)
{
    for (const double from : {0.0, 0.4}) {
        for (const double by : {-12.5, -12.25, -7.0, 3.75, 6.5, 21.3}) {
            SCOPED_TRACE(testing::Message() << "from " << from << " by " << by);
            const auto scroll = measureScroll(rowProfile(drawSoftPage(from)), rowProfile(drawSoftPage(from + by)));
            ASSERT_TRUE(scroll);
            EXPECT_NEAR(scroll->shift, by, 0.2);
        }
    }
}

// Measures the scroll from each decoded frame of `movie` to the one before, frame after frame as
// the scan does (each step the expected one of the next), and hands `check` each frame's step, 0
// where none was measured.
void measureEachFrame(const QString& movie, const std::function<void(int frame, double shift)>& check)
{
    auto reader = VideoFrameReader::open(movie);
    ASSERT_TRUE(reader) << reader.error().message.toStdString();
    std::optional<RowProfile> before;
    std::optional<double> expected;
    for (int frame = 0;; ++frame) {
        const auto decoded = (*reader)->nextFrame();
        if (!decoded)
            break;
        RowProfile profile = rowProfile(decoded->image);
        if (before) {
            const auto scroll = measureScroll(*before, profile, expected);
            check(frame, scroll ? scroll->shift : 0.0);
            expected = scroll ? std::optional<double>(scroll->shift) : std::nullopt;
        }
        before = std::move(profile);
    }
}

// A list whose rows look alike scrolled steadily, at 30 and at 60 frames a second: each frame's
// step is measured where the page went, frame after frame as the scan measures them, also the
// first of the scroll and where the page moves between rows, never at rows alike a page away.
TEST(PictureChanges, AListsSteadyScrollIsMeasuredFrameByFrame)
{
    for (const int fps : {30, 60}) {
        SCOPED_TRACE(testing::Message() << fps << " frames a second");
        const test::ScreenScript script = test::steadyListScript(fps);
        const QString movie = *privateTemporaryDirectory() + QStringLiteral("/steady-list-%1.mp4").arg(fps);
        ASSERT_TRUE(test::writeScreenMovie(script, movie));
        int measured = 0;
        measureEachFrame(movie, [&](int frame, double shift) {
            // The rows the page moved up since the frame before, while it moved all along.
            const double from = double(frame - 1) / fps;
            const double to = double(frame) / fps;
            if (from >= 0.4 && to <= 3.6) {
                EXPECT_NEAR(shift, -90.0 / fps, 1) << "frame " << frame;
                ++measured;
            }
        });
        EXPECT_GT(measured, 3 * fps);
        QFile::remove(movie);
    }
}

// A table whose rows look alike (a name, an address on a coloured badge, a number, a "Call"
// button), repainted as a browser repaints flicks: jumps of up to 450 of its 720 rows from one
// frame to the next, down and back up. Each jump is measured in the decoded frames where the
// page went, frame after frame as the scan measures them: neither a row's layout matched a few
// rows off nor the page's content matched at another jump.
TEST(PictureChanges, ATablesJumpsOfMostOfThePageAreMeasuredWhereThePageWent)
{
    test::ScreenScript script;
    script.width = 1280;
    script.height = 720;
    script.fps = 30;
    script.duration = 1.2;
    script.textPixelSize = 14;
    script.look = test::ScreenLook::lightTerminal;
    const std::map<int, double> jumps{{4, -450}, {5, -450}, {6, -300}, {7, -100}, {14, 450}, {15, 450}, {16, 300}, {17, 100},
                                      {22, -200}, {23, -160}, {24, -80},  {25, -40}, {30, 438}, {31, 200}, {32, 102}};
    const QStringList names{QStringLiteral("Anna Schmidt"), QStringLiteral("Li Wei"),      QStringLiteral("Jan Kowalski"),
                            QStringLiteral("Maria Ruiz"),   QStringLiteral("Sato Nakamura"), QStringLiteral("Tom Baker"),
                            QStringLiteral("Ines Costa"),   QStringLiteral("Rahul Gupta"),  QStringLiteral("Ewa Mazur")};
    for (int i = 0; i < 60; ++i) {
        const double top = test::titleBarHeight + 0.03 + 38.0 / script.height * i;
        std::vector<test::PlantedText> cells(5);
        const QString& name = names[i % names.size()];
        cells[0].text = name;
        cells[0].origin = {0.02, top};
        cells[1].text = name.section(QLatin1Char(' '), 0, 0).toLower() + QStringLiteral("%1@example.com").arg(i);
        cells[1].origin = {0.17, top};
        cells[1].bubble = i % 2 ? QColor(0, 122, 255) : QColor(88, 86, 214);
        cells[1].ink = QColor(255, 255, 255);
        cells[2].text = QStringLiteral("(%1) 555-01%2").arg(212 + 101 * (i % 5)).arg(10 + i);
        cells[2].origin = {0.42, top};
        cells[3].text = QStringLiteral("Call");
        cells[3].origin = {0.555, top};
        cells[3].bubble = QColor(52, 199, 89);
        cells[3].ink = QColor(255, 255, 255);
        cells[4].text = i % 3 == 1 ? QStringLiteral("Escalate to billing%1@example.net").arg(i)
                                   : QStringLiteral("Order #%1 paid $%2.50").arg(48213 + 7 * i).arg(120 + 13 * i);
        cells[4].origin = {0.63, top};
        cells[4].cellWidth = 0.14;
        for (test::PlantedText& cell : cells) {
            cell.disappear = script.duration;
            for (const auto& [frame, rows] : jumps) {
                const double at = (frame - 0.5) / script.fps;
                cell.glides.push_back({at, at, QPointF(0, rows / script.height)});
            }
            script.texts.push_back(cell);
        }
    }
    const QString movie = *privateTemporaryDirectory() + QStringLiteral("/jumping-table.mp4");
    ASSERT_TRUE(test::writeScreenMovie(script, movie));
    measureEachFrame(movie, [&](int frame, double shift) {
        if (const auto jump = jumps.find(frame); jump != jumps.end()) {
            EXPECT_NEAR(shift, jump->second, 1) << "frame " << frame;
        }
    });
    QFile::remove(movie);
}

// A dark editor showing the same five lines over and over, flicked up by 45 % of the window with
// a touchpad's easing and back down: each frame's step is measured where the lines went, not half
// the lines' period the other way, which matches as well.
TEST(PictureChanges, AFlickOfRepeatedLinesIsMeasuredTheWayTheLinesWent)
{
    test::ScreenScript script;
    script.width = 1280;
    script.height = 720;
    script.fps = 30;
    script.duration = 2.6;
    script.fontFamily = QStringLiteral("DejaVu Sans Mono");
    script.look = test::ScreenLook::darkTerminal;
    const QString code[] = {QStringLiteral("static const char *support = \"+1 (303) 555-0147\";"), QStringLiteral("int main(void)"),
                            QStringLiteral("    /* owner: dev.lead@example.org */"), QStringLiteral("    puts(support);"), QStringLiteral("    return 0;")};
    const double row = 1.6 * 15 / script.height;
    double top = test::titleBarHeight + 0.04;
    for (int copy = 0; copy < 6; ++copy) {
        for (const auto& text : code) {
            test::PlantedText line;
            line.text = text;
            line.disappear = script.duration;
            line.origin = {0.02, top};
            line.pixelSize = 15;
            line.glides = {{0.4, 0.9, QPointF(0, -0.45)}, {1.4, 1.9, QPointF(0, 0.30)}};
            script.texts.push_back(line);
            top += row;
        }
    }
    const QString movie = *privateTemporaryDirectory() + QStringLiteral("/flicked-code.mp4");
    ASSERT_TRUE(test::writeScreenMovie(script, movie));
    measureEachFrame(movie, [&](int frame, double shift) {
        // Where the script moved the lines since the frame before.
        const double moved = (test::textOrigin(script.texts[0], frame / 30.0).y()
                              - test::textOrigin(script.texts[0], (frame - 1) / 30.0).y())
                             * script.height;
        if (std::abs(moved) >= 1) {
            EXPECT_NEAR(shift, moved, 1) << "frame " << frame;
        }
    });
    QFile::remove(movie);
}

} // namespace
} // namespace kelvara
