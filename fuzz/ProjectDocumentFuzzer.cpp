// Any bytes into the project-document decoder. Whatever decodes must encode again, and the encoding
// must decode to the same bytes; the timeline items must survive their editor conversion.

#include "project/ProjectSnapshot.h"
#include "project/TimelineItemConversion.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>

using namespace kelvara;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Result<ProjectSnapshot> decoded = decodeProjectDocument(bytes);
    if (!decoded)
        return 0;
    const Result<QByteArray> encoded = encodeProjectDocument(*decoded);
    if (!encoded) {
        std::fprintf(stderr, "decoded document does not encode: %s\n", qPrintable(encoded.error().message));
        std::abort();
    }
    const Result<ProjectSnapshot> again = decodeProjectDocument(*encoded);
    if (!again || *encodeProjectDocument(*again) != *encoded) {
        std::fprintf(stderr, "encoding does not read back the same\n");
        std::abort();
    }
    if (decoded->timelineItems) {
        for (const TimelineItemSnap& record : *decoded->timelineItems) {
            const auto item = makeTimelineItem(record);
            if (!makeTimelineItemSnap(*item).toJson()) {
                std::fprintf(stderr, "restored item does not encode\n");
                std::abort();
            }
        }
    }
    return 0;
}
