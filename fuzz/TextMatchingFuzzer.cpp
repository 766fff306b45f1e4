// Recognised lines into the sensitive-text matcher: what it looks for (addresses, phone numbers,
// keywords) and the lines, each character's box where recognition placed it, all from the input.
// Every hit must have a box of the frame, and its text must be lower-cased.

#include "privacy/SensitiveTextMatching.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QRectF>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelvara;

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

QString consumeText(FuzzedDataProvider& input, std::size_t longest)
{
    const std::string bytes = input.ConsumeRandomLengthString(longest);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    SensitiveTextOptions options;
    options.detectEmails = input.ConsumeBool();
    options.detectPhoneNumbers = input.ConsumeBool();
    for (int n = input.ConsumeIntegralInRange(0, 3); n > 0; --n)
        options.customKeywords.push_back(consumeText(input, 24).toLower());
    const QString region = input.PickValueInArray({QStringLiteral("US"), QStringLiteral("DE"), QStringLiteral("JP"),
                                                   QStringLiteral("ZZ"), QString()});
    SensitiveTextMatcher matcher(options, region);

    std::vector<RecognizedLine> lines(std::size_t(input.ConsumeIntegralInRange(0, 3)));
    for (RecognizedLine& line : lines) {
        line.text = consumeText(input, 200);
        // Boxes as recognition gives them: most in order and inside the frame, some not.
        int at = 0;
        for (int n = input.ConsumeIntegralInRange(0, 60); n > 0 && at <= line.text.size() + 4; --n) {
            RecognizedGlyph glyph;
            glyph.start = input.ConsumeBool() ? at : input.ConsumeIntegralInRange(-4, int(line.text.size()) + 4);
            glyph.length = input.ConsumeIntegralInRange(0, 4);
            glyph.box = QRectF(input.ConsumeFloatingPointInRange(-0.1, 1.1), input.ConsumeFloatingPointInRange(-0.1, 1.1),
                               input.ConsumeFloatingPointInRange(0.0, 0.5), input.ConsumeFloatingPointInRange(0.0, 0.2));
            at = glyph.start + glyph.length + 1;
            line.glyphs.push_back(glyph);
        }
    }
    for (const TextHit& hit : matcher.match(lines)) {
        if (hit.text != hit.text.toLower())
            fail("a hit's text is not lower-cased");
        if (!(hit.rect.width() > 0.001 && hit.rect.height() > 0.001))
            fail("a hit without a box");
    }
    return 0;
}
