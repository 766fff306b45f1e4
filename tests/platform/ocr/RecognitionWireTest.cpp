// The messages between a scan and its recognition worker, read as the other end may send them:
// whole, cut short, with counts and offsets that lie.

#include "platform/ocr/RecognitionWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kelvara {
namespace {

// Writes a body field by field, as an end of the connection would.
class Body {
public:
    template <typename T>
    Body& put(T value)
    {
        m_bytes.append(reinterpret_cast<const char*>(&value), qsizetype(sizeof value));
        return *this;
    }
    Body& text(const QString& text) { return text16(std::uint32_t(text.size()), text); }
    // A text whose length field says `length`, whatever follows.
    Body& text16(std::uint32_t length, const QString& text)
    {
        put(length);
        m_bytes.append(reinterpret_cast<const char*>(text.utf16()), qsizetype(text.size() * 2));
        return *this;
    }
    Body& glyph(std::int32_t start, std::int32_t length, double x = 0.1, double y = 0.1, double w = 0.01,
                double h = 0.02, double readHeight = 0)
    {
        return put(start).put(length).put(x).put(y).put(w).put(h).put(readHeight);
    }
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

QByteArray bodyOf(const QByteArray& message)
{
    return message.mid(qsizetype(ocrwire::headerSize));
}

// A result of one line "AB" whose second glyph is (start, length).
QByteArray resultWithGlyph(std::int32_t start, std::int32_t length)
{
    return Body()
        .put(std::uint64_t(7))
        .put(std::int32_t(-1))
        .put(std::uint32_t(1))
        .text(QStringLiteral("AB"))
        .put(std::uint32_t(2))
        .glyph(0, 1)
        .glyph(start, length)
        .put(std::uint8_t(0))
        .bytes();
}

TEST(RecognitionWire, AResultComesThroughWholeAndEveryDamagedOneIsRefused)
{
    std::vector<RecognizedLine> lines(2);
    lines[0].text = QStringLiteral("anna@example.de");
    lines[0].glyphs = {{0, 1, QRectF(0.1, 0.2, 0.01, 0.02), 0}, {1, 14, QRectF(0.11, 0.2, 0.2, 0.02), 0.03}};
    lines[0].cut = true;
    lines[1].text = QString();
    const QByteArray message = ocrwire::encodeResult(42, lines);
    ASSERT_EQ(ocrwire::readHeader(message.constData())->kind, ocrwire::Kind::result);
    ASSERT_EQ(ocrwire::readHeader(message.constData())->size, std::uint32_t(message.size()) - ocrwire::headerSize);
    const auto decoded = ocrwire::decodeResult(bodyOf(message));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->id, 42u);
    ASSERT_TRUE(decoded->lines);
    ASSERT_EQ(decoded->lines->size(), 2u);
    EXPECT_EQ((*decoded->lines)[0].text, lines[0].text);
    ASSERT_EQ((*decoded->lines)[0].glyphs.size(), 2u);
    EXPECT_EQ((*decoded->lines)[0].glyphs[1].start, 1);
    EXPECT_EQ((*decoded->lines)[0].glyphs[1].length, 14);
    EXPECT_EQ((*decoded->lines)[0].glyphs[1].box, lines[0].glyphs[1].box);
    EXPECT_EQ((*decoded->lines)[0].glyphs[1].readHeight, 0.03);
    EXPECT_TRUE((*decoded->lines)[0].cut);
    EXPECT_FALSE((*decoded->lines)[1].cut);

    const auto failure = ocrwire::decodeResult(bodyOf(ocrwire::encodeResult(3, Error(ErrorKind::outOfMemory, QStringLiteral("no")))));
    ASSERT_TRUE(failure);
    ASSERT_FALSE(failure->lines);
    EXPECT_EQ(failure->lines.error().kind, ErrorKind::outOfMemory);
    EXPECT_EQ(failure->lines.error().message, QStringLiteral("no"));

