#pragma once

// A colour as four sRGB components, the stored form of colours in presets and project documents:
// {"r": …, "g": …, "b": …, "a": …}, all four required numbers.

#include "core/JsonCoding.h"
#include "core/Result.h"

#include <QColor>

namespace kelvara {

struct CodableColor {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    bool operator==(const CodableColor&) const = default;

    // The colour's sRGB components, unclamped (extended-range colours keep values outside 0–1).
    static CodableColor fromColor(const QColor& color);
    // An sRGB colour made from the components. Components beyond what a colour can hold are
    // limited to its range, so a colour read from a document can always be written again.
    QColor color() const;

    Result<Json> toJson() const;
    static Result<CodableColor> fromJson(const Json& json);
};

} // namespace kelvara
