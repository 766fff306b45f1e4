#include "privacy/SensitiveTextMatching.h"

#include "privacy/PhoneNumbers.h"

#include <QLocale>
#include <QRegularExpression>


#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <tuple>

namespace kelvara {

namespace {

// One pattern for the whole process; character classes cover both cases.
const QRegularExpression& emailPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression p(QStringLiteral("[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}"));
        p.optimize();
        return p;
    }();
    return pattern;
}

// libphonenumber, loaded on first use; null when its module is missing, which a scan that looks
// for phone numbers reports before it starts (`phoneNumbersAvailable`).
const phones::PhoneNumberLibrary* phoneNumbers()
{
    auto library = phones::phoneNumberLibrary();
    return library ? *library : nullptr;
}

icu::UnicodeString icuText(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// A line with fewer digits holds no phone number of any region.
constexpr int fewestPhoneDigits = 5;

bool mayHoldPhoneNumber(const QString& text)
{
    int digits = 0;
    for (QChar c : text)
        if (c.isDigit() && ++digits >= fewestPhoneDigits)
            return true;
    return false;
}

// Written as a phone number: international, or with some grouping or brackets between its digits.
bool writtenAsPhoneNumber(const std::string& raw)
{
    if (!raw.empty() && raw.front() == '+')
        return true;
    return std::any_of(raw.begin(), raw.end(), [](char c) { return !(c >= '0' && c <= '9'); });
}

// Begins like a date, year first ("2024-02-15 10"): the library leaves a date and time out only
// when the time's minutes follow as written, which a misread ("10.2l") loses.
bool startsLikeADate(const std::string& raw)
{
    static const QRegularExpression date(QStringLiteral("^[12][0-9]{3}[-/.][01][0-9][-/.][0-3][0-9]"));
    return date.match(QString::fromStdString(raw)).hasMatch();
}

// Written as a date with the day or the month first ("15.02.24", "02/15/2024"), or beginning with a
// time ("10.59 122"): short numbers of some regions have the same digits.
bool writtenAsDateOrTime(const std::string& raw)
{
    static const QRegularExpression date(QStringLiteral("^([0-9]{1,2})([-/.])([0-9]{1,2})\\2(?:[0-9]{2}|[0-9]{4})$"));
    static const QRegularExpression time(QStringLiteral("^([0-9]{1,2})[.:]([0-9]{2})(?:\\s|$)"));
    const QString text = QString::fromStdString(raw);
    if (const auto m = date.match(text); m.hasMatch()) {
        const int first = m.captured(1).toInt();
        const int second = m.captured(3).toInt();
        if (first >= 1 && second >= 1 && std::min(first, second) <= 12 && std::max(first, second) <= 31)
            return true;
    }
    const auto m = time.match(text);
    return m.hasMatch() && m.captured(1).toInt() < 24 && m.captured(2).toInt() < 60;
}

// Grouped in thousands ("12 345", "1.204", "59 122") and short, or led by a group of one or two
// digits: a count or an amount.
bool writtenAsCount(const std::string& raw)
{
    static const QRegularExpression count(QStringLiteral("^([0-9]{1,3})(?:[ .,\\x{00A0}\\x{202F}][0-9]{3})+$"));
    const QString text = QString::fromStdString(raw);
    const auto m = count.match(text);
    if (!m.hasMatch())
        return false;
    const auto digits = std::count_if(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    return digits < 7 || m.capturedLength(1) < 3;
}

// Whether the match [start, end) of `text` (bytes) goes on a number beyond it: a time's minutes and
// what follows ("10:59 122 messages" holds "59 122"), the next part of a date, a version or an
// amount.
bool continuesANumber(const std::string& text, int start, int end)
{
    const auto digit = [&](int at) { return at >= 0 && at < int(text.size()) && text[std::size_t(at)] >= '0' && text[std::size_t(at)] <= '9'; };
    const auto joins = [&](int at) {
        if (at < 0 || at >= int(text.size()))
            return false;
        const char c = text[std::size_t(at)];
        return c == ':' || c == '.' || c == ',' || c == '/';
    };
    return (joins(start - 1) && digit(start - 2)) || (joins(end) && digit(end + 1));
}

// An extension written after a number: ", ext. 12", " x12", " extension 12", " #12".
const QRegularExpression& extensionPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\s*,?\\s*(?:ext\\.?|extension|x|#)\\s*\\d{1,7}\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Characters that glue the parts of an identifier together: hyphens, "_" and "/". En and em
// dashes are punctuation ("Call us—415-555-0132").
bool isJoiner(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'-' || u == u'_' || u == u'/' || u == 0x2010 || u == 0x2011 || u == 0x2012;
}

// A letter or digit of a Latin-script word: where one touches a number, the number is part of
// that word. Scripts written without spaces put a label right before a phone number.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() && c.unicode() < 0x0250;
}

// Whether the match [start, end) of `s` is glued to a word or letters, directly or by a joiner
// ("INV-2024-001200", "REF_415-555-0132", "2024-001200-DE"): part of an identifier. A label before
// a colon ("Tel:+1 …") and an extension after the number ("…-0199x204") leave it a phone number.
bool partOfAnIdentifier(const QString& s, qsizetype start, qsizetype end)
{
    const auto word = [&](qsizetype at) { return at >= 0 && at < s.size() && isWordCharacter(s[at]); };
    const auto joiner = [&](qsizetype at) { return at >= 0 && at < s.size() && isJoiner(s[at]); };
    if (word(start - 1) || (joiner(start - 1) && word(start - 2)))
        return true;
    if (extensionPattern().match(s, end, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
            .hasMatch())
        return false;
    return word(end) || (joiner(end) && word(end + 1));
}

// Whether the number at byte `start` of `text` follows a "#" (spaces between allowed): it numbers
// an order, a ticket or an issue ("Order #2024-0615-88"), however much its digits look like a
// phone number.
bool numbersSomething(const std::string& text, int start)
{
    int at = start;
    while (at > 0 && text[std::size_t(at - 1)] == ' ')
        --at;
    return at > 0 && text[std::size_t(at - 1)] == '#';
}

// The region of an address's country domain, when libphonenumber knows it.
std::optional<std::string> regionOfAddress(const QString& address)
{
    const qsizetype dot = address.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || address.size() - dot - 1 != 2)
        return std::nullopt;
    QString code = address.mid(dot + 1).toUpper();
    if (code == QLatin1String("UK"))
        code = QStringLiteral("GB");
    const std::string region = code.toStdString();
    const auto* library = phoneNumbers();
    if (!library || library->countryCodeForRegion(region) == 0)
        return std::nullopt;
    return region;
}

void addHit(std::vector<TextHit>& hits, const RecognizedLine& line, int start, int end, QString text, SensitiveKind kind)
{
    const auto box = line.boxForRange(start, end);
    if (!box || !(box->width() > 0.001) || !(box->height() > 0.001))
        return;
    hits.push_back(TextHit{std::move(text), *box, kind});
}

bool isAddressCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('%')
           || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@');
}

// An address neither begins nor ends a part with these: beside one, a space the recogniser put
// into an address splits it.
bool isInnerMark(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('+');
}

// The gap, in fractions of the frame, between the characters on either side of the space at `at`;
// none when either has no box.
std::optional<double> gapAtSpace(const RecognizedLine& line, int at)
{
    const RecognizedGlyph* left = nullptr;
    const RecognizedGlyph* right = nullptr;
    for (const auto& glyph : line.glyphs) {
        if (glyph.start + glyph.length == at)
            left = &glyph;
        else if (glyph.start == at + 1)
            right = &glyph;
    }
    if (!left || !right)
        return std::nullopt;
    return right->box.left() - left->box.right();
}

// Whether the space at `at` is narrower than the line's own word spaces: the recogniser split a
// word there. Without other spaces to compare with, narrower than a third of the characters' height.
bool isNarrowSpace(const RecognizedLine& line, int at)
{
    const auto gap = gapAtSpace(line, at);
    if (!gap)
        return false;
    std::vector<double> others;
    for (int i = 0; i < line.text.size(); ++i)
        if (i != at && line.text[i] == QLatin1Char(' '))
            if (const auto other = gapAtSpace(line, i))
                others.push_back(*other);
    if (!others.empty()) {
        std::nth_element(others.begin(), others.begin() + std::ptrdiff_t(others.size() / 2), others.end());
        return *gap < 0.75 * others[others.size() / 2];
    }
    double height = 0;
    for (const auto& glyph : line.glyphs)
        height = std::max(height, glyph.box.height());
    return *gap < height / 3;
}

// The whole address token around the pattern's match [start, end) of the line: a match that
// begins or ends at a space narrower than the line's word spaces, with a dot or hyphen on either
// side of it ("anna. schmidt@…", "ops -team@…", "…@firma.com .pl"), takes in the rest of the
// token beyond that space.
std::pair<int, int> wholeAddressToken(const RecognizedLine& line, int start, int end)
{
    const QString& s = line.text;
    const auto isPart = [&](int at) { return isAddressCharacter(s[at]) && s[at] != QLatin1Char('@'); };
    while (start >= 2 && s[start - 1] == QLatin1Char(' ') && isPart(start - 2)
           && (isInnerMark(s[start - 2]) || isInnerMark(s[start])) && isNarrowSpace(line, start - 1)) {
        start -= 1;
        while (start > 0 && isPart(start - 1))
            --start;
    }
    while (end + 1 < s.size() && s[end] == QLatin1Char(' ')
           && (s[end + 1] == QLatin1Char('.') || s[end + 1] == QLatin1Char('-')) && isNarrowSpace(line, end)) {
        int next = end + 2;
        while (next < s.size() && isPart(next))
            ++next;
        if (next == end + 2 || !s[next - 1].isLetter())
            break;
        end = next;
    }
    return {start, end};
}

// What recognition reads for an address's own characters: a typographic hyphen for its "-", and
// a "|" for a thin "l" beside a dot of its name ("|.nguyen@", "fischer.|.backup@"), where the "|"
// would cut the name short. `text` with those written as the address has them, character for
// character.
QString withAddressMarks(const QString& text)
{
    QString s = text;
    // Dashes proper are punctuation ("Contact—anna@…"); these two are hyphens.
    const auto dash = [](QChar c) { return c.unicode() == 0x2010 || c.unicode() == 0x2011; };
    for (qsizetype at = s.indexOf(QLatin1Char('@')); at >= 0; at = s.indexOf(QLatin1Char('@'), at + 1)) {
        qsizetype first = at;
        while (first > 0 && (isAddressCharacter(s[first - 1]) || dash(s[first - 1]) || s[first - 1] == QLatin1Char('|')))
            --first;
        qsizetype last = at + 1;
        while (last < s.size() && (isAddressCharacter(s[last]) || dash(s[last])))
            ++last;
        for (qsizetype i = first; i < last; ++i) {
            if (dash(s[i]))
                s[i] = QLatin1Char('-');
            else if (s[i] == QLatin1Char('|') && i + 1 < at && s[i + 1] == QLatin1Char('.'))
                s[i] = QLatin1Char('l');
        }
    }
    return s;
}

// The recogniser reads a thin "l" as "1" or "I" now and then, which in an address is never what
// it shows: a domain's last part holds letters only ("example.p1"), and an address in small
// letters holds no capital I but as the first letter of a capitalised part ("Ivan"). `s` with
// those read as "l", character for character, for finding addresses.
QString withAddressLetters(const QString& text)
{
    const QString s = withAddressMarks(text);
    QString repaired = s;
    for (qsizetype at = s.indexOf(QLatin1Char('@')); at >= 0; at = s.indexOf(QLatin1Char('@'), at + 1)) {
        qsizetype first = at;
        while (first > 0 && isAddressCharacter(s[first - 1]))
            --first;
        qsizetype last = at + 1;
        while (last < s.size() && isAddressCharacter(s[last]))
            ++last;
        const qsizetype lastPart = s.lastIndexOf(QLatin1Char('.'), last - 1) + 1;
        // An "l" whose top a bar covers reads as "!" or "|": after a single letter ending the
        // domain ("example.p!") it is the second letter of a country domain, which has two.
        if (lastPart > at + 1 && last == lastPart + 1 && last < s.size() && s[lastPart].isLower()
            && (s[last] == QLatin1Char('!') || s[last] == QLatin1Char('|'))
            && (last + 1 == s.size() || !s[last + 1].isLetterOrNumber()))
            repaired[last] = QLatin1Char('l');
        if (lastPart > at + 1 && lastPart < last) {
            bool letters = false;
            for (qsizetype i = lastPart; i < last; ++i)
                letters = letters || s[i].isLetter();
            for (qsizetype i = lastPart; i < last && letters; ++i)
                if (s[i] == QLatin1Char('1'))
                    repaired[i] = QLatin1Char('l');
        }
        bool otherCapitals = false;
        for (qsizetype i = first; i < last; ++i)
            otherCapitals = otherCapitals || (s[i].isUpper() && s[i] != QLatin1Char('I'));
        if (otherCapitals)
            continue;
        for (qsizetype i = first; i < last; ++i) {
            if (s[i] != QLatin1Char('I'))
                continue;
            const bool startsPart = i == first || !s[i - 1].isLetterOrNumber();
            if (!(startsPart && i + 1 < last && s[i + 1].isLower()))
                repaired[i] = QLatin1Char('l');
        }
    }
    return repaired;
}

QString withoutSpaces(QString text)
{
    text.remove(QLatin1Char(' '));
    return text;
}

} // namespace