    // Every cut of a good body is refused, and so is one with a byte too many.
    const QByteArray body = bodyOf(message);
    for (qsizetype size = 0; size < body.size(); ++size)
        EXPECT_FALSE(ocrwire::decodeResult(body.left(size))) << "cut to " << size << " of " << body.size() << " bytes";
    EXPECT_FALSE(ocrwire::decodeResult(body + '\0'));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* name;
        QByteArray body;
        bool accepted;
    };
    const Case cases[] = {
        {"glyphs end at the line's end", resultWithGlyph(1, 1), true},
        {"a glyph of no characters at the end", resultWithGlyph(2, 0), true},
        {"a glyph past the line's end", resultWithGlyph(1, 2), false},
        {"a cut mark that is neither yes nor no",
         Body().put(std::uint64_t(1)).put(std::int32_t(-1)).put(std::uint32_t(1)).text(QStringLiteral("A"))
             .put(std::uint32_t(1)).glyph(0, 1).put(std::uint8_t(2)).bytes(),
         false},
        {"a glyph beginning past the line", resultWithGlyph(3, 0), false},
        {"offsets whose sum overflows", resultWithGlyph(largest, 1), false},
        {"a length whose sum overflows", resultWithGlyph(1, largest), false},
        {"both the largest", resultWithGlyph(largest, largest), false},
        {"a negative start", resultWithGlyph(-1, 1), false},
        {"a negative length", resultWithGlyph(1, -1), false},
        {"the smallest start", resultWithGlyph(std::numeric_limits<std::int32_t>::min(), 2), false},
        {"a box that is no number",
         Body().put(std::uint64_t(1)).put(std::int32_t(-1)).put(std::uint32_t(1)).text(QStringLiteral("A"))
             .put(std::uint32_t(1)).glyph(0, 1, nan).bytes(),
         false},
        {"an endless height read",
         Body().put(std::uint64_t(1)).put(std::int32_t(-1)).put(std::uint32_t(1)).text(QStringLiteral("A"))
             .put(std::uint32_t(1)).glyph(0, 1, 0.1, 0.1, 0.1, 0.1, infinity).bytes(),
         false},
        {"more lines than any screen holds", Body().put(std::uint64_t(1)).put(std::int32_t(-1)).put(std::uint32_t(1u << 17)).bytes(),
         false},
        {"more glyphs than the body holds",
         Body().put(std::uint64_t(1)).put(std::int32_t(-1)).put(std::uint32_t(1)).text(QStringLiteral("A"))
             .put(std::uint32_t(0xffffffffu)).glyph(0, 1).bytes(),
         false},
        {"a text longer than the body",
         Body().put(std::uint64_t(1)).put(std::int32_t(-1)).put(std::uint32_t(1)).text16(1000, QStringLiteral("A")).bytes(),
         false},
        {"a text longer than any", Body().put(std::uint64_t(1)).put(std::int32_t(-1)).put(std::uint32_t(1)).text16(0xffffffffu, {}).bytes(),
         false},
        {"an error of no known kind", Body().put(std::uint64_t(1)).put(std::int32_t(9999)).text(QStringLiteral("x")).bytes(), false},
        {"an error of a negative kind", Body().put(std::uint64_t(1)).put(std::int32_t(-2)).text(QStringLiteral("x")).bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ocrwire::decodeResult(c.body);
        ASSERT_EQ(bool(result), c.accepted);
        if (!result)
            continue;
        // What is accepted can be used: every glyph names characters of its line.
        for (const auto& line : *result->lines)
            for (const auto& glyph : line.glyphs)
                EXPECT_LE(qsizetype(glyph.start) + glyph.length, line.text.size());
    }
}

TEST(RecognitionWire, AJobComesThroughWholeAndEveryDamagedOneIsRefused)
{
    QImage colour(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < colour.height(); ++y)
        for (int x = 0; x < colour.width(); ++x)
            colour.setPixel(x, y, qRgb(x * 40, y * 80, 7));
    QImage grey(4, 2, QImage::Format_Grayscale8);
    grey.fill(200);
    for (const QImage& picture : {colour, grey}) {
        const QByteArray message = ocrwire::encodeJob(9, true, picture);
        ASSERT_FALSE(message.isEmpty());
        ASSERT_EQ(ocrwire::readHeader(message.constData())->kind, ocrwire::Kind::job);
        const auto job = ocrwire::decodeJob(bodyOf(message));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->id, 9u);
        EXPECT_TRUE(job->first);
        EXPECT_EQ(job->picture, picture);
        const QByteArray body = bodyOf(message);
        for (qsizetype size = 0; size < body.size(); ++size)
            EXPECT_FALSE(ocrwire::decodeJob(body.left(size))) << "cut to " << size << " of " << body.size() << " bytes";
        EXPECT_FALSE(ocrwire::decodeJob(body + '\0'));
    }

