#include "privacy/SensitiveTextMatching.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvara {
namespace {

constexpr double left = 0.1;
constexpr double advance = 0.01;

// A line as the recogniser would give it: every character but the spaces has a box of its own,
// side by side, the i-th at left + i x advance.
RecognizedLine line(const QString& text, double height = 0.02)
{
    RecognizedLine result;
    result.text = text;
    for (int i = 0; i < text.size(); ++i)
        if (!text[i].isSpace())
            result.glyphs.push_back({i, 1, QRectF(left + i * advance, 0.4, advance, height)});
    return result;
}

// The box of characters [start, end) of a line made by `line`.
QRectF span(int start, int end, double height = 0.02)
{
    return QRectF(left + start * advance, 0.4, (end - start) * advance, height);
}

SensitiveTextOptions options(bool emails, bool phones, std::vector<QString> keywords)
{
    SensitiveTextOptions o;
    o.detectEmails = emails;
    o.detectPhoneNumbers = phones;
    o.customKeywords = std::move(keywords);
    return o;
}

struct ExpectedHit {
    QString text;
    QRectF rect;
};

void expectHits(const std::vector<TextHit>& hits, const std::vector<ExpectedHit>& expected)
{
    ASSERT_EQ(hits.size(), expected.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "hit " << i);
        EXPECT_EQ(hits[i].text, expected[i].text);
        EXPECT_NEAR(hits[i].rect.x(), expected[i].rect.x(), 1e-9);
        EXPECT_NEAR(hits[i].rect.y(), expected[i].rect.y(), 1e-9);
        EXPECT_NEAR(hits[i].rect.width(), expected[i].rect.width(), 1e-9);
        EXPECT_NEAR(hits[i].rect.height(), expected[i].rect.height(), 1e-9);
    }
}

