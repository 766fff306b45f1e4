#pragma once

// Picks the sensitive parts out of recognised lines: e-mail addresses (a fixed pattern), phone
// numbers (libphonenumber, in the user's region) and the user's keywords (ICU search that ignores
// case and accents and matches whole user-perceived characters only). Each match becomes a hit
// with the box of the characters it covers.

#include "platform/ocr/RecognizedText.h"
#include "platform/ocr/TextRecognizer.h"
#include "privacy/SensitiveTextRecords.h"

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

namespace kelvara {

// The region whose national phone formats are looked for: the user's locale's territory, "US"
// when it has none or libphonenumber does not know it.
QString defaultPhoneRegion();

class SensitiveTextMatcher {
public:
    // Reads `detectEmails`, `detectPhoneNumbers` and `customKeywords` of the options.
    explicit SensitiveTextMatcher(const SensitiveTextOptions& options, const QString& phoneRegion = defaultPhoneRegion());
    ~SensitiveTextMatcher();
    SensitiveTextMatcher(const SensitiveTextMatcher&) = delete;
    SensitiveTextMatcher& operator=(const SensitiveTextMatcher&) = delete;

    // Hits line by line; within a line the addresses, then the phone numbers, then the keywords
    // (keyword by keyword, each left to right).
    std::vector<TextHit> match(const std::vector<RecognizedLine>& lines);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Recognises one frame and matches what it reads; fails with the recognition's error.
Result<std::vector<TextHit>> recognizeSensitiveText(TextRecognizer& recognizer, const QImage& frame,
                                                    SensitiveTextMatcher& matcher);

} // namespace kelvara
