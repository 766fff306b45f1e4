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

std::vector<TextHit> SensitiveTextMatcher::match(const std::vector<RecognizedLine>& lines)
{
    std::vector<TextHit> hits;
    for (const auto& line : lines) {
        const QString& s = line.text;
        if (s.isEmpty())
            continue;
        if (d->emails) {
            auto it = emailPattern().globalMatch(s);
            while (it.hasNext()) {
                const auto m = it.next();
                addHit(hits, line, int(m.capturedStart()), int(m.capturedEnd()), m.captured().toLower());
            }
        }
        if (d->phones) {
            const QByteArray utf8 = s.toUtf8();
            PhoneNumberMatcher matcher(phoneNumbers(), std::string(utf8.constData(), std::size_t(utf8.size())), d->region,
                                       PhoneNumberMatcher::VALID, std::numeric_limits<int>::max());
            PhoneNumberMatch m;
            while (matcher.HasNext() && matcher.Next(&m)) {
                // The matcher counts bytes of UTF-8.
                if (m.start() < 0 || m.end() > utf8.size() || m.start() >= m.end())
                    continue;
                const int start = int(QString::fromUtf8(utf8.constData(), m.start()).size());
                const int end = int(QString::fromUtf8(utf8.constData(), m.end()).size());
                addHit(hits, line, start, end, s.mid(start, end - start).toLower());
            }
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
                    addHit(hits, line, at, at + search.getMatchedLength(), d->searchKeywords[k]);
            }
        }
    }
    return hits;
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
