#include "platform/ocr/RecognitionPool.h"
#include "platform/ocr/TextRecognizer.h"
#include "platform/system/Modules.h"
#include "support/ChildProcess.h"
#include "support/RandomSeed.h"
#include "support/RecognitionWorkers.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <limits>
#include <random>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kelvara {
namespace {

struct DrawnWord {
    QString text;
    QRectF ink; // fractions of the picture
};

// A screen-sized strip with words drawn at `pixelSize`, dark on light or light on dark.
QImage drawWords(const QStringList& words, bool darkBackground, int pixelSize, std::vector<DrawnWord>* drawn)
{
    QImage image(480, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(darkBackground ? QColor(36, 38, 44) : QColor(246, 246, 248));
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(darkBackground ? QColor(230, 230, 235) : QColor(30, 30, 34));
    const QFontMetricsF metrics(font);
    double x = 20;
    for (const QString& word : words) {
        const QPointF baseline(x, 60);
        painter.drawText(baseline, word);
        const QRectF ink = metrics.tightBoundingRect(word).translated(baseline);
        if (drawn)
            drawn->push_back({word, QRectF(ink.x() / image.width(), ink.y() / image.height(), ink.width() / image.width(),
                                           ink.height() / image.height())});
        x += metrics.horizontalAdvance(word) + metrics.horizontalAdvance(QStringLiteral("   "));
    }
    return image;
}

TEST(RecognizedLine, BoxForRangeUnitesTheCharactersTheRangeTouches)
{
    RecognizedLine line;
    line.text = QStringLiteral("ab cd");
    line.glyphs = {{0, 1, QRectF(0.10, 0.5, 0.01, 0.02)}, {1, 1, QRectF(0.11, 0.5, 0.01, 0.03)},
                   {3, 1, QRectF(0.14, 0.5, 0.01, 0.02)}, {4, 1, QRectF(0.15, 0.5, 0.01, 0.02)}};
    struct Case {
        int start, end;
        std::optional<QRectF> box;
    };
    const Case cases[] = {
        {0, 2, QRectF(0.10, 0.5, 0.02, 0.03)},
        {1, 4, QRectF(0.11, 0.5, 0.04, 0.03)},
        {2, 3, std::nullopt}, // only the space
        {0, 5, QRectF(0.10, 0.5, 0.06, 0.03)},
        {5, 9, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        const auto box = line.boxForRange(c.start, c.end);
        ASSERT_EQ(box.has_value(), c.box.has_value());
        if (box) {
            EXPECT_NEAR(box->x(), c.box->x(), 1e-9);
            EXPECT_NEAR(box->width(), c.box->width(), 1e-9);
            EXPECT_NEAR(box->height(), c.box->height(), 1e-9);
        }
    }
}

// Offsets and pixels at the ends of int: the sums and differences are made in a wider type, so a
// glyph ending past the largest offset still counts and no box wraps round.
TEST(RecognizedLine, OffsetsAndPixelsAtTheEndsOfIntNeitherWrapNorLoseAGlyph)
{
    constexpr int most = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    RecognizedLine line;
    line.glyphs = {{least, 1, QRectF(0.0, 0.5, 0.01, 0.02)}, {most - 2, 5, QRectF(0.9, 0.5, 0.01, 0.02)}};
    struct Case {
        int start, end;
        std::optional<double> x;
    };
    const Case cases[] = {
        {most - 1, most, 0.9},
        {0, most, 0.9},
        {least, least + 1, 0.0},
        {least, most, 0.0},
        {least + 1, most - 2, std::nullopt},
        {most - 3, most - 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        const auto box = line.boxForRange(c.start, c.end);
        ASSERT_EQ(box.has_value(), c.x.has_value());
        if (box) {
            EXPECT_NEAR(box->x(), *c.x, 1e-9);
        }
    }

    std::vector<RecognizedSymbol> symbols{{QStringLiteral("a"), least, least, most, most, true, true},
                                          {QStringLiteral("b"), least, 0, most, 1, false, true}};
    const auto lines = linesFromSymbols(symbols, QSize(100, 100));
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].glyphs.size(), 2u);
    EXPECT_EQ(lines[0].text, QStringLiteral("ab"));  // a gap reaching back past the line is no space
    for (const auto& glyph : lines[0].glyphs) {
        EXPECT_NEAR(glyph.box.left(), double(least) / 100, 1);
        EXPECT_NEAR(glyph.box.right(), double(most) / 100, 1);
    }
    EXPECT_NEAR(lines[0].glyphs[0].box.bottom(), double(most) / 100, 1);
}

// Small text, dark on light and light on dark: every word is read and its characters' boxes cover
// the ink that was drawn, give or take a pixel or two.
TEST(TextRecognizer, ReadsSmallScreenTextOnLightAndDarkBackgroundsWithBoxesOnTheInk)
{
    auto recognizer = TextRecognizer::create();
    ASSERT_TRUE(recognizer) << recognizer.error().message.toStdString();
    const QStringList words{QStringLiteral("Invoice"), QStringLiteral("ada@example.com"), QStringLiteral("4711")};
    for (const bool dark : {false, true}) {
        for (const int size : {11, 14}) {
            SCOPED_TRACE(testing::Message() << (dark ? "dark" : "light") << " background, " << size << " px");
            std::vector<DrawnWord> drawn;
            const QImage picture = drawWords(words, dark, size, &drawn);
            auto lines = (*recognizer)->recognize(picture);
            ASSERT_TRUE(lines) << lines.error().message.toStdString();
            for (const auto& word : drawn) {
                bool found = false;
                for (const auto& line : *lines) {
                    const auto at = line.text.indexOf(word.text);
                    if (at < 0)
                        continue;
                    found = true;
                    const auto box = line.boxForRange(int(at), int(at + word.text.size()));
                    ASSERT_TRUE(box);
                    const double slackX = 3.0 / picture.width();
                    const double slackY = 3.0 / picture.height();
                    EXPECT_TRUE(box->adjusted(-slackX, -slackY, slackX, slackY).contains(word.ink))
                        << word.text.toStdString() << " box " << box->x() << "," << box->y() << " " << box->width()
                        << "x" << box->height() << " ink " << word.ink.x() << "," << word.ink.y() << " "
                        << word.ink.width() << "x" << word.ink.height();
                    EXPECT_TRUE(word.ink.adjusted(-slackX, -slackY, slackX, slackY).contains(*box));
                }
                EXPECT_TRUE(found) << "not read: " << word.text.toStdString();
            }
        }
    }
}

// Text on mid-tone colours, as chat bubbles, buttons and badges set it: white on saturated colours
// and on grey, dark on yellow, on a pale colour and on darker colours. Each is read, whether the
// colour fills the picture or is a bubble on a light page, whose white around it is no text.
TEST(TextRecognizer, ReadsLightAndDarkTextOnColouredBackgrounds)
{
    auto recognizer = TextRecognizer::create();
    ASSERT_TRUE(recognizer) << recognizer.error().message.toStdString();
    const QColor white(255, 255, 255);
    const QColor dark(28, 28, 32);
    struct Case {
        const char* name;
        QColor background;
        QColor ink;
    };
    const Case cases[] = {
        {"white on blue", QColor(0, 122, 255), white},      {"white on green", QColor(52, 199, 89), white},
        {"white on red", QColor(255, 59, 48), white},       {"white on purple", QColor(175, 82, 222), white},
        {"white on orange", QColor(255, 149, 0), white},    {"white on grey", QColor(142, 142, 147), white},
        {"dark on yellow", QColor(255, 204, 0), dark},      {"dark on pale blue", QColor(210, 230, 255), dark},
        {"dark on red", QColor(255, 59, 48), dark},         {"dark on teal", QColor(48, 176, 199), dark},
    };
    const QStringList words{QStringLiteral("Invoice"), QStringLiteral("ada@example.com"), QStringLiteral("4711")};
    for (const Case& c : cases) {
        for (const bool bubble : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (bubble ? " bubble" : " page"));
            QImage picture(480, 120, QImage::Format_ARGB32_Premultiplied);
            picture.fill(bubble ? QColor(246, 246, 248) : c.background);
            QPainter painter(&picture);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(13);
            painter.setFont(font);
            const QFontMetricsF metrics(font);
            const QString line = words.join(QStringLiteral("   "));
            const QPointF baseline(24, 60);
            if (bubble) {
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(c.background);
                const QRectF box(baseline.x(), baseline.y() - metrics.ascent(), metrics.horizontalAdvance(line), metrics.height());
                painter.drawRoundedRect(box.adjusted(-12, -8, 12, 8), 8, 8);
            }
            painter.setPen(c.ink);
            painter.drawText(baseline, line);
            painter.end();
            auto lines = (*recognizer)->recognize(picture);
            ASSERT_TRUE(lines) << lines.error().message.toStdString();
            QString read;
            for (const auto& recognized : *lines)
                read += recognized.text + QLatin1Char('\n');
            for (const QString& word : words) {
                EXPECT_TRUE(read.contains(word)) << "not read: " << word.toStdString() << " in: " << read.toStdString();
            }
        }
    }
}

// Pictures of any size, down to a pixel, with panels, bubbles and specks of random levels: each is
// prepared at its size, and one of a single level becomes white paper whatever the level.
TEST(TextRecognizer, PreparesPicturesOfAnySizeAndContent)
{
    const std::uint32_t seed = test::randomSeed(6911);
    std::mt19937 random(seed);
    const auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    TextRecognizerSettings settings;
    settings.scale = 1;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", round " << round);
        QImage picture(pick(1, 240), pick(1, 160), QImage::Format_Grayscale8);
        const int paper = pick(0, 255);
        picture.fill(paper);
        const bool plain = round % 4 == 0;
        if (!plain) {
            for (int box = pick(0, 6); box > 0; --box) {
                const int x = pick(0, picture.width() - 1);
                const int y = pick(0, picture.height() - 1);
                const int level = pick(40, 220);
                for (int by = y; by < std::min(picture.height(), y + pick(1, 80)); ++by)
                    std::fill_n(picture.scanLine(by) + x, std::min(picture.width() - x, pick(1, 120)), uchar(level));
            }
            for (int speck = pick(0, 400); speck > 0; --speck)
                picture.scanLine(pick(0, picture.height() - 1))[pick(0, picture.width() - 1)] = uchar(pick(0, 255));
        }
        const QImage prepared = TextRecognizer::preparedPicture(picture, settings);
        ASSERT_FALSE(prepared.isNull());
        ASSERT_EQ(prepared.size(), picture.size());
        if (plain) {
            for (int y = 0; y < prepared.height(); ++y) {
                const uchar* row = prepared.constScanLine(y);
                ASSERT_TRUE(std::all_of(row, row + prepared.width(), [](uchar v) { return v == 255; })) << "level " << paper;
            }
        }
    }
}