QString defaultPhoneRegion()
{
    const QString code = QLocale::territoryToCode(QLocale::system().territory());
    const auto* library = phoneNumbers();
    if (code.size() != 2 || !library || library->countryCodeForRegion(code.toStdString()) == 0)
        return QStringLiteral("US");
    return code;
}

Status phoneNumbersAvailable()
{
    if (auto library = phones::phoneNumberLibrary(); !library)
        return library.error();
    return ok();
}

struct SensitiveTextMatcher::Impl {
    bool emails = false;
    bool phones = false;
    std::string region;
    std::set<std::string> seenRegions; // shown by the recording, besides the user's
    void noteRegions(const RecognizedLine& line, const std::vector<TextHit>& addresses);
    std::vector<TextHit> phoneHits(const RecognizedLine& line, const std::vector<std::string>& regions) const;
    std::vector<QString> keywords;
    // Root collation at primary strength: case and accents do not count.
    std::unique_ptr<icu::RuleBasedCollator> collator;
    std::unique_ptr<icu::BreakIterator> characters;
    std::vector<std::unique_ptr<icu::StringSearch>> searches; // one per usable keyword
    std::vector<QString> searchKeywords;
};

SensitiveTextMatcher::SensitiveTextMatcher(const SensitiveTextOptions& options, const QString& phoneRegion)
    : d(std::make_unique<Impl>())
{
    d->emails = options.detectEmails;
    d->phones = options.detectPhoneNumbers;
    d->region = phoneRegion.toStdString();
    if (options.customKeywords.empty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !collator)
        return;
    d->collator.reset(dynamic_cast<icu::RuleBasedCollator*>(collator.release()));
    if (!d->collator)
        return;
    d->collator->setStrength(icu::Collator::PRIMARY);
    // Matches begin and end on user-perceived character boundaries.
    d->characters.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        d->characters.reset();
    const icu::UnicodeString placeholder(u" ");
    for (const QString& keyword : options.customKeywords) {
        if (keyword.isEmpty())
            continue;
        status = U_ZERO_ERROR;
        auto search = std::make_unique<icu::StringSearch>(icuText(keyword), placeholder, d->collator.get(),
                                                          d->characters.get(), status);
        if (U_FAILURE(status))
            continue;
        d->searches.push_back(std::move(search));
        d->searchKeywords.push_back(keyword.toLower());
    }
}

