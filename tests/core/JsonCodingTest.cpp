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

// Every level names its record and key, lists their index, and the first problem's kind survives.
TEST(JsonCoding, nestedErrorsNameTheirPath)
{
    const Json sample = Json::parse(R"({"time":1,"x":2,"pressed":false,"label":"a","shape":"Arrow"})");
    struct Case {
        const char* name;
        Json outer;
        const char* expected;
    };
    Json badShape = sample;
    badShape["shape"] = "Square";
    Json badX = sample;
    badX["x"] = "2";
    const Case cases[] = {
        {"nested record", Json{{"sample", badShape}, {"samples", Json::array()}},
         "Outer.sample > Sample.shape: unknown value \"Square\""},
        {"nested not an object", Json{{"sample", 3}, {"samples", Json::array()}}, "Outer.sample > Sample: expected an object"},
        {"nested missing", Json{{"samples", Json::array()}}, "Outer.sample: missing"},
        {"list element", Json{{"sample", sample}, {"samples", Json::array({sample, badX})}},
         "Outer.samples[1] > Sample.x: expected a number"},
        {"list not an array", Json{{"sample", sample}, {"samples", sample}}, "Outer.samples: expected an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonReader r(c.outer, QStringLiteral("Outer"));
        r.nested("sample", decodeSample);
        r.list("samples", decodeSample);
        const auto result = r.finish(0);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message.toStdString(), c.expected);
        EXPECT_TRUE(result.error().is(ErrorKind::unreadable));
    }

    const auto list = decodeList(Json::array({sample, sample, badShape}), decodeSample);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, QStringLiteral("[2] > Sample.shape: unknown value \"Square\""));
}

TEST(JsonCoding, writerNamesTheNestedPathAndKeepsTheKind)
{
    Sample bad;
    bad.x = std::nan("");
    JsonWriter nested(QStringLiteral("Outer"));
    nested.nested("sample", encodeSample(bad));
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.finish().error().message, QStringLiteral("Outer.sample > Sample.x: not a finite number"));

    JsonWriter list(QStringLiteral("Outer"));
    list.list("samples", std::vector<Sample>{Sample{}, bad}, encodeSample);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.finish().error().message, QStringLiteral("Outer.samples[1] > Sample.x: not a finite number"));
    EXPECT_EQ(list.finish().error().kind, encodeSample(bad).error().kind);
}

namespace {

constexpr JsonLimits kTestLimits{1 << 20, 8};

std::string nested(std::size_t depth, const std::string& open, const std::string& close)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// An object with `count` keys k0, k1, ... and `repeat` given a second time at the end.
std::string objectWithKeys(int count, const std::string& repeat)
{
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    return text + "\"" + repeat + "\":true}";
}

} // namespace

TEST(ParseJson, documentsWithinTheLimitsReadAsTheLibraryReadsThem)
{
    for (const std::string& text : {std::string(R"({"b":1,"a":[true,null,"x",-2,3.5,18446744073709551615],"c":{}})"),
                                   std::string("[]"), std::string("\"s\""), nested(8, "[", "]"),
                                   nested(7, "{\"a\":", "}"), objectWithKeys(40, "other"),
                                   std::string(R"([{"a":1},{"a":2}])")}) {
        const Result<Json> parsed = parseJson(text, kTestLimits);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().message.toStdString();
        EXPECT_EQ(*parsed, Json::parse(text)) << text;
        EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << "key order is kept: " << text;
    }
}