// A white panel framed by a thin mid-tone border (a coloured outline around a card, a focused
// field) is enclosed by the border's region, and its white outweighs the border: it is no light
// ink of that region but the panel's paper, so its dark text stays dark on light (and white text
// on the border stays readable as before). Turning the region by the panel would invert the card.
TEST(TextRecognizer, APanelFramedByAThinMidToneBorderKeepsItsDarkTextOnLight)
{
    // Tiles are 24 pixels; the border is 16 wide, so the tiles it crosses are mostly border.
    QImage picture(384, 144, QImage::Format_Grayscale8);
    picture.fill(255);
    QPainter painter(&picture);
    painter.fillRect(QRect(28, 28, 328, 84), QColor(140, 140, 140));
    const QRect panel(44, 44, 296, 52);
    painter.fillRect(panel, Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    painter.drawText(QPointF(60, 76), QStringLiteral("Alpha 42"));
    painter.end();

    TextRecognizerSettings settings;
    settings.scale = 1;
    const QImage prepared = TextRecognizer::preparedPicture(picture, settings);
    ASSERT_EQ(prepared.size(), picture.size());
    // The panel's paper away from the text, and the text's darkest ink.
    int paper = 0;
    int papers = 0;
    int ink = 255;
    for (int y = panel.top() + 4; y <= panel.bottom() - 4; ++y) {
        for (int x = panel.left() + 4; x <= panel.right() - 4; ++x) {
            const int value = prepared.constScanLine(y)[x];
            if (x > 180) {
                paper += value;
                ++papers;
            } else {
                ink = std::min(ink, value);
            }
        }
    }
    EXPECT_GT(paper / papers, 200) << "the panel was turned dark";
    EXPECT_LT(ink, 100) << "the text was turned light";
}

TEST(TextRecognizer, ABlankPictureHoldsNoLines)
{
    auto recognizer = TextRecognizer::create();
    ASSERT_TRUE(recognizer);
    QImage blank(320, 200, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::white);
    auto lines = (*recognizer)->recognize(blank);
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->empty());
}

