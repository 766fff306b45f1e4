#include "core/JsonCoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvara;

namespace {

enum class Shape { arrow, circle };

struct Sample {
    double time = 0;
    double x = 0;
    bool pressed = false;
    QString label;
    Shape shape = Shape::arrow;
    std::optional<double> scale;
};

} // namespace

namespace kelvara {
template <>
struct EnumTable<Shape> {
    static constexpr std::array<EnumEntry<Shape>, 2> entries{{{Shape::arrow, "Arrow"}, {Shape::circle, "Circle"}}};
};
} // namespace kelvara

namespace {

Result<Sample> decodeSample(const Json& json)
{
    JsonReader r(json, QStringLiteral("Sample"));
    Sample s;
    s.time = r.nonNegative("time");
    s.x = r.number("x");
    s.pressed = r.boolean("pressed");
    s.label = r.string("label");
    s.shape = r.enumeration<Shape>("shape");
    s.scale = r.optionalNumber("scale");
    return r.finish(std::move(s));
}

Result<Json> encodeSample(const Sample& s)
{
    JsonWriter w(QStringLiteral("Sample"));
    w.number("time", s.time).number("x", s.x).boolean("pressed", s.pressed).string("label", s.label);
    w.enumeration("shape", s.shape).optionalNumber("scale", s.scale);
    return w.finish();
}

} // namespace

TEST(JsonCoding, roundTripKeepsKeyOrder)
{
    Sample s{1.5, -2.0, true, QStringLiteral("hé"), Shape::circle, 2.0};
    const auto encoded = encodeSample(s);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->dump(), R"({"time":1.5,"x":-2.0,"pressed":true,"label":"hé","shape":"Circle","scale":2.0})");
    const auto decoded = decodeSample(*encoded);
    ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
    EXPECT_EQ(decoded->label, s.label);
    EXPECT_EQ(decoded->shape, Shape::circle);
    EXPECT_EQ(decoded->scale, 2.0);
}

TEST(JsonCoding, strictDecodeFailures)
{
    const Json good = Json::parse(R"({"time":1,"x":2,"pressed":false,"label":"a","shape":"Arrow"})");
    ASSERT_TRUE(decodeSample(good));

    struct Case {
        const char* patch;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"time":null})", "Sample.time: missing"},
        {R"({"x":"2"})", "Sample.x: expected a number"},
        {R"({"time":-0.5})", "Sample.time: must not be negative"},
        {R"({"pressed":1})", "Sample.pressed: expected true or false"},
        {R"({"shape":"arrow"})", "Sample.shape: unknown value \"arrow\""},
        {R"({"label":3})", "Sample.label: expected a string"},
        {R"({"scale":"big"})", "Sample.scale: expected a number"},
    };
    for (const auto& c : cases) {
        Json bad = good;
        bad.merge_patch(Json::parse(c.patch));
        const auto result = decodeSample(bad);
        ASSERT_FALSE(result) << c.patch;
        EXPECT_EQ(result.error().message.toStdString(), c.expected) << c.patch;
    }
    EXPECT_FALSE(decodeSample(Json::array()));
}

TEST(JsonCoding, integersOutsideTheSignedRangeAreRefusedNotWrapped)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected; // nothing: refused
    };
    const Case cases[] = {
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"2.0", 2},
        {"2.5", std::nullopt},
    };
    for (const auto& c : cases) {
        const Json json = Json::parse(std::string(R"({"n":)") + c.text + "}");
        JsonReader r(json, QStringLiteral("Sample"));
        const std::int64_t value = r.integer("n");
        const auto result = r.finish(value);
        if (c.expected) {
            ASSERT_TRUE(result) << c.text;
            EXPECT_EQ(*result, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(result) << c.text;
            EXPECT_EQ(result.error().message.toStdString(), "Sample.n: expected an integer") << c.text;
        }
    }
}

TEST(JsonCoding, writerRefusesNonFiniteNumbersNamingTheField)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        Sample s;
        s.x = bad;
        const auto encoded = encodeSample(s);
        ASSERT_FALSE(encoded);
        EXPECT_EQ(encoded.error().message, QStringLiteral("Sample.x: not a finite number"));
    }
}

TEST(JsonCoding, nestedErrorsNameTheirPath)
{
    const Json outer = Json::parse(R"({"sample":{"time":1,"x":2,"pressed":false,"label":"a","shape":"Square"}})");
    JsonReader r(outer, QStringLiteral("Outer"));
    r.nested("sample", decodeSample);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()->message, QStringLiteral("Outer > Sample.shape: unknown value \"Square\""));
}