SensitiveTextMatcher::~SensitiveTextMatcher() = default;

namespace {

// The letters a digit whose top a bar cut off is read as: "601" as "OUL", "0147" as "V14/", "96" as
// "Yb", "7" as "(", "8" as "E" (14 pixel DejaVu Sans and Liberation Sans, 2 to 3 of a digit's 10
// pixels cut).
constexpr QStringView cutDigitLetters = u"ODUuLlIi|!SZzBGdEVYb/(";

bool isCutDigit(QChar c)
{
    return cutDigitLetters.contains(c);
}

// Where a line read under a bar's edge is shaped as a phone number whose digits were cut: a "+"
// and a country code of digits, or an area code in brackets, then groups of digits and cut
// digits ("+48 OUL 234 0", "+1 303 355 V14/"). The engine reads no number there, and the shape alone
// tells it from a time, a date, an amount, a version or an order number, which are not written
// so. Each as [start, end) of `s`.
std::vector<std::pair<int, int>> cutNumberRanges(const QString& s)
{
    static const QRegularExpression shape = [] {
        // In a group after the first only, "(" is a cut 7 too ("+44 2 (940").
        const QString inGroup = QStringLiteral("[0-9%1]").arg(QRegularExpression::escape(cutDigitLetters.toString()));
        const QString digit = QStringLiteral("[0-9%1]").arg(QRegularExpression::escape(cutDigitLetters.toString().remove(QLatin1Char('('))));
        QRegularExpression p(QStringLiteral("(?<![\\w+(])(?:\\+[0-9]{1,3}|\\(%1{2,5}\\))(?:[ \\-]%2{1,4}){2,5}(?![\\w(])")
                                 .arg(digit, inGroup));
        p.optimize();
        return p;
    }();
    // As many digits as the shortest numbers have, most of them read as digits.
    constexpr int fewestDigits = 8;
    constexpr int mostDigits = 15;
    constexpr int fewestSureDigits = 5;
    constexpr int fewestBracketedDigits = 9;
    std::vector<std::pair<int, int>> ranges;
    auto it = shape.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        int digits = 0;
        int sure = 0;
        for (const QChar c : m.capturedView()) {
            sure += c.isDigit();
            digits += c.isDigit() || isCutDigit(c);
        }
        const bool bracketed = s[m.capturedStart()] == QLatin1Char('(');
        if (digits < (bracketed ? fewestBracketedDigits : fewestDigits) || digits > mostDigits || sure < fewestSureDigits)
            continue;
        ranges.emplace_back(int(m.capturedStart()), int(m.capturedEnd()));
    }
    return ranges;
}