// A picture that could not be made, or whose preparation cannot get memory, fails as out of memory:
// it is never taken for a picture without text. A grey picture over 67 million pixels wide exists,
// but no 32-bit copy of it can, which the smooth scaling of the preparation needs.
TEST(TextRecognizer, APictureThatCannotBeMadeOrPreparedFailsAsOutOfMemory)
{
    auto recognizer = TextRecognizer::create();
    ASSERT_TRUE(recognizer);
    QImage tooWide(70'000'000, 1, QImage::Format_Grayscale8);
    ASSERT_FALSE(tooWide.isNull());
    tooWide.fill(200);
    for (const QImage& picture : {QImage(), tooWide}) {
        SCOPED_TRACE(picture.width());
        auto lines = (*recognizer)->recognize(picture);
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.error().kind, ErrorKind::outOfMemory);
    }
}

// A grey picture of screen text over a soft gradient, `size` large.
QImage screenLikeGrey(QSize size)
{
    QImage picture(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = picture.scanLine(y);
        for (int x = 0; x < size.width(); ++x)
            row[x] = uchar(60 + (150 * x) / std::max(1, size.width() - 1) + (40 * y) / std::max(1, size.height() - 1));
    }
    QPainter painter(&picture);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(std::max(6, size.height() / 8));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, QStringLiteral("Key 4096 ab@c.de"));
    return picture;
}

// The picture handed to the engine is enlarged as the library's own smooth scaling would, and
// shrunk by averaging what each pixel covers.
TEST(TextRecognizer, ThePreparedPictureIsScaledSmoothly)
{
    const QImage source = screenLikeGrey(QSize(331, 97));
    {
        TextRecognizerSettings halving;
        halving.scale = 0.5;
        halving.normalizeBackground = false;
        const QImage even = source.copy(0, 0, 330, 96);
        const QImage half = TextRecognizer::preparedPicture(even, halving);
        ASSERT_EQ(half.size(), QSize(165, 48));
        int largest = 0;
        for (int y = 0; y < half.height(); ++y)
            for (int x = 0; x < half.width(); ++x) {
                const int sum = even.constScanLine(2 * y)[2 * x] + even.constScanLine(2 * y)[2 * x + 1]
                                + even.constScanLine(2 * y + 1)[2 * x] + even.constScanLine(2 * y + 1)[2 * x + 1];
                largest = std::max(largest, std::abs(int(half.constScanLine(y)[x]) * 4 - sum));
            }
        EXPECT_LE(largest, 4) << "each pixel is the mean of the four it covers";
    }
    for (const double scale : {0.37, 1.5, 3.0}) {
        SCOPED_TRACE(scale);
        TextRecognizerSettings settings;
        settings.scale = scale;
        settings.normalizeBackground = false;
        const QImage prepared = TextRecognizer::preparedPicture(source, settings);
        const QSize size = TextRecognizer::preparedSize(source.size(), settings);
        ASSERT_EQ(prepared.size(), size);
        ASSERT_EQ(prepared.format(), QImage::Format_Grayscale8);
        const QImage library =
            source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_Grayscale8);
        int largest = 0;
        double total = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const int difference = std::abs(int(prepared.constScanLine(y)[x]) - int(library.constScanLine(y)[x]));
                largest = std::max(largest, difference);
                total += difference;
            }
        EXPECT_LE(total / (size.width() * size.height()), 1.0);
        EXPECT_LE(largest, 4);
    }
}

