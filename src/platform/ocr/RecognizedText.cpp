#include "platform/ocr/RecognizedText.h"

namespace kelvara {

std::optional<QRectF> RecognizedLine::boxForRange(int start, int end) const
{
    std::optional<QRectF> box;
    for (const auto& glyph : glyphs) {
        if (glyph.start + glyph.length <= start || glyph.start >= end)
            continue;
        box = box ? box->united(glyph.box) : glyph.box;
    }
    return box;
}

} // namespace kelvara