// A cut number's name: the digits read as digits, the cut ones hidden as they would be.
QString cutNumberText(const QString& text)
{
    QString out = text.toLower();
    for (qsizetype i = 0; i < out.size(); ++i)
        if (!text[i].isDigit() && isCutDigit(text[i]))
            out[i] = QChar(0x2022);
    return out;
}

} // namespace

void SensitiveTextMatcher::Impl::noteRegions(const RecognizedLine& line, const std::vector<TextHit>& addresses)
{
    for (const auto& address : addresses)
        if (auto found = regionOfAddress(address.text))
            seenRegions.insert(*found);
    const auto* library = phoneNumbers();
    if (!library || !line.text.contains(QLatin1Char('+')))
        return;
    const QByteArray utf8 = line.text.toUtf8();
    for (const auto& number : library->regionsOf(std::string(utf8.constData(), std::size_t(utf8.size()))))
        if (number.region.size() == 2 && number.region != "ZZ")
            seenRegions.insert(number.region);
}

std::vector<TextHit> SensitiveTextMatcher::Impl::phoneHits(const RecognizedLine& line,
                                                           const std::vector<std::string>& regions) const
{
    const QString& s = line.text;
    const QByteArray utf8 = s.toUtf8();
    const std::string text(utf8.constData(), std::size_t(utf8.size()));
    std::vector<std::pair<int, int>> ranges; // bytes of UTF-8, the first region's reading wins
    const auto* library = phoneNumbers();
    if (!library)
        return {};
    const auto take = [&](const std::string& region, bool possible, bool international) {
        for (const auto& m : library->find(text, region, possible)) {
            const int start = m.start;
            const int end = m.end;
            if (start < 0 || end > utf8.size() || start >= end || !writtenAsPhoneNumber(m.raw) || startsLikeADate(m.raw)
                || writtenAsDateOrTime(m.raw) || writtenAsCount(m.raw) || continuesANumber(text, start, end)
                || numbersSomething(text, start)
                || partOfAnIdentifier(s, QString::fromUtf8(utf8.constData(), start).size(),
                                      QString::fromUtf8(utf8.constData(), end).size()))
                continue;
            if (international && m.raw.front() != '+')
                continue;
            const bool overlaps = std::any_of(ranges.begin(), ranges.end(),
                                              [&](const auto& r) { return start < r.second && r.first < end; });
            if (!overlaps)
                ranges.emplace_back(start, end);
        }
    };
    for (const auto& phoneRegion : regions)
        take(phoneRegion, false, false);
    // A number with a country code is a phone number when its length is possible for that
    // country, though the library may not know its area code ("+971 4 123 4567").
    if (s.contains(QLatin1Char('+')))
        take(regions.front(), true, true);
    std::sort(ranges.begin(), ranges.end());
    const auto characters = [&](int byte) { return int(QString::fromUtf8(utf8.constData(), byte).size()); };
    // A line read under a bar's edge: a number shaped as one with its digits cut stands for what
    // the library found of it, which is its sure part at most ("+44 20 /940" of "+44 20 /940 UYDS"),
    // unless the library found all of it.
    auto cut = line.cut ? cutNumberRanges(s) : std::vector<std::pair<int, int>>{};
    std::erase_if(cut, [&](const auto& c) {
        return std::any_of(ranges.begin(), ranges.end(),
                           [&](const auto& r) { return characters(r.first) <= c.first && c.second <= characters(r.second); });
    });
    std::vector<TextHit> hits;
    for (const auto& [start, end] : cut) {
        const std::size_t before = hits.size();
        addHit(hits, line, start, end, cutNumberText(s.mid(start, end - start)), SensitiveKind::phoneNumber);
        // Cut digits read as letters get boxes narrower than their ink, by up to 2 pixels of 14
        // pixel text at the number's ends (a fifth of a digit): its blur reaches a third of a
        // character further on each side.
        if (hits.size() > before) {
            QRectF& rect = hits.back().rect;
            const double reach = rect.width() / (end - start) / 3;
            rect.setLeft(std::max(0.0, rect.left() - reach));
            rect.setRight(std::min(1.0, rect.right() + reach));
        }
    }
    for (const auto& [byteStart, byteEnd] : ranges) {
        int start = characters(byteStart);
        int end = characters(byteEnd);
        if (std::any_of(cut.begin(), cut.end(), [&](const auto& r) { return start < r.second && r.first < end; }))
            continue;
        // A bracket opened before the number and not closed in it is the text's, around the
        // number ("(+44 20 7946 2649)"); a closed one holds its area code.
        if (s[start] == QLatin1Char('(') && !s.mid(start, end - start).contains(QLatin1Char(')')))
            while (start < end && (s[start] == QLatin1Char('(') || s[start].isSpace()))
                ++start;
        if (const auto extension = extensionPattern().match(s, end, QRegularExpression::NormalMatch,
                                                           QRegularExpression::AnchorAtOffsetMatchOption);
            extension.hasMatch())
            end = int(extension.capturedEnd());
        addHit(hits, line, start, end, s.mid(start, end - start).toLower(), SensitiveKind::phoneNumber);
    }
    if (!cut.empty())
        std::stable_sort(hits.begin(), hits.end(), [](const TextHit& a, const TextHit& b) { return a.rect.left() < b.rect.left(); });
    return hits;
}