// With no thread to be had (as when the memory a thread needs is gone), preparing a frame-sized
// picture still ends: the library's own scaling would wait forever for threads of its own.
TEST(TextRecognizer, PreparingAPictureEndsWhenNoThreadCanBeStarted)
{
    const QImage frame = screenLikeGrey(QSize(1920, 1080));
    test::runAsUnprivilegedUser([&] {
        // Ends the child, and so fails the test, rather than leave it waiting.
        alarm(60);
        const rlimit none{0, 0};
        ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0);
        const TextRecognizerSettings settings;
        const QImage prepared = TextRecognizer::preparedPicture(frame, settings);
        EXPECT_EQ(prepared.size(), TextRecognizer::preparedSize(frame.size(), settings));
    });
}

// The engine splits words where a narrow character leaves a gap, most often at "." or "@" inside an
// address; such a gap is no word space. Gaps are in pixels, for lines 12 pixels high.
TEST(RecognizedLine, WordsSplitAtANarrowGapAreJoined)
{
    struct Word {
        QString text;
        int gapBefore; // pixels from the previous word's last character
        bool newLine = false;
    };
    struct Case {
        const char* name;
        std::vector<Word> words;
        QStringList lines;
    };
    const Case cases[] = {
        {"split after a dot", {{QStringLiteral("lucas."), 0}, {QStringLiteral("meyer@example.ch"), 3}},
         {QStringLiteral("lucas.meyer@example.ch")}},
        {"split at the at sign", {{QStringLiteral("anna"), 0}, {QStringLiteral("@firma.de"), 4}},
         {QStringLiteral("anna@firma.de")}},
        {"split at a narrow gap between letters", {{QStringLiteral("Pay"), 0}, {QStringLiteral("roll"), 1}},
         {QStringLiteral("Payroll")}},
        {"a word space stays", {{QStringLiteral("Mail"), 0}, {QStringLiteral("anna@firma.de"), 6}},
         {QStringLiteral("Mail anna@firma.de")}},
        {"a narrow word space stays", {{QStringLiteral("at"), 0}, {QStringLiteral("noon"), 2}},
         {QStringLiteral("at noon")}},
        {"a sentence's end stays apart", {{QStringLiteral("Done."), 0}, {QStringLiteral("Next"), 6}},
         {QStringLiteral("Done. Next")}},
        {"lines stay apart", {{QStringLiteral("lucas."), 0}, {QStringLiteral("meyer"), 1, true}},
         {QStringLiteral("lucas."), QStringLiteral("meyer")}},
    };
    constexpr int advance = 7;
    constexpr int lineHeight = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RecognizedSymbol> symbols;
        int x = 10;
        int top = 20;
        for (std::size_t w = 0; w < c.words.size(); ++w) {
            const Word& word = c.words[w];
            if (word.newLine) {
                x = 10;
                top += 2 * lineHeight;
            } else {
                x += word.gapBefore;
            }
            for (int i = 0; i < word.text.size(); ++i) {
                RecognizedSymbol symbol;
                symbol.text = word.text.mid(i, 1);
                symbol.left = x;
                symbol.right = x + advance - 1; // one pixel between letters
                symbol.top = top;
                symbol.bottom = top + lineHeight;
                symbol.startsLine = i == 0 && (w == 0 || word.newLine);
                symbol.startsWord = i == 0;
                symbols.push_back(symbol);
                x += advance;
            }
            x -= 1; // the gap is counted from the last character's right edge
        }
        const auto lines = linesFromSymbols(symbols, QSize(640, 120));
        QStringList texts;
        for (const auto& line : lines)
            texts << line.text;
        EXPECT_EQ(texts, c.lines);
        // Every character keeps its own box, whatever the spaces.
        std::size_t glyphs = 0;
        for (const auto& line : lines)
            glyphs += line.glyphs.size();
        EXPECT_EQ(glyphs, symbols.size());
    }
}

