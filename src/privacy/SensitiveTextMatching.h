#pragma once

// Picks the sensitive parts out of recognised lines: e-mail addresses (a fixed pattern), phone
// numbers (libphonenumber, loaded on first use) and the user's keywords (ICU search that ignores case and accents and
// matches whole user-perceived characters only). Each match becomes a hit with the box of the
// characters it covers.
//
// Phone numbers written internationally ("+41 44 668 18 00") count in any region. National ones
// count for the user's region and for the regions the recording itself shows: those of its
// international numbers and of its addresses' country domains. A national number must be written
// as one (grouped, or with its area code in brackets): a plain run of digits is as likely an order
// number. In a line read under a bar's edge, whose digits lost their tops and read as letters, a
// number is found by its shape: "+" and a country code, or an area code in brackets, then groups.

#include "platform/ocr/RecognizedText.h"
#include "platform/ocr/TextRecognizer.h"
#include "privacy/SensitiveTextRecords.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvara {

// The region whose national phone formats are looked for: the user's locale's territory, "US"
// when it has none or libphonenumber does not know it.
QString defaultPhoneRegion();

// Whether phone numbers can be looked for: their library's module loads. Its error when not.
Status phoneNumbersAvailable();

class SensitiveTextMatcher {
public:
    // Reads `detectEmails`, `detectPhoneNumbers` and `customKeywords` of the options.
    explicit SensitiveTextMatcher(const SensitiveTextOptions& options, const QString& phoneRegion = defaultPhoneRegion());
    ~SensitiveTextMatcher();
    SensitiveTextMatcher(const SensitiveTextMatcher&) = delete;
    SensitiveTextMatcher& operator=(const SensitiveTextMatcher&) = delete;

    // The matches of one recognised frame, its phone numbers still to be looked for: which regions
    // count is known only once the whole recording has been read.
    struct LineMatches {
        std::vector<TextHit> emails;
        std::optional<RecognizedLine> numbers; // the line, when it may hold a phone number
        std::vector<TextHit> keywords;
        double roomTop = 0; // the lines' neighbours above and below (`TextHit::roomTop`)
        double roomBottom = 1;
    };
    using FrameMatches = std::vector<LineMatches>;

    // Matches addresses and keywords, and notes the regions the lines show.
    FrameMatches collect(const std::vector<RecognizedLine>& lines);
    // The frame's hits, with phone numbers for the regions noted so far: line by line; within a
    // line the addresses, then the phone numbers (left to right), then the keywords (keyword by
    // keyword, each left to right).
    std::vector<TextHit> finish(const FrameMatches& frame) const;
    // Both at once: the regions of this frame and of those collected before count.
    std::vector<TextHit> match(const std::vector<RecognizedLine>& lines);

    // The regions whose national numbers count: the user's first, then the others in order.
    std::vector<std::string> phoneRegions() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Whether `reading` is a whole text of its kind as written: an address from the first character
// of its name to the end of its domain, a phone number without a bracket left open around it.
// A finding is named by such a reading where it has one.
bool readsWhole(SensitiveKind kind, const QString& reading);

// Whether `text` holds what looks like an address but for its "@" (a name and a domain joined by
// another character, as the engine may read a small "@"): worth reading again, larger.
bool mayHoldMisreadAddress(const QString& text);

// Recognises one frame and matches what it reads; fails with the recognition's error.
Result<std::vector<TextHit>> recognizeSensitiveText(TextRecognizer& recognizer, const QImage& frame,
                                                    SensitiveTextMatcher& matcher);

} // namespace kelvara