TEST(SensitiveTextMatcher, FindsAddressesNumbersAndKeywordsWithTheBoxesOfTheirCharacters)
{
    const QString decomposedCafe = QStringLiteral("Cafe\u0301 menu"); // e + combining acute
    struct Case {
        const char* name;
        QString text;
        SensitiveTextOptions options;
        std::vector<ExpectedHit> hits;
    };
    const Case cases[] = {
        {"an address that holds a keyword gives both, address first",
         QStringLiteral("Mail payroll@example.com now"), options(true, false, {QStringLiteral("payroll")}),
         {{QStringLiteral("payroll@example.com"), span(5, 24)}, {QStringLiteral("payroll"), span(5, 12)}}},
        {"an address in capitals is reported lower-cased, boxed as shown",
         QStringLiteral("To: Anna.Berg@Example.COM"), options(true, false, {}),
         {{QStringLiteral("anna.berg@example.com"), span(4, 25)}}},
        {"a keyword twice in a line gives two hits",
         QStringLiteral("payroll and Payroll"), options(true, false, {QStringLiteral("payroll")}),
         {{QStringLiteral("payroll"), span(0, 7)}, {QStringLiteral("payroll"), span(12, 19)}}},
        {"keywords ignore case and accents; the hit's text is the keyword",
         QStringLiteral("PÁYROLL pàyroll"), options(false, false, {QStringLiteral("payroll")}),
         {{QStringLiteral("payroll"), span(0, 7)}, {QStringLiteral("payroll"), span(8, 15)}}},
        {"a keyword match takes a combining accent along with its letter", decomposedCafe,
         options(false, false, {QStringLiteral("cafe")}), {{QStringLiteral("cafe"), span(0, 5)}}},
        {"a keyword does not end inside a user-perceived character",
         QStringLiteral("x\u0301yz"), options(false, false, {QStringLiteral("x")}), {{QStringLiteral("x"), span(0, 2)}}},
        {"a one-letter top-level domain is no address", QStringLiteral("me@host.c me@host.co"),
         options(true, false, {}), {{QStringLiteral("me@host.co"), span(10, 20)}}},
        {"keyword hits follow the keyword order, each left to right",
         QStringLiteral("salary payroll salary"),
         options(true, false, {QStringLiteral("payroll"), QStringLiteral("salary")}),
         {{QStringLiteral("payroll"), span(7, 14)}, {QStringLiteral("salary"), span(0, 6)},
          {QStringLiteral("salary"), span(15, 21)}}},
        {"a phone number in the user's format", QStringLiteral("Call +1 415-555-0132 today"),
         options(true, true, {}), {{QStringLiteral("+1 415-555-0132"), span(5, 20)}}},
        {"a national number after non-ASCII text keeps its characters' boxes",
         QStringLiteral("Téléphone : (415) 555-0132"), options(true, true, {}),
         {{QStringLiteral("(415) 555-0132"), span(12, 26)}}},
        {"phone numbers are looked for only when asked", QStringLiteral("Call +1 415-555-0132 today"),
         options(true, false, {}), {}},
        {"nothing is looked for: nothing found", QStringLiteral("payroll@example.com +1 415-555-0132"),
         options(false, false, {}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SensitiveTextMatcher matcher(c.options, QStringLiteral("US"));
        expectHits(matcher.match({line(c.text)}), c.hits);
    }
}

// Versions, dates, times, order numbers and addresses of machines are no phone numbers; nor is a
// date and time misread ("2024" as "2074", the colon as a dot), as a scrolling page gives them.
TEST(SensitiveTextMatcher, NumbersThatAreNoPhoneNumbersAreLeftAlone)
{
    SensitiveTextMatcher matcher(options(true, true, {}), QStringLiteral("US"));
    const QString distractors[] = {
        QStringLiteral("Version 2.14.3 (build 4512)"), QStringLiteral("Updated 2024-03-15 09:41"),
        QStringLiteral("Order 55501234 shipped to 10.0.19.45"), QStringLiteral("Build 10.0.19045"),
        QStringLiteral("Invoice INV-2024-0042 due 31.03.2024"), QStringLiteral("Updated 2024-07-15 10:27"),
        QStringLiteral("Updated 2074-02-15 10.2l"), QStringLiteral("Updated 2024/05/15 10 21"),
        // A "#" numbers an order or a ticket.
        QStringLiteral("Order #2024-0615-88"), QStringLiteral("Ticket # 303-555-0147 closed"),
    };
    for (const auto& text : distractors)
        EXPECT_TRUE(matcher.match({line(text)}).empty()) << text.toStdString();
}

// A line read under a bar's edge, its digits' tops cut off, holds a phone number where it is
// shaped as one: a "+" and a country code, or an area code in brackets, then groups of digits and
// of the letters cut digits are read as. It is named by the digits read as digits, and its blur
// reaches a third of a character beyond the misread ends. Times, dates, amounts, versions, order
// numbers and words cut the same way (as read on DejaVu Sans and Liberation Sans 2 to 3 pixels
// under a bar) stay bare, and a line read whole is left to the library.
TEST(SensitiveTextMatcher, ANumberCutUnderABarIsFoundByItsShape)
{
    SensitiveTextMatcher matcher(options(true, true, {}), QStringLiteral("US"));
    const auto cut = [](const QString& text) {
        RecognizedLine read = line(text);
        read.cut = true;
        return read;
    };
    const auto reach = [](QRectF box) { return box.adjusted(-advance / 3, 0, advance / 3, 0); };
    const struct {
        QString read;
        int start;
        int end;
        QString name;
    } numbers[] = {
        {QStringLiteral("MODIIE +48 OUL 234 0"), 7, 20, QStringLiteral("+48 \u2022\u2022\u2022 234 0")},
        {QStringLiteral("Mobile +40 0ULl 254 207"), 7, 23, QStringLiteral("+40 0\u2022\u2022\u2022 254 207")},
        {QStringLiteral("+1 303 355 V14/"), 0, 15, QStringLiteral("+1 303 355 \u202214\u2022")},
        {QStringLiteral("+44 2 (940 UYDB"), 0, 15, QStringLiteral("+44 2 \u2022940 \u2022\u2022\u2022\u2022")},
        {QStringLiteral("MODIIE +45 OUL 2354 D0/"), 7, 23, QStringLiteral("+45 \u2022\u2022\u2022 2354 \u20220\u2022")},
    };
    for (const auto& number : numbers) {
        SCOPED_TRACE(number.read.toStdString());
        expectHits(matcher.match({cut(number.read)}), {{number.name, reach(span(number.start, number.end))}});
        EXPECT_TRUE(matcher.match({line(number.read)}).empty()) << "read whole, no number";
    }
    // Found whole by the library, a cut line keeps the library's reading.
    expectHits(matcher.match({cut(QStringLiteral("+44 20 /946 0958"))}), {{QStringLiteral("+44 20 /946 0958"), span(0, 16)}});
    const QString bare[] = {
        QStringLiteral("Order 35301234 paid $12U.5U"), QStringLiteral("Upaated 2024-3-15 UY:41"),
        QStringLiteral("ID VUUS1L 2024 33"), QStringLiteral("at 1:42 ON 415.00.2024"), QStringLiteral("ULV BUILD 2024 LUG"),
        QStringLiteral("OULD BUILD 2U24 LUG"), QStringLiteral("lotal 1 234,20"), QStringLiteral("version 2.14.3 (DUNG 4212)"),
        QStringLiteral("Updated 2Uz4-Us-1) UI.41"), QStringLiteral("IW UUDL 2UZ4 3535"), QStringLiteral("1\u20ac1. (\\USU) YULGZU"),
        // Too little of a number left, or no "+" read.
        QStringLiteral("+155 999 4"), QStringLiteral("IMUUIIE T40 VUL 204 90"), QStringLiteral("Total +12.50 OLD 2024"),
    };
    for (const QString& text : bare)
        EXPECT_TRUE(matcher.match({cut(text)}).empty()) << text.toStdString();
}

// A number glued to a word or letters, by a hyphen, a dash, "_" or "/" or directly, is part of an
// identifier (an invoice, an order, a reference, a card-like reference), however much its digits
// look like a phone number; phone numbers beside words, brackets, "+", a colon or an extension
// still are.
TEST(SensitiveTextMatcher, NumbersGluedToAWordAreIdentifiersNotPhoneNumbers)
{
    struct Case {
        QString text;
        std::vector<QString> hits;
    };
    const Case cases[] = {
        // Identifiers.
        {QStringLiteral("Invoice INV-2024-001200"), {}},
        {QStringLiteral("INV-2024-001200 due 14.07.2024"), {}},
        {QStringLiteral("Invoice INV\u20112024\u2011001200 paid"), {}},
        {QStringLiteral("Order ORD-415-555-0132 shipped"), {}},
        {QStringLiteral("Order ORD415-555-0132 shipped"), {}},
        {QStringLiteral("Reference REF_212-555-0199"), {}},
        {QStringLiteral("Ref. AB/2024-001200"), {}},
        {QStringLiteral("Order 2024-001200-DE"), {}},
        {QStringLiteral("Card ref CC-4532-555-0147"), {}},
        {QStringLiteral("Card ending 0045-415-555-0132-X"), {}},
        // Phone numbers.
        {QStringLiteral("Call +44 20 7946 2649"), {QStringLiteral("+44 20 7946 2649")}},
        {QStringLiteral("Call (415) 555-0132 today"), {QStringLiteral("(415) 555-0132")}},
        {QStringLiteral("Tel:+1 415-555-0132"), {QStringLiteral("+1 415-555-0132")}},
        {QStringLiteral("Phone: 212-555-0199"), {QStringLiteral("212-555-0199")}},
        {QStringLiteral("Support - 415-555-0132"), {QStringLiteral("415-555-0132")}},
        {QStringLiteral("Desk 212-555-0199x204"), {QStringLiteral("212-555-0199x204")}},
        {QStringLiteral("Invoice INV-2024-001200, questions: (415) 555-0132"), {QStringLiteral("(415) 555-0132")}},
        {QStringLiteral("Call us\u2014415-555-0132"), {QStringLiteral("415-555-0132")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        SensitiveTextMatcher matcher(options(true, true, {}), QStringLiteral("US"));
        std::vector<QString> texts;
        for (const auto& hit : matcher.match({line(c.text)}))
            texts.push_back(hit.text);
        EXPECT_EQ(texts, c.hits);
    }
}

// National numbers count for the user's region and for the regions the recording shows elsewhere
// (its international numbers, its addresses' country domains), read before or after them; numbers
// with a country code count anywhere; a plain run of digits is no phone number.
TEST(SensitiveTextMatcher, PhoneNumbersCountForTheUsersRegionAndTheRegionsTheRecordingShows)
{
    struct Case {
        const char* name;
        QString userRegion;
        std::vector<QString> frames; // one line each, read in this order
        std::vector<std::vector<QString>> hits; // per frame
    };
    const Case cases[] = {
        {"a London number in the US after the recording shows a British one", QStringLiteral("US"),
         {QStringLiteral("Office 020 7946 0958"), QStringLiteral("Call +44 20 7946 0011")},
         {{QStringLiteral("020 7946 0958")}, {QStringLiteral("+44 20 7946 0011")}}},
        {"a Berlin number in the US beside a German address", QStringLiteral("US"),
         {QStringLiteral("Tel. 030 1234567"), QStringLiteral("Mail anna@firma.de")},
         {{QStringLiteral("030 1234567")}, {QStringLiteral("anna@firma.de")}}},
        {"a New York number in France after an American one", QStringLiteral("FR"),
         {QStringLiteral("Desk (212) 555-0199"), QStringLiteral("Cell +1 415-555-0132")},
         {{QStringLiteral("(212) 555-0199")}, {QStringLiteral("+1 415-555-0132")}}},
        {"a national number of a region the recording does not show", QStringLiteral("US"),
         {QStringLiteral("Office 020 7946 0958"), QStringLiteral("Mail anna@example.com")},
         {{}, {QStringLiteral("anna@example.com")}}},
        {"numbers with a country code count anywhere", QStringLiteral("FR"),
         {QStringLiteral("+49 30 1234567 or +44 20 7946 0958")},
         {{QStringLiteral("+49 30 1234567"), QStringLiteral("+44 20 7946 0958")}}},
        {"a plain ten-digit order number is none", QStringLiteral("US"),
         {QStringLiteral("Order 2125550199 shipped"), QStringLiteral("Call +1 212 555 0147")},
         {{}, {QStringLiteral("+1 212 555 0147")}}},
        {"the user's own national numbers", QStringLiteral("DE"), {QStringLiteral("Tel. 030 1234567")},
         {{QStringLiteral("030 1234567")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SensitiveTextMatcher matcher(options(true, true, {}), c.userRegion);
        std::vector<SensitiveTextMatcher::FrameMatches> frames;
        for (const auto& text : c.frames)
            frames.push_back(matcher.collect({line(text)}));
        ASSERT_EQ(frames.size(), c.hits.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            std::vector<QString> texts;
            for (const auto& hit : matcher.finish(frames[i]))
                texts.push_back(hit.text);
            EXPECT_EQ(texts, c.hits[i]) << "frame " << i;
        }
    }
}

// Where the recording shows addresses of regions whose short numbers share their digits with
// times, counts and dates, a number counts only where it is written as one: a time's minutes and
// the count after it ("10:59 122 messages" holds "59 122", a valid number of Luxembourg), counts
// and amounts grouped in thousands, dates day or month first, are none; the regions' real numbers
// still are.
TEST(SensitiveTextMatcher, TimesCountsAndDatesAreNoPhoneNumbersOfAnyRegionShown)
{
    SensitiveTextMatcher matcher(options(true, true, {}), QStringLiteral("US"));
    const auto addresses = matcher.collect({line(QStringLiteral("a@post.lu b@isle.nf c@net.so d@firma.dk e@mail.ws f@poczta.pl")),
                                            line(QStringLiteral("g@mail.ad h@banco.pa"))});
    ASSERT_EQ(matcher.phoneRegions().size(), 9u);
    struct Case {
        QString text;
        std::vector<QString> hits;
    };
    const Case cases[] = {
        {QStringLiteral("last seen 10:59, 122 messages"), {}},
        {QStringLiteral("last seen 10:59 122 messages"), {}},
        {QStringLiteral("seen 09:41 2 045 messages"), {}},
        {QStringLiteral("last seen 10.59 122 messages"), {}},
        {QStringLiteral("12 345 views"), {}},
        {QStringLiteral("3 of 12 456"), {}},
        {QStringLiteral("Total 1.234.567"), {}},
        {QStringLiteral("Due 15.02.24"), {}},
        {QStringLiteral("Due 31.12.2023"), {}},
        {QStringLiteral("Sent 2024-02-15"), {}},
        {QStringLiteral("Sent 02/15/2024"), {}},
        {QStringLiteral("Tel. 59 12 34"), {QStringLiteral("59 12 34")}},
        {QStringLiteral("Tel 26 12 34 56"), {QStringLiteral("26 12 34 56")}},
        {QStringLiteral("Tel. 601 234 567"), {QStringLiteral("601 234 567")}},
        {QStringLiteral("Call +352 27 12 34 56"), {QStringLiteral("+352 27 12 34 56")}},
        {QStringLiteral("Desk (212) 555-0199"), {QStringLiteral("(212) 555-0199")}},
        {QStringLiteral("+1 (303) 555-0147 at 10:59"), {QStringLiteral("+1 (303) 555-0147")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        std::vector<QString> texts;
        for (const auto& hit : matcher.finish(matcher.collect({line(c.text)})))
            texts.push_back(hit.text);
        EXPECT_EQ(texts, c.hits);
    }
    EXPECT_EQ(matcher.finish(addresses).size(), 8u);
}

// Numbers with a country code that the library takes as possible for their country, though it
// does not know their area codes, are phone numbers; an extension written after a number is part
// of it.
TEST(SensitiveTextMatcher, PossibleInternationalNumbersAndExtensionsAreFoundWhole)
{
    struct Case {
        QString text;
        std::vector<QString> hits;
    };
    const Case cases[] = {
        {QStringLiteral("Dubai +971 4 123 4567"), {QStringLiteral("+971 4 123 4567")}},
        {QStringLiteral("Brussels +32 2 123 45 67"), {QStringLiteral("+32 2 123 45 67")}},
        {QStringLiteral("Auckland +64 9 123 4567"), {QStringLiteral("+64 9 123 4567")}},
        {QStringLiteral("Desk (212) 555-0199, ext. 12"), {QStringLiteral("(212) 555-0199, ext. 12")}},
        {QStringLiteral("Desk (212) 555-0199 x204 today"), {QStringLiteral("(212) 555-0199 x204")}},
        {QStringLiteral("Version +3.14.159 build"), {}},
        {QStringLiteral("Score +12 today"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        SensitiveTextMatcher matcher(options(true, true, {}), QStringLiteral("US"));
        std::vector<QString> texts;
        for (const auto& hit : matcher.match({line(c.text)})) {
            texts.push_back(hit.text);
            EXPECT_EQ(hit.kind, SensitiveKind::phoneNumber);
        }
        EXPECT_EQ(texts, c.hits);
    }
}

// A thin "l" read as "1" in an address's last part (which holds letters only), or as a capital I in
// an address of small letters, is an "l": the address is found whole, as shown, with the box of all
// its characters, and its region counts. So is an "l" cut by a bar above it, read as "!" or "|"
// after a one-letter last part. A capital I that begins a capitalised part, or in an address of
// capitals, stays an I; digits elsewhere stay digits; a "!" after a whole domain ends a sentence.
TEST(SensitiveTextMatcher, AnAddressWithALetterLReadAsOneOrCapitalIIsFoundAsShown)
{
    struct Case {
        QString text;
        QString address;
        int start, end; // of the box
    };
    const Case cases[] = {
        {QStringLiteral("Mail m.kowalski@poczta.example.p1"), QStringLiteral("m.kowalski@poczta.example.pl"), 5, 33},
        {QStringLiteral("Mail m.kowalski@poczta.example.pI"), QStringLiteral("m.kowalski@poczta.example.pl"), 5, 33},
        {QStringLiteral("From: m.kowalski@poczta.example.p!"), QStringLiteral("m.kowalski@poczta.example.pl"), 6, 34},
        {QStringLiteral("cc m.kowalski@poczta.example.p| ok"), QStringLiteral("m.kowalski@poczta.example.pl"), 3, 31},
        {QStringLiteral("Write to anna@example.com!"), QStringLiteral("anna@example.com"), 9, 25},
        {QStringLiteral("I.nguyen@firma.net today"), QStringLiteral("l.nguyen@firma.net"), 0, 18},
        {QStringLiteral("To wiIson@firma.de"), QStringLiteral("wilson@firma.de"), 3, 18},
        {QStringLiteral("To Ivan@firma.de"), QStringLiteral("ivan@firma.de"), 3, 16},
        {QStringLiteral("To IT-Desk@firma.de"), QStringLiteral("it-desk@firma.de"), 3, 19},
        {QStringLiteral("To ops1@host1.example.com"), QStringLiteral("ops1@host1.example.com"), 3, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        SensitiveTextMatcher matcher(options(true, true, {}), QStringLiteral("US"));
        expectHits(matcher.match({line(c.text)}), {{c.address, span(c.start, c.end)}});
    }
    SensitiveTextMatcher matcher(options(true, true, {}), QStringLiteral("US"));
    matcher.collect({line(QStringLiteral("Mail m.kowalski@poczta.example.p1"))});
    const auto regions = matcher.phoneRegions();
    EXPECT_NE(std::find(regions.begin(), regions.end(), "PL"), regions.end());
}

// An address the recogniser split at a space narrower than the line's word spaces, beside a dot or
// a hyphen, is found whole, with the box of all its characters; a real word space stays a boundary.
TEST(SensitiveTextMatcher, AnAddressSplitAtADotOrHyphenIsFoundWhole)
{
    // Characters one advance apart; a space is `gap` advances wide.
    const auto spaced = [](const QString& text, const std::vector<double>& gaps) {
        RecognizedLine result;
        result.text = text;
        double x = left;
        int space = 0;
        for (int i = 0; i < text.size(); ++i) {
            if (text[i] == QLatin1Char(' ')) {
                x += gaps[std::size_t(space++)] * advance;
                continue;
            }
            result.glyphs.push_back({i, 1, QRectF(x, 0.4, advance * 0.8, 0.02)});
            x += advance;
        }
        return result;
    };
    struct Case {
        const char* name;
        RecognizedLine line;
        QString text;
        int firstGlyph; // of the hit's box
        int lastGlyph;
    };
    const Case cases[] = {
        {"split after a dot in the name", spaced(QStringLiteral("author anna. schmidt@example.de"), {2, 0.5}),
         QStringLiteral("anna.schmidt@example.de"), 6, 28},
        {"split before a hyphen", spaced(QStringLiteral("To: ops -team@example.net"), {2, 0.4}),
         QStringLiteral("ops-team@example.net"), 3, 22},
        {"split before the last domain", spaced(QStringLiteral("jan.kowalski@firma.com .pl"), {0.3}),
         QStringLiteral("jan.kowalski@firma.com.pl"), 0, 24},
        {"a sentence's end stays apart", spaced(QStringLiteral("Write to us. sales@example.com"), {2, 2, 2}),
         QStringLiteral("sales@example.com"), 10, 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SensitiveTextMatcher matcher(options(true, false, {}), QStringLiteral("US"));
        const auto hits = matcher.match({c.line});
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].text, c.text);
        EXPECT_EQ(hits[0].kind, SensitiveKind::email);
        EXPECT_NEAR(hits[0].rect.left(), c.line.glyphs[std::size_t(c.firstGlyph)].box.left(), 1e-9);
        EXPECT_NEAR(hits[0].rect.right(), c.line.glyphs[std::size_t(c.lastGlyph)].box.right(), 1e-9);
    }
}

// An address wrapped over two lines (the first ending right after its "@", or with a "-" or "." after
// it, the line below going on with the rest) is matched as one: a hit on each part, both named by
// the whole address. A full stop after a whole address, a line far below or in another column is
// no continuation.
TEST(SensitiveTextMatcher, AnAddressWrappedOverTwoLinesIsFoundWithBothParts)
{
    // A line of characters one advance apart, its first at `x`, its top at `y`.
    const auto at = [](const QString& text, double x, double y) {
        RecognizedLine result;
        result.text = text;
        for (int i = 0; i < text.size(); ++i)
            if (!text[i].isSpace())
                result.glyphs.push_back({i, 1, QRectF(x + i * advance, y, advance, 0.02)});
        return result;
    };
    const auto box = [](double x, double y, int start, int end) {
        return QRectF(x + start * advance, y, (end - start) * advance, 0.02);
    };
    const QString whole = QStringLiteral("accounts.receivable@northfield-supply.example.com");
    struct Case {
        const char* name;
        std::vector<RecognizedLine> lines;
        std::vector<ExpectedHit> hits;
    };
    const Case cases[] = {
        {"wrapped after a hyphen",
         {at(QStringLiteral("Billing: accounts.receivable@northfield-"), 0.5, 0.40),
          at(QStringLiteral("supply.example.com for invoices"), 0.5, 0.425)},
         {{whole, box(0.5, 0.40, 9, 40)}, {whole, box(0.5, 0.425, 0, 18)}}},
        {"the lines read bottom first",
         {at(QStringLiteral("supply.example.com"), 0.5, 0.425),
          at(QStringLiteral("accounts.receivable@northfield-"), 0.5, 0.40)},
         {{whole, box(0.5, 0.425, 0, 18)}, {whole, box(0.5, 0.40, 0, 31)}}},
        {"wrapped right after the @",
         {at(QStringLiteral("Write to anna.schmidt@"), 0.1, 0.2), at(QStringLiteral("example.de today."), 0.1, 0.225)},
         {{QStringLiteral("anna.schmidt@example.de"), box(0.1, 0.2, 9, 22)},
          {QStringLiteral("anna.schmidt@example.de"), box(0.1, 0.225, 0, 10)}}},
        {"wrapped after a dot of the domain",
         {at(QStringLiteral("Mail jan.kowalski@poczta.example."), 0.1, 0.2), at(QStringLiteral("pl or call"), 0.1, 0.224)},
         {{QStringLiteral("jan.kowalski@poczta.example.pl"), box(0.1, 0.2, 5, 33)},
          {QStringLiteral("jan.kowalski@poczta.example.pl"), box(0.1, 0.224, 0, 2)}}},
        {"a full stop after a whole address ends a sentence",
         {at(QStringLiteral("Write to sales@example.com."), 0.1, 0.2), at(QStringLiteral("We reply within a day"), 0.1, 0.225)},
         {{QStringLiteral("sales@example.com"), box(0.1, 0.2, 9, 26)}}},
        {"the next line is a paragraph away",
         {at(QStringLiteral("Billing: accounts.receivable@northfield-"), 0.5, 0.40),
          at(QStringLiteral("supply.example.com for invoices"), 0.5, 0.47)},
         {}},
        {"the line below lies in another column",
         {at(QStringLiteral("accounts.receivable@northfield-"), 0.1, 0.40),
          at(QStringLiteral("supply.example.com"), 0.6, 0.425)},
         {}},
        {"a hyphen after the name, not after the @",
         {at(QStringLiteral("Team mail-"), 0.1, 0.2), at(QStringLiteral("ops@example.com"), 0.1, 0.225)},
         {{QStringLiteral("ops@example.com"), box(0.1, 0.225, 0, 15)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SensitiveTextMatcher matcher(options(true, true, {}), QStringLiteral("US"));
        const auto hits = matcher.match(c.lines);
        expectHits(hits, c.hits);
        for (const auto& hit : hits)
            EXPECT_EQ(hit.kind, SensitiveKind::email);
    }
}

// What recognition reads for an address's characters still gives the address as shown: a "|" for
// the "l" beside a dot of its name, a typographic hyphen for its "-". A number in brackets is the
// number without them.
TEST(SensitiveTextMatcher, MisreadMarksAndBracketsAroundANumberAreNotPartOfAHit)
{
    struct Case {
        QString text;
        QString hit;
        int start, end; // of the box
    };
    const Case cases[] = {
        {QStringLiteral("Mail |.nguyen@firma.net"), QStringLiteral("l.nguyen@firma.net"), 5, 23},
        {QStringLiteral("fischer.|.backup@firma.org"), QStringLiteral("fischer.l.backup@firma.org"), 0, 26},
        {QStringLiteral("To a.k.o\u2010sullivan@example.ie"), QStringLiteral("a.k.o-sullivan@example.ie"), 3, 28},
        {QStringLiteral("To a.k.o-sullivan@example.ie"), QStringLiteral("a.k.o-sullivan@example.ie"), 3, 28},
        {QStringLiteral("Contact\u2014anna@example.com"), QStringLiteral("anna@example.com"), 8, 24},
        {QStringLiteral("Phone number (+44 20 7946 2649)"), QStringLiteral("+44 20 7946 2649"), 14, 30},
        {QStringLiteral("Mobile (+1 415-555-0132) or mail"), QStringLiteral("+1 415-555-0132"), 8, 23},
        {QStringLiteral("Desk (212) 555-0199"), QStringLiteral("(212) 555-0199"), 5, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        SensitiveTextMatcher matcher(options(true, true, {}), QStringLiteral("US"));
        expectHits(matcher.match({line(c.text)}), {{c.hit, span(c.start, c.end)}});
    }
}

// Lines worth reading again, larger: an address whose "@" was read as another letter; not an
// address read whole, nor words, numbers or a lone domain after "@".
TEST(SensitiveTextMatcher, LinesThatMayHoldAMisreadAddressAreTold)
{
    const std::pair<const char*, bool> cases[] = {
        {"--author=anna.schmidtGexample.de", true},
        {"Cc: dev-opsGexample.net", true},
        {"see www.example.com", true},
        {"Cc: ops-team@example.net", false},
        {"Reply-To: jan.kowalski@firma.com.pl", false},
        {"Version 3.4.2 (build 2024)", false},
        {"$ git log", false},
        {"Meeting moved to Thursday.", false},
    };
    for (const auto& [text, doubtful] : cases)
        EXPECT_EQ(mayHoldMisreadAddress(QString::fromLatin1(text)), doubtful) << text;
}

TEST(SensitiveTextMatcher, HitsComeLineByLineAndDegenerateBoxesAreDropped)
{
    SensitiveTextMatcher matcher(options(true, true, {QStringLiteral("secret")}), QStringLiteral("US"));
    const auto hits = matcher.match({line(QStringLiteral("secret")), line(QStringLiteral("a@b.io secret"), 0.0005),
                                     line(QStringLiteral("x@y.org +1 212 555 0147"))});
    expectHits(hits, {{QStringLiteral("secret"), span(0, 6)},
                      {QStringLiteral("x@y.org"), span(0, 7)},
                      {QStringLiteral("+1 212 555 0147"), span(8, 23)}});
}

TEST(SensitiveTextMatcher, DefaultPhoneRegionIsATwoLetterRegion)
{
    const QString region = defaultPhoneRegion();
    EXPECT_EQ(region.size(), 2);
    EXPECT_EQ(region, region.toUpper());
}

} // namespace
} // namespace kelvara
