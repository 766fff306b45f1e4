#include "privacy/SensitiveTextMatching.h"

#include <QLocale>
#include <QRegularExpression>

#include <phonenumbers/logger.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>

namespace kelvara {

namespace {

using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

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

// The library's singleton; its logger is made silent before first use, as it could quote numbers.
const PhoneNumberUtil& phoneNumbers()
{
    static std::once_flag once;
    std::call_once(once, [] { PhoneNumberUtil::GetInstance()->SetLogger(new i18n::phonenumbers::NullLogger()); });
    return *PhoneNumberUtil::GetInstance();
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
    if (phoneNumbers().GetCountryCodeForRegion(region) == 0)
        return std::nullopt;
    return region;
}

void addHit(std::vector<TextHit>& hits, const RecognizedLine& line, int start, int end, QString text)
{
    const auto box = line.boxForRange(start, end);
    if (!box || !(box->width() > 0.001) || !(box->height() > 0.001))
        return;
    hits.push_back(TextHit{std::move(text), *box});
}

} // namespace

QString defaultPhoneRegion()
{
    const QString code = QLocale::territoryToCode(QLocale::system().territory());
    if (code.size() != 2 || phoneNumbers().GetCountryCodeForRegion(code.toStdString()) == 0)
        return QStringLiteral("US");
    return code;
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

void SensitiveTextMatcher::Impl::noteRegions(const RecognizedLine& line, const std::vector<TextHit>& addresses)
{
    for (const auto& address : addresses)
        if (auto found = regionOfAddress(address.text))
            seenRegions.insert(*found);
    if (!line.text.contains(QLatin1Char('+')))
        return;
    // Only numbers with a country code parse without a region.
    const QByteArray utf8 = line.text.toUtf8();
    PhoneNumberMatcher matcher(phoneNumbers(), std::string(utf8.constData(), std::size_t(utf8.size())), "ZZ",
                               PhoneNumberMatcher::VALID, std::numeric_limits<int>::max());
    PhoneNumberMatch m;
    while (matcher.HasNext() && matcher.Next(&m)) {
        std::string found;
        phoneNumbers().GetRegionCodeForNumber(m.number(), &found);
        if (found.size() == 2 && found != "ZZ")
            seenRegions.insert(found);
    }
}

std::vector<TextHit> SensitiveTextMatcher::Impl::phoneHits(const RecognizedLine& line,
                                                           const std::vector<std::string>& regions) const
{
    const QString& s = line.text;
    const QByteArray utf8 = s.toUtf8();
    const std::string text(utf8.constData(), std::size_t(utf8.size()));
    std::vector<std::pair<int, int>> ranges; // bytes of UTF-8, the first region's reading wins
    for (const auto& phoneRegion : regions) {
        PhoneNumberMatcher matcher(phoneNumbers(), text, phoneRegion, PhoneNumberMatcher::VALID,
                                   std::numeric_limits<int>::max());
        PhoneNumberMatch m;
        while (matcher.HasNext() && matcher.Next(&m)) {
            const int start = m.start();
            const int end = m.end();
            if (start < 0 || end > utf8.size() || start >= end || !writtenAsPhoneNumber(m.raw_string()))
                continue;
            const bool overlaps = std::any_of(ranges.begin(), ranges.end(),
                                              [&](const auto& r) { return start < r.second && r.first < end; });
            if (!overlaps)
                ranges.emplace_back(start, end);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<TextHit> hits;
    for (const auto& [byteStart, byteEnd] : ranges) {
        const int start = int(QString::fromUtf8(utf8.constData(), byteStart).size());
        const int end = int(QString::fromUtf8(utf8.constData(), byteEnd).size());
        addHit(hits, line, start, end, s.mid(start, end - start).toLower());
    }
    return hits;
}

SensitiveTextMatcher::FrameMatches SensitiveTextMatcher::collect(const std::vector<RecognizedLine>& lines)
{
    FrameMatches frame;
    frame.reserve(lines.size());
    for (const auto& line : lines) {
        const QString& s = line.text;
        if (s.isEmpty())
            continue;
        LineMatches matches;
        if (d->emails) {
            auto it = emailPattern().globalMatch(s);
            while (it.hasNext()) {
                const auto m = it.next();
                addHit(matches.emails, line, int(m.capturedStart()), int(m.capturedEnd()), m.captured().toLower());
            }
        }
        if (d->phones) {
            d->noteRegions(line, matches.emails);
            if (mayHoldPhoneNumber(s))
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
                    addHit(matches.keywords, line, at, at + search.getMatchedLength(), d->searchKeywords[k]);
            }
        }
        if (!matches.emails.empty() || matches.numbers || !matches.keywords.empty())
            frame.push_back(std::move(matches));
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

Result<std::vector<TextHit>> recognizeSensitiveText(TextRecognizer& recognizer, const QImage& frame,
                                                    SensitiveTextMatcher& matcher)
{
    auto lines = recognizer.recognize(frame);
    if (!lines)
        return lines.error();
    return matcher.match(*lines);
}

} // namespace kelvara
