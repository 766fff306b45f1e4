#include "platform/ocr/RecognitionPool.h"
#include "platform/ocr/TextRecognizer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <gtest/gtest.h>

#include <future>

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

TEST(TextRecognizer, BlankAndEmptyPicturesHoldNoLines)
{
    auto recognizer = TextRecognizer::create();
    ASSERT_TRUE(recognizer);
    QImage blank(320, 200, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::white);
    for (const QImage& picture : {blank, QImage()}) {
        auto lines = (*recognizer)->recognize(picture);
        ASSERT_TRUE(lines);
        EXPECT_TRUE(lines->empty());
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