namespace {

// The rows between the lines of text above and below `line` that share columns with it.
std::pair<double, double> roomAround(const std::vector<RecognizedLine>& lines, const RecognizedLine& line)
{
    double top = 0;
    double bottom = 1;
    const auto box = line.boxForRange(0, int(line.text.size()));
    if (!box)
        return {top, bottom};
    for (const auto& other : lines) {
        if (&other == &line)
            continue;
        const auto near = other.boxForRange(0, int(other.text.size()));
        if (!near || near->right() <= box->left() || box->right() <= near->left())
            continue;
        if (near->bottom() <= box->top())
            top = std::max(top, near->bottom());
        else if (near->top() >= box->bottom())
            bottom = std::min(bottom, near->top());
    }
    return {top, bottom};
}

void setRoom(std::vector<TextHit>& hits, double top, double bottom)
{
    for (auto& hit : hits) {
        hit.roomTop = top;
        hit.roomBottom = bottom;
    }
}

// One address wrapped over two lines: the characters [tailStart, end of line) of the first line
// and [0, headEnd) of the next.
struct WrappedAddress {
    std::size_t first = 0;
    std::size_t next = 0;
    int tailStart = 0;
    int headEnd = 0;
    QString text;
};

// The line that goes on from `lines[index]` when the text wraps: the nearest below it, no more than
// a line's height away, in the same column.
std::optional<std::size_t> nextLineOf(const std::vector<RecognizedLine>& lines, std::size_t index)
{
    const auto box = lines[index].boxForRange(0, int(lines[index].text.size()));
    if (!box)
        return std::nullopt;
    std::optional<std::size_t> found;
    double nearest = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == index)
            continue;
        const auto other = lines[i].boxForRange(0, int(lines[i].text.size()));
        if (!other || other->right() <= box->left() || box->right() <= other->left())
            continue;
        if (other->top() < box->top() + box->height() / 2 || other->top() > box->bottom() + box->height())
            continue;
        if (!found || other->top() < nearest) {
            found = i;
            nearest = other->top();
        }
    }
    return found;
}