// Monospaced text keeps one pitch between the centres of its characters, whatever their ink: the
// engine's word breaks inside a run of cells are no spaces, a whole empty cell is one. Also when
// the engine began a new line in the middle of the row.
TEST(RecognizedLine, MonospacedWordsAreJoinedOnTheLinesOwnPitch)
{
    constexpr int pitch = 9;
    constexpr int top = 30;
    constexpr int lineHeight = 14;
    // Ink as wide as the character needs, centred in its cell.
    const auto inkWidth = [](QChar c) {
        if (c == QLatin1Char('.') || c == QLatin1Char('i') || c == QLatin1Char('l') || c == QLatin1Char('-'))
            return 3;
        if (c == QLatin1Char('m') || c == QLatin1Char('@'))
            return 8;
        return 6;
    };
    struct Case {
        const char* name;
        QString row;           // one character per cell; spaces are empty cells
        std::vector<int> words; // cells where the engine begins a word
        std::vector<int> lines; // cells where it begins a line
        QStringList texts;
        std::vector<int> twice; // cells the engine reads as two characters: a narrow "1", then the real one
    };
    const Case cases[] = {
        {"a dot in the name", QStringLiteral("author anna.schmidt@example.de"), {0, 7, 12}, {0},
         {QStringLiteral("author anna.schmidt@example.de")}, {}},
        {"a hyphen in the name", QStringLiteral("To: ops-team@example.net"), {0, 4, 7}, {0},
         {QStringLiteral("To: ops-team@example.net")}, {}},
        {"a new line begun in the row", QStringLiteral("mail anna.schmidt@example.de"), {0, 5, 10}, {0, 10},
         {QStringLiteral("mail anna.schmidt@example.de")}, {}},
        {"two spaces stay one", QStringLiteral("ls  -l"), {0, 4}, {0}, {QStringLiteral("ls -l")}, {}},
        {"a cell read twice", QStringLiteral("To: piotr.lis@firma.com.pl"), {0, 4}, {0},
         {QStringLiteral("To: piotr.lis@firma.com.pl")}, {11, 25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RecognizedSymbol> symbols;
        for (int cell = 0; cell < c.row.size(); ++cell) {
            const QChar ch = c.row[cell];
            if (ch == QLatin1Char(' '))
                continue;
            RecognizedSymbol symbol;
            symbol.text = QString(ch);
            const int centre = 10 + cell * pitch + pitch / 2;
            symbol.left = centre - inkWidth(ch) / 2;
            symbol.right = symbol.left + inkWidth(ch);
            symbol.top = ch == QLatin1Char('.') ? top + 10 : top;
            symbol.bottom = top + lineHeight;
            symbol.startsWord = std::find(c.words.begin(), c.words.end(), cell) != c.words.end();
            symbol.startsLine = std::find(c.lines.begin(), c.lines.end(), cell) != c.lines.end();
            if (std::find(c.twice.begin(), c.twice.end(), cell) != c.twice.end()) {
                RecognizedSymbol misread = symbol;
                misread.text = QStringLiteral("1");
                misread.right = misread.left + 2;
                symbol.startsWord = symbol.startsLine = false;
                symbols.push_back(misread);
            }
            symbols.push_back(symbol);
        }
        QStringList texts;
        for (const auto& line : linesFromSymbols(symbols, QSize(640, 120)))
            texts << line.text;
        EXPECT_EQ(texts, c.texts);
    }
}

// A list of addresses with dots in their names, drawn at 12 pixels: each is read whole (the engine
// reads a gap after "lucas." as a word space).
TEST(TextRecognizer, ReadsAddressesWithADotInTheNameWhole)
{
    auto recognizer = TextRecognizer::create();
    ASSERT_TRUE(recognizer);
    const QStringList addresses{QStringLiteral("lucas.meyer@example.ch"), QStringLiteral("anna.berg@firma.de"),
                                QStringLiteral("peter.muller@post.ch")};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QImage picture(480, 120, QImage::Format_ARGB32_Premultiplied);
        picture.fill(dark ? QColor(36, 38, 44) : QColor(246, 246, 248));
        {
            QPainter painter(&picture);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(12);
            painter.setFont(font);
            painter.setPen(dark ? QColor(230, 230, 235) : QColor(30, 30, 34));
            for (int i = 0; i < addresses.size(); ++i)
                painter.drawText(QPointF(20, 20 + 20 * i), addresses[i]);
        }
        auto lines = (*recognizer)->recognize(picture);
        ASSERT_TRUE(lines) << lines.error().message.toStdString();
        QStringList texts;
        for (const auto& line : *lines)
            texts << line.text;
        for (const auto& address : addresses)
            EXPECT_TRUE(texts.contains(address)) << address.toStdString() << " in " << texts.join(QLatin1Char('|')).toStdString();
    }
}

TEST(TextRecognizer, RefusesScalesOutsideItsRange)
{
    for (const double scale : {0.0, -1.0, 9.0, std::nan("")}) {
        TextRecognizerSettings settings;
        settings.scale = scale;
        auto recognizer = TextRecognizer::create(settings);
        ASSERT_FALSE(recognizer) << scale;
        EXPECT_EQ(recognizer.error().kind, ErrorKind::invalidArgument);
    }
}

// The engine is a module loaded with the first recognizer: without it, a recognizer and a pool
// (the scan's road) fail with an error that says so, and work again once it is there.
TEST(TextRecognizer, WithoutItsModuleRecognitionIsUnavailableInsteadOfCrashing)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    setModuleFolderForTesting(empty.path());
    auto recognizer = TextRecognizer::create();
    auto pool = RecognitionPool::create(2);
    setModuleFolderForTesting({});
    ASSERT_FALSE(recognizer);
    EXPECT_EQ(recognizer.error().kind, ErrorKind::notFound);
    EXPECT_TRUE(recognizer.error().message.startsWith(QStringLiteral("Text recognition is not available")))
        << recognizer.error().message.toStdString();
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().kind, ErrorKind::notFound);

    auto found = TextRecognizer::create();
    ASSERT_TRUE(found) << found.error().message.toStdString();
}