    const auto job = [](std::uint32_t format, std::uint32_t width, std::uint32_t height, qsizetype pixels) {
        Body body;
        body.put(std::uint64_t(1)).put(std::uint8_t(0)).put(format).put(width).put(height);
        return body.bytes() + QByteArray(pixels, '\x80');
    };
    constexpr auto side = std::uint32_t(ocrwire::longestSide);
    struct Case {
        const char* name;
        QByteArray body;
        bool accepted;
    };
    const Case cases[] = {
        {"grey, one pixel", job(0, 1, 1, 1), true},
        {"colour, one pixel", job(1, 1, 1, 4), true},
        {"a format of no kind", job(2, 1, 1, 4), false},
        {"no width", job(0, 0, 1, 0), false},
        {"no height", job(0, 1, 0, 0), false},
        {"wider than any", job(0, side + 1, 1, qsizetype(side) + 1), false},
        {"larger than any both ways", job(1, 0xffffffffu, 0xffffffffu, 4), false},
        {"fewer pixels than it says", job(1, 2, 2, 15), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bool(ocrwire::decodeJob(c.body)), c.accepted);
    }
}

TEST(RecognitionWire, AReadyComesThroughWholeAndEveryDamagedOneIsRefused)
{
    const auto fine = ocrwire::decodeReady(bodyOf(ocrwire::encodeReady(ok())));
    ASSERT_TRUE(fine);
    EXPECT_TRUE(*fine);
    const QByteArray failed = bodyOf(ocrwire::encodeReady(Error(ErrorKind::notFound, QStringLiteral("no English data"))));
    const auto notLoaded = ocrwire::decodeReady(failed);
    ASSERT_TRUE(notLoaded);
    ASSERT_FALSE(*notLoaded);
    EXPECT_EQ(notLoaded->error().kind, ErrorKind::notFound);
    EXPECT_EQ(notLoaded->error().message, QStringLiteral("no English data"));
    for (qsizetype size = 0; size < failed.size(); ++size)
        EXPECT_FALSE(ocrwire::decodeReady(failed.left(size))) << "cut to " << size;

    struct Case {
        const char* name;
        QByteArray body;
    };
    const Case cases[] = {
        {"nothing", QByteArray()},
        {"a fine ready with a byte too many", Body().put(std::int32_t(-1)).put(std::uint8_t(0)).bytes()},
        {"an error of no known kind", Body().put(std::int32_t(4711)).text(QStringLiteral("x")).bytes()},
        {"an error of a negative kind", Body().put(std::int32_t(-7)).text(QStringLiteral("x")).bytes()},
        {"an error with a byte too many", failed + 'x'},
        {"a message longer than the body", Body().put(std::int32_t(1)).text16(50, QStringLiteral("x")).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ocrwire::decodeReady(c.body));
    }
}

} // namespace
} // namespace kelvara
