// The bodies of the messages a scan and its recognition worker send each other: the first byte
// picks the decoder (job, ready, result), the rest is the body. What is accepted must be usable:
// a picture of the size it says, glyphs inside their lines and boxes that are numbers, and it must
// read back the same once written again.

#include "platform/ocr/RecognitionWire.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace kelvara;

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

QByteArray bodyOf(const QByteArray& message)
{
    return message.mid(qsizetype(ocrwire::headerSize));
}

void checkResult(const QByteArray& body)
{
    const auto result = ocrwire::decodeResult(body);
    if (!result || !result->lines)
        return;
    for (const RecognizedLine& line : *result->lines) {
        for (const RecognizedGlyph& glyph : line.glyphs) {
            if (glyph.start < 0 || glyph.length < 0 || qsizetype(glyph.start) + glyph.length > line.text.size())
                fail("a glyph beyond its line");
            if (!std::isfinite(glyph.box.x()) || !std::isfinite(glyph.box.width()) || !std::isfinite(glyph.readHeight))
                fail("a glyph whose box is no number");
        }
        // What the user's scan then asks of a line.
        (void)line.boxForRange(0, int(line.text.size()));
    }
    if (bodyOf(ocrwire::encodeResult(result->id, result->lines)) != body)
        fail("a result reads back differently");
}

void checkJob(const QByteArray& body)
{
    const auto job = ocrwire::decodeJob(body);
    if (!job)
        return;
    if (job->picture.isNull() || job->picture.width() > ocrwire::longestSide || job->picture.height() > ocrwire::longestSide)
        fail("a job's picture is not one it may send");
    const auto again = ocrwire::decodeJob(bodyOf(ocrwire::encodeJob(job->id, job->first, job->picture)));
    if (!again || again->id != job->id || again->first != job->first || again->picture != job->picture)
        fail("a job reads back differently");
}

void checkReady(const QByteArray& body)
{
    const auto ready = ocrwire::decodeReady(body);
    if (ready && bodyOf(ocrwire::encodeReady(*ready)) != body)
        fail("a ready reads back differently");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0:
        checkJob(body);
        break;
    case 1:
        checkReady(body);
        break;
    default:
        checkResult(body);
        break;
    }
    return 0;
}