// Results come back to each picture's own future, whichever thread read it first; after cancel
// every picture still waiting ends cancelled.
TEST(RecognitionPool, EachPictureGetsItsOwnResultAndCancelEndsTheRest)
{
    auto pool = RecognitionPool::create(3);
    ASSERT_TRUE(pool) << pool.error().message.toStdString();
    EXPECT_EQ((*pool)->threadCount(), 3);
    const QStringList words{QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie"),
                            QStringLiteral("Delta"), QStringLiteral("Echo")};
    std::vector<std::future<RecognitionResult>> futures;
    for (const auto& word : words)
        futures.push_back((*pool)->submit(drawWords({word}, false, 16, nullptr)));
    for (int i = 0; i < words.size(); ++i) {
        auto lines = futures[std::size_t(i)].get();
        ASSERT_TRUE(lines) << lines.error().message.toStdString();
        ASSERT_EQ(lines->size(), 1u);
        EXPECT_EQ(lines->front().text, words[i]);
    }

    (*pool)->cancel();
    std::vector<std::future<RecognitionResult>> late;
    for (int i = 0; i < 4; ++i)
        late.push_back((*pool)->submit(drawWords(words, true, 16, nullptr)));
    for (auto& future : late) {
        auto lines = future.get();
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.error().kind, ErrorKind::cancelled);
    }
}