// Addresses a line break cuts: a line that ends inside one (right after its "@", or with a "-" or
// "." after it) and the line below that goes on with the rest.
std::vector<WrappedAddress> wrappedAddresses(const std::vector<RecognizedLine>& lines)
{
    std::vector<WrappedAddress> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QString& s = lines[i].text;
        if (s.isEmpty())
            continue;
        const QChar last = s.back();
        if (last != QLatin1Char('@') && last != QLatin1Char('-') && last != QLatin1Char('.'))
            continue;
        int tailStart = int(s.size());
        while (tailStart > 0 && isAddressCharacter(s[tailStart - 1]))
            --tailStart;
        const int at = int(s.indexOf(QLatin1Char('@'), tailStart));
        if (at < 0 || at == tailStart || (last != QLatin1Char('@') && at == int(s.size()) - 1))
            continue;
        const auto next = nextLineOf(lines, i);
        if (!next)
            continue;
        const QString& t = lines[*next].text;
        int headEnd = 0;
        while (headEnd < t.size() && isAddressCharacter(t[headEnd]) && t[headEnd] != QLatin1Char('@'))
            ++headEnd;
        // A sentence after an address ending in a full stop begins a new word, often capitalised.
        if (headEnd == 0 || (last == QLatin1Char('.') && t[0].isUpper()))
            continue;
        const QString joined = withAddressLetters(s.mid(tailStart) + t.left(headEnd));
        const auto m = emailPattern().match(joined, 0, QRegularExpression::NormalMatch,
                                            QRegularExpression::AnchorAtOffsetMatchOption);
        const int tailLength = int(s.size()) - tailStart;
        if (!m.hasMatch() || m.capturedEnd() <= tailLength)
            continue;
        found.push_back({i, *next, tailStart, int(m.capturedEnd()) - tailLength, m.captured().toLower()});
    }
    return found;
}

} // namespace