TEST(ParseJson, documentsBeyondTheLimitsOrWithRepeatedKeysAreRefused)
{
    struct Case {
        std::string text;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {nested(9, "[", "]"), ErrorKind::tooLarge, "nested deeper than 8 levels"},
        {nested(5, "[", "]") + nested(9, "{\"a\":", "}"), ErrorKind::unreadable, "not valid JSON (at byte 12)"},
        {"[" + nested(9, "{\"a\":", "}") + "]", ErrorKind::tooLarge, "nested deeper than 8 levels"},
        {nested(100000, "[", "]"), ErrorKind::tooLarge, "nested deeper than 8 levels"},
        {std::string(100000, '['), ErrorKind::tooLarge, "nested deeper than 8 levels"},
        {std::string((1 << 20) + 1, ' '), ErrorKind::tooLarge, "larger than 1048576 bytes"},
        {R"({"a":1,"a":2})", ErrorKind::unreadable, "the key \"a\" appears twice in one object"},
        {objectWithKeys(3, "k1"), ErrorKind::unreadable, "the key \"k1\" appears twice in one object"},
        {objectWithKeys(40, "k3"), ErrorKind::unreadable, "the key \"k3\" appears twice in one object"},
        {R"([{"x":{"t":1,"t":1}}])", ErrorKind::unreadable, "the key \"t\" appears twice in one object"},
        {R"({")" + std::string(60, 'q') + R"(":1,")" + std::string(60, 'q') + R"(":2})", ErrorKind::unreadable,
         "the key \"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq...\" appears twice in one object"},
        {"", ErrorKind::unreadable, "not valid JSON (at byte 1)"},
        {"{\"a\":1} x", ErrorKind::unreadable, "not valid JSON (at byte 9)"},
        {"-----BEGIN PRIVATE KEY-----", ErrorKind::unreadable, "not valid JSON (at byte 2)"},
    };
    for (const Case& c : cases) {
        const Result<Json> parsed = parseJson(c.text, kTestLimits);
        ASSERT_FALSE(parsed) << c.text.substr(0, 40);
        EXPECT_EQ(parsed.error().kind, c.kind) << c.text.substr(0, 40);
        EXPECT_EQ(parsed.error().message.toStdString(), c.message) << c.text.substr(0, 40);
    }
}

TEST(ParseJson, streamedArrayElementsArriveOneByOneAndKeepTheirPlace)
{
    const std::string text =
        R"({"first":1,"events":[{"t":0},{"t":1,"n":[2,{"d":3}]},5],"inner":{"events":[1,2]},"last":[9]})";
    std::vector<std::string> taken;
    std::vector<std::size_t> indices;
    const JsonArrayStream streams[] = {{"events", [&](const Json& element, std::size_t index) {
                                            taken.push_back(element.dump());
                                            indices.push_back(index);
                                            return ok();
                                        }}};
    const Result<Json> parsed = parseJson(text, kTestLimits, streams);
    ASSERT_TRUE(parsed) << parsed.error().message.toStdString();
    EXPECT_EQ(parsed->dump(), R"({"first":1,"events":[],"inner":{"events":[1,2]},"last":[9]})");
    EXPECT_EQ(taken, (std::vector<std::string>{R"({"t":0})", R"({"t":1,"n":[2,{"d":3}]})", "5"}));
    EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 2}));

    // Nesting inside a streamed element counts towards the depth like anywhere else.
    EXPECT_FALSE(parseJson(R"({"events":[[[[[[[[0]]]]]]]]})", kTestLimits, streams));

    // A key that does not hold an array stays in the tree for the decoder to judge.
    taken.clear();
    const Result<Json> scalar = parseJson(R"({"events":{"a":[1]}})", kTestLimits, streams);
    ASSERT_TRUE(scalar);
    EXPECT_EQ(scalar->dump(), R"({"events":{"a":[1]}})");
    EXPECT_TRUE(taken.empty());
}

TEST(ParseJson, anElementRefusedByItsStreamEndsTheParseWithThatError)
{
    int seen = 0;
    const JsonArrayStream streams[] = {{"events", [&](const Json& element, std::size_t index) -> Status {
                                            ++seen;
                                            if (!element.is_number())
                                                return Error(ErrorKind::invalidArgument,
                                                             QStringLiteral("events[%1] is not a number").arg(index));
                                            return ok();
                                        }}};
    const Result<Json> parsed = parseJson(R"({"events":[1,2,"x",4,5]})", kTestLimits, streams);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), Error(ErrorKind::invalidArgument, QStringLiteral("events[2] is not a number")));
    EXPECT_EQ(seen, 3);
}