// Cancellation is asked before the worker starts and while its first engine loads: cancelled at
// the start, creation fails at once without starting one; cancelled while it loads, creation fails
// as cancelled without waiting for it.
TEST(RecognitionPool, CancellingWhileTheWorkerStartsEndsTheCreation)
{
    std::atomic<int> asked{0};
    auto cancelled = RecognitionPool::create(6, {}, [&] { return ++asked >= 1; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::cancelled);
    EXPECT_EQ(asked.load(), 1);

    std::atomic<int> loads{0};
    auto whileLoading = RecognitionPool::create(6, {}, [&] { return ++loads > 1; });
    ASSERT_FALSE(whileLoading);
    EXPECT_EQ(whileLoading.error().kind, ErrorKind::cancelled);
}

// A worker that dies or talks nonsense before its engine is ready is started once more; when the
// second does the same, creation fails saying how it ended, never hangs.
TEST(RecognitionPool, AWorkerThatDiesTwiceEndsSayingHow)
{
    struct Case {
        const char* name;
        QString behaviour;
        int starts;
        bool created;
        ErrorKind kind = ErrorKind::failed;
        QString message = {};
    };
    const QString unreadable = QStringLiteral("Text recognition stopped: its worker sent an answer that could not be read.");
    const Case cases[] = {
        {"crashes at its start", QStringLiteral("kill -SEGV $$\n"), 2, false, ErrorKind::failed,
         QStringLiteral("Text recognition stopped: its worker crashed with signal 11 (SIGSEGV).")},
        // Too little address space for the engine (or, built with AddressSanitizer, for its shadow).
        {"runs out of memory", QStringLiteral("exec prlimit --as=150000000 \"$real\" \"$@\"\n"), 2, false,
         ErrorKind::outOfMemory, QStringLiteral("There was not enough memory to scan the recording.")},
        {"sends a message larger than any", QStringLiteral("printf '\\003\\000\\000\\000\\377\\377\\377\\377'; exec sleep 600\n"), 2,
         false, ErrorKind::failed, unreadable},
        {"sends a damaged ready", QStringLiteral("printf '\\002\\000\\000\\000\\002\\000\\000\\000xy'; exec sleep 600\n"), 2, false,
         ErrorKind::failed, unreadable},
        {"crashes at its first start only",
         QStringLiteral("[ -e \"$folder/crashed\" ] || { touch \"$folder/crashed\"; kill -SEGV $$; }\nexec \"$real\" \"$@\"\n"), 2,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecognitionWorkerStandIn folder(c.behaviour);
        auto pool = RecognitionPool::create(2);
        EXPECT_EQ(folder.starts().size(), c.starts);
        ASSERT_EQ(bool(pool), c.created) << (pool ? "" : pool.error().message.toStdString());
        if (!pool) {
            EXPECT_EQ(pool.error().kind, c.kind);
            EXPECT_EQ(pool.error().message, c.message);
            continue;
        }
        auto lines = (*pool)->submit(drawWords({QStringLiteral("Alpha")}, false, 16, nullptr)).get();
        ASSERT_TRUE(lines) << lines.error().message.toStdString();
        ASSERT_EQ(lines->size(), 1u);
        EXPECT_EQ(lines->front().text, QStringLiteral("Alpha"));
    }
}

// A worker killed while it reads is started again and given what it had not answered; the
// picture's future gets its lines all the same. When the second worker is killed too, what waits
// and what comes after end saying it was killed, likely for memory, and the process goes on.
TEST(RecognitionPool, AWorkerKilledWhileReadingIsReplacedOnce)
{
    test::RecognitionWorkerStandIn folder(QStringLiteral("exec \"$real\" \"$@\"\n"));
    auto pool = RecognitionPool::create(1);
    ASSERT_TRUE(pool) << pool.error().message.toStdString();
    const QStringList words{QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")};
    const QImage picture = drawWords(words, false, 16, nullptr);
    auto read = [&](std::future<RecognitionResult> future) {
        auto lines = future.get();
        if (!lines)
            return lines.error().message;
        return lines->empty() ? QString() : lines->front().text;
    };

    auto before = (*pool)->submit(picture);
    ASSERT_EQ(folder.starts().size(), 1);
    ASSERT_EQ(::kill(folder.starts().front().toInt(), SIGKILL), 0);
    auto after = (*pool)->submit(picture);
    EXPECT_EQ(read(std::move(before)), words.join(QLatin1Char(' ')));
    EXPECT_EQ(read(std::move(after)), words.join(QLatin1Char(' ')));
    ASSERT_EQ(folder.starts().size(), 2);
    EXPECT_EQ((*pool)->workerStarts(), 2);

    ASSERT_EQ(::kill(folder.starts().back().toInt(), SIGKILL), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read((*pool)->submit(picture)),
                  QStringLiteral("Text recognition stopped: its worker was killed (signal 9), possibly for lack of memory."));
    EXPECT_EQ(folder.starts().size(), 2);
}

// A worker that never answers holds up neither a cancelled creation nor the pool's end.
TEST(RecognitionPool, ASilentWorkerIsLeftWhenTheCreationIsCancelled)
{
    test::RecognitionWorkerStandIn folder(QStringLiteral("exec sleep 600\n"));
    // Cancelled once the worker has surely started, so a slow start cannot outrun the cancel.
    auto pool = RecognitionPool::create(1, {}, [&] { return !folder.starts().isEmpty(); });
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().kind, ErrorKind::cancelled);
    ASSERT_EQ(folder.starts().size(), 1);
    // The worker was ended with the pool: its process is gone.
    EXPECT_NE(::kill(folder.starts().front().toInt(), 0), 0);
}

// The first words a worker stand-in sends: its engine is ready.
QByteArray readyMessage()
{
    return QByteArray("\x02\0\0\0\x04\0\0\0\xff\xff\xff\xff", 12);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Short deadlines for a worker's answers while this lives.
struct ShortDeadlines {
    ShortDeadlines() { RecognitionPool::setDeadlinesForTesting(std::chrono::milliseconds(400), std::chrono::milliseconds(400)); }
    ~ShortDeadlines() { RecognitionPool::setDeadlinesForTesting({}, {}); }
};

// A worker that ends by itself before its engine is ready (the loader ends a program whose library
// is missing with 127 and says which on its error output) could not start: the error says so with
// its words, and no second one is tried. One whose loader found no memory ran out of memory; one
// that crashed is named with its signal.
TEST(RecognitionPool, AWorkerThatCannotStartIsToldFromOneThatRanOutOfMemory)
{
    struct Case {
        const char* name;
        QString behaviour;
        ErrorKind kind;
        QString message;
        int starts;
    };
    const QString memory = QStringLiteral("There was not enough memory to scan the recording.");
    const Case cases[] = {
        {"a library missing",
         QStringLiteral("echo \"$0: error while loading shared libraries: libtesseract.so.5: cannot open shared object "
                        "file: No such file or directory\" >&2\nexit 127\n"),
         ErrorKind::failed,
         QStringLiteral("Text recognition could not start its worker: %1: error while loading shared libraries: "
                        "libtesseract.so.5: cannot open shared object file: No such file or directory"),
         1},
        {"not a program it can run", QStringLiteral("exec /dev/null\n"), ErrorKind::failed,
         QStringLiteral("Text recognition could not start its worker: %1: 5: exec: /dev/null: Permission denied"), 1},
        {"an argument it does not take, silently", QStringLiteral("exit 2\n"), ErrorKind::failed,
         QStringLiteral("Text recognition could not start its worker: it ended with status 2."), 1},
        {"no memory to load a library",
         QStringLiteral("echo \"$0: error while loading shared libraries: libQt6Core.so.6: failed to map segment from "
                        "shared object: Cannot allocate memory\" >&2\nexit 127\n"),
         ErrorKind::outOfMemory, memory, 2},
        {"crashes at its start", QStringLiteral("echo 'about to fail' >&2\nkill -SEGV $$\n"), ErrorKind::failed,
         QStringLiteral("Text recognition stopped: its worker crashed with signal 11 (SIGSEGV)."), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecognitionWorkerStandIn folder(c.behaviour);
        auto pool = RecognitionPool::create(2);
        ASSERT_FALSE(pool);
        EXPECT_EQ(pool.error().kind, c.kind);
        EXPECT_EQ(pool.error().message, c.message.contains(QLatin1String("%1"))
                                            ? c.message.arg(folder.path() + QLatin1Char('/') + QLatin1String(kRecognitionWorker))
                                            : c.message);
        EXPECT_EQ(folder.starts().size(), c.starts);
    }
}

// A worker that neither answers nor dies is ended once its deadline passes, while its engine loads
// or while it has work, and a second one is tried; when that one is as silent, the error says so.
TEST(RecognitionPool, AWorkerThatNeitherAnswersNorDiesIsEndedAtADeadline)
{
    const ShortDeadlines deadlines;
    const QString silent = QStringLiteral("Text recognition stopped: its worker did not answer.");
    {
        SCOPED_TRACE("never ready");
        test::RecognitionWorkerStandIn folder(QStringLiteral("exec sleep 600\n"));
        auto pool = RecognitionPool::create(2);
        ASSERT_FALSE(pool);
        EXPECT_EQ(pool.error().kind, ErrorKind::failed);
        EXPECT_EQ(pool.error().message, silent);
        ASSERT_EQ(folder.starts().size(), 2);
        for (const QString& pid : folder.starts())
            EXPECT_NE(::kill(pid.toInt(), 0), 0) << "worker " << pid.toStdString() << " is still there";
    }
    {
        SCOPED_TRACE("ready, then silent");
        test::RecognitionWorkerStandIn folder(QStringLiteral("cat \"$folder/ready\"\nexec sleep 600\n"));
        writeFile(folder.path() + QStringLiteral("/ready"), readyMessage());
        auto pool = RecognitionPool::create(2);
        ASSERT_TRUE(pool) << pool.error().message.toStdString();
        auto lines = (*pool)->submit(drawWords({QStringLiteral("Alpha")}, false, 16, nullptr)).get();
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.error().message, silent);
        ASSERT_EQ(folder.starts().size(), 2);
        for (const QString& pid : folder.starts())
            EXPECT_NE(::kill(pid.toInt(), 0), 0) << "worker " << pid.toStdString() << " is still there";
    }
}

// The worker that replaces a dead one runs as many engines as the first did.
TEST(RecognitionPool, AWorkerStartedAgainRunsAsManyEngines)
{
    test::RecognitionWorkerStandIn folder(QStringLiteral("echo \"$@\" >> \"$folder/arguments\"\nexec \"$real\" \"$@\"\n"));
    auto pool = RecognitionPool::create(3);
    ASSERT_TRUE(pool) << pool.error().message.toStdString();
    auto read = (*pool)->submit(drawWords({QStringLiteral("Alpha")}, false, 16, nullptr));
    ASSERT_EQ(folder.starts().size(), 1);
    ASSERT_EQ(::kill(folder.starts().front().toInt(), SIGKILL), 0);
    auto lines = read.get();
    ASSERT_TRUE(lines) << lines.error().message.toStdString();
    ASSERT_EQ(folder.starts().size(), 2);
    QFile file(folder.path() + QStringLiteral("/arguments"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList arguments = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(arguments.size(), 2);
    for (const QString& started : arguments)
        EXPECT_TRUE(started.split(QLatin1Char(' ')).contains(QStringLiteral("--threads=3"))) << started.toStdString();
}

// A result whose glyph lies past its line (its offsets summing beyond what an int holds) is a
// damaged message: the worker is treated as dead, and nothing of it reaches the caller.
TEST(RecognitionPool, AResultWithAGlyphPastItsLineEndsTheWorker)
{
    test::RecognitionWorkerStandIn folder(
        QStringLiteral("cat \"$folder/ready\"\nhead -c 8 >/dev/null\ncat \"$folder/answer\"\nexec sleep 600\n"));
    writeFile(folder.path() + QStringLiteral("/ready"), readyMessage());
    QByteArray body;
    const auto put = [&](auto value) { body.append(reinterpret_cast<const char*>(&value), qsizetype(sizeof value)); };
    put(std::uint64_t(1));                              // the first job's id
    put(std::int32_t(-1));                              // lines follow
    put(std::uint32_t(1));                              // one line
    put(std::uint32_t(1));                              // of one character
    put(char16_t(u'A'));
    put(std::uint32_t(1));                              // one glyph
    put(std::numeric_limits<std::int32_t>::max());      // its start
    put(std::int32_t(1));                               // its length
    for (int i = 0; i < 5; ++i)
        put(0.25);                                      // its box and height read
    QByteArray answer;
    answer.append("\x03\0\0\0", 4);
    const auto size = std::uint32_t(body.size());
    answer.append(reinterpret_cast<const char*>(&size), 4);
    writeFile(folder.path() + QStringLiteral("/answer"), answer + body);

    auto pool = RecognitionPool::create(1);
    ASSERT_TRUE(pool) << pool.error().message.toStdString();
    auto lines = (*pool)->submit(drawWords({QStringLiteral("Alpha")}, false, 16, nullptr)).get();
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().message, QStringLiteral("Text recognition stopped: its worker sent an answer that could not be read."));
    EXPECT_EQ(folder.starts().size(), 2);
}

// The engine's diagnostics file is one setting of the whole process: it is set once, and loading
// engines (on several threads at once) never writes it again.
TEST(TextRecognizer, LoadingEnginesLeavesTheProcessWideDiagnosticsSettingAlone)
{
    ASSERT_TRUE(TextRecognizer::create());
    tesseract::TessBaseAPI settings;
    const std::string sentinel = "/dev/./null";
    ASSERT_TRUE(settings.SetVariable("debug_file", sentinel.c_str()));
    auto pool = RecognitionPool::create(3);
    ASSERT_TRUE(pool);
    auto again = TextRecognizer::create();
    ASSERT_TRUE(again);
    std::string value;
    EXPECT_TRUE(settings.GetVariableAsString("debug_file", &value));
    EXPECT_EQ(value, sentinel);
    settings.SetVariable("debug_file", "/dev/null");
}

// A recognition already running stops at the engine's next check once the flag is set.
TEST(TextRecognizer, ARaisedCancelFlagEndsTheRecognitionAsCancelled)
{
    auto recognizer = TextRecognizer::create();
    ASSERT_TRUE(recognizer);
    const std::atomic<bool> cancel{true};
    auto lines = (*recognizer)->recognize(drawWords({QStringLiteral("Cancelled")}, false, 16, nullptr), &cancel);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().kind, ErrorKind::cancelled);
}

} // namespace
} // namespace kelvara