SensitiveTextMatcher::FrameMatches SensitiveTextMatcher::collect(const std::vector<RecognizedLine>& lines)
{
    FrameMatches frame;
    frame.reserve(lines.size());
    const auto wrapped = d->emails ? wrappedAddresses(lines) : std::vector<WrappedAddress>{};
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto& line = lines[index];
        const QString& s = line.text;
        if (s.isEmpty())
            continue;
        LineMatches matches;
        int lastEmailEnd = 0;
        if (d->emails) {
            // Where an address runs on to the next line, what this line holds of it is no address.
            int wrapStart = int(s.size());
            for (const auto& w : wrapped)
                if (w.first == index)
                    wrapStart = w.tailStart;
            // Both parts of a wrapped address are blurred, each named by the whole address.
            for (const auto& w : wrapped) {
                if (w.next == index) {
                    addHit(matches.emails, line, 0, w.headEnd, w.text, SensitiveKind::email);
                    lastEmailEnd = w.headEnd;
                }
            }
            const QString letters = withAddressLetters(s);
            auto it = emailPattern().globalMatch(letters);
            while (it.hasNext()) {
                const auto m = it.next();
                const auto [start, end] = wholeAddressToken(line, int(m.capturedStart()), int(m.capturedEnd()));
                if (!matches.emails.empty() && start < lastEmailEnd)
                    continue; // the previous address took it in
                if (end > wrapStart)
                    break;
                addHit(matches.emails, line, start, end, withoutSpaces(letters.mid(start, end - start)).toLower(),
                       SensitiveKind::email);
                lastEmailEnd = end;
            }
            for (const auto& w : wrapped)
                if (w.first == index)
                    addHit(matches.emails, line, w.tailStart, int(s.size()), w.text, SensitiveKind::email);
        }
        if (d->phones) {
            d->noteRegions(line, matches.emails);
            if (mayHoldPhoneNumber(s) || (line.cut && !cutNumberRanges(s).empty()))
                matches.numbers = line;
        }
        if (!d->searches.empty()) {
            const icu::UnicodeString text = icuText(s);
            for (std::size_t k = 0; k < d->searches.size(); ++k) {
                auto& search = *d->searches[k];
                UErrorCode status = U_ZERO_ERROR;
                search.setText(text, status);
                if (U_FAILURE(status))
                    continue;
                for (int32_t at = search.first(status); U_SUCCESS(status) && at != USEARCH_DONE; at = search.next(status))
                    addHit(matches.keywords, line, at, at + search.getMatchedLength(), d->searchKeywords[k],
                           SensitiveKind::keyword);
            }
        }
        if (!matches.emails.empty() || matches.numbers || !matches.keywords.empty()) {
            std::tie(matches.roomTop, matches.roomBottom) = roomAround(lines, line);
            setRoom(matches.emails, matches.roomTop, matches.roomBottom);
            setRoom(matches.keywords, matches.roomTop, matches.roomBottom);
            frame.push_back(std::move(matches));
        }
    }
    return frame;
}

