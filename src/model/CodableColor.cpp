#include "model/CodableColor.h"

#include <algorithm>

namespace kelvara {

namespace {

// Extended-range colours hold half floats; beyond this they would turn infinite.
constexpr double kLargestComponent = 65504.0;

float component(double value)
{
    return static_cast<float>(std::clamp(value, -kLargestComponent, kLargestComponent));
}

} // namespace

CodableColor CodableColor::fromColor(const QColor& color)
{
    QColor srgb = color;
    if (srgb.spec() != QColor::Rgb && srgb.spec() != QColor::ExtendedRgb)
        srgb = srgb.toRgb();
    return CodableColor{srgb.redF(), srgb.greenF(), srgb.blueF(), srgb.alphaF()};
}

QColor CodableColor::color() const
{
    // Alpha outside 0–1 would give an invalid colour.
    return QColor::fromRgbF(component(r), component(g), component(b), static_cast<float>(std::clamp(a, 0.0, 1.0)));
}

Result<Json> CodableColor::toJson() const
{
    return JsonWriter(QStringLiteral("CodableColor")).number("r", r).number("g", g).number("b", b).number("a", a).finish();
}

Result<CodableColor> CodableColor::fromJson(const Json& json)
{
    JsonReader reader(json, QStringLiteral("CodableColor"));
    CodableColor color;
    color.r = reader.number("r");
    color.g = reader.number("g");
    color.b = reader.number("b");
    color.a = reader.number("a");
    return reader.finish(color);
}

} // namespace kelvara