std::vector<TextHit> SensitiveTextMatcher::finish(const FrameMatches& frame) const
{
    std::vector<TextHit> hits;
    const auto regions = phoneRegions();
    for (const auto& line : frame) {
        hits.insert(hits.end(), line.emails.begin(), line.emails.end());
        if (line.numbers) {
            auto numbers = d->phoneHits(*line.numbers, regions);
            setRoom(numbers, line.roomTop, line.roomBottom);
            hits.insert(hits.end(), numbers.begin(), numbers.end());
        }
        hits.insert(hits.end(), line.keywords.begin(), line.keywords.end());
    }
    return hits;
}

std::vector<TextHit> SensitiveTextMatcher::match(const std::vector<RecognizedLine>& lines)
{
    return finish(collect(lines));
}

std::vector<std::string> SensitiveTextMatcher::phoneRegions() const
{
    std::vector<std::string> regions{d->region};
    for (const auto& other : d->seenRegions)
        if (other != d->region)
            regions.push_back(other);
    return regions;
}

bool readsWhole(SensitiveKind kind, const QString& reading)
{
    if (reading.isEmpty())
        return false;
    switch (kind) {
    case SensitiveKind::email: {
        const auto m = emailPattern().match(reading, 0, QRegularExpression::NormalMatch,
                                            QRegularExpression::AnchorAtOffsetMatchOption);
        return m.hasMatch() && m.capturedLength() == reading.size() && reading.front().isLetterOrNumber();
    }
    case SensitiveKind::phoneNumber:
        return reading.count(QLatin1Char('(')) == reading.count(QLatin1Char(')'));
    case SensitiveKind::keyword:
        return true;
    }
    return true;
}

bool mayHoldMisreadAddress(const QString& text)
{
    // A run of address characters without "@", neither begun nor ended beside one, ending in a
    // domain's last part.
    static const QRegularExpression pattern = [] {
        QRegularExpression p(QStringLiteral("(?<![A-Za-z0-9._%+\\-@])[A-Za-z0-9._%+\\-]{3,}\\.[A-Za-z]{2,}(?![A-Za-z0-9_%+\\-@])"));
        p.optimize();
        return p;
    }();
    return text.contains(pattern);
}

Result<std::vector<TextHit>> recognizeSensitiveText(TextRecognizer& recognizer, const QImage& frame,
                                                    SensitiveTextMatcher& matcher)
{
    auto lines = recognizer.recognize(frame);
    if (!lines)
        return lines.error();
    return matcher.match(*lines);
}

} // namespace kelvara
