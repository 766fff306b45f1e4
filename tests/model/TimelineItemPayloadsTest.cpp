#include "model/TimelineItemPayloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using namespace kelvara;

namespace {

BlurRegionData keyframed(std::vector<BlurKeyframe> keyframes, double padding = 0)
{
    BlurRegionData blur;
    blur.x = 0.6;
    blur.y = 0.6;
    blur.width = 0.1;
    blur.height = 0.1;
    blur.keyframes = std::move(keyframes);
    blur.extraPadding = padding;
    return blur;
}

TEST(BlurRegionData, RectAtTimeFollowsItsKeyframes)
{
    struct Case {
        const char* name;
        BlurRegionData blur;
        double t;
        QRectF expected;
    };
    BlurRegionData still;
    still.x = 0.1;
    still.y = 0.2;
    still.width = 0.3;
    still.height = 0.4;
    still.extraPadding = 0.05;
    const auto moving = keyframed({{0, 0.1, 0.2, 0.2, 0.1}, {2, 0.3, 0.4, 0.4, 0.3}});
    const auto threeStops = keyframed({{0, 0.1, 0.1, 0.1, 0.1}, {1, 0.2, 0.1, 0.1, 0.1}, {3, 0.6, 0.1, 0.1, 0.1}});
    // A jump at 1 s (a cut through moving text): three keyframes fell on the same time.
    const auto jump = keyframed({{0, 0.1, 0.1, 0.1, 0.1},
                                 {1, 0.2, 0.1, 0.1, 0.1},
                                 {1, 0.3, 0.1, 0.1, 0.1},
                                 {1, 0.5, 0.1, 0.1, 0.1},
                                 {2, 0.6, 0.1, 0.1, 0.1}});
    const Case cases[] = {
        {"no keyframes ignores padding", still, 7, QRectF(0.1, 0.2, 0.3, 0.4)},
        {"halfway", moving, 1, QRectF(0.2, 0.3, 0.3, 0.2)},
        {"before the first", moving, -1, QRectF(0.1, 0.2, 0.2, 0.1)},
        {"at the first", moving, 0, QRectF(0.1, 0.2, 0.2, 0.1)},
        {"after the last", moving, 5, QRectF(0.3, 0.4, 0.4, 0.3)},
        {"at the last", moving, 2, QRectF(0.3, 0.4, 0.4, 0.3)},
        {"second pair", threeStops, 2, QRectF(0.4, 0.1, 0.1, 0.1)},
        {"at a middle stop", threeStops, 1, QRectF(0.2, 0.1, 0.1, 0.1)},
        {"stops too close to blend", keyframed({{1, 0.1, 0.1, 0.1, 0.1}, {1.00005, 0.9, 0.9, 0.1, 0.1}}), 1.00002,
         QRectF(0.1, 0.1, 0.1, 0.1)},
        {"padding cut at the left edge", keyframed({{0, 0.02, 0.5, 0.2, 0.1}}, 0.05), 0, QRectF(0, 0.45, 0.27, 0.2)},
        {"padding cut at the right edge", keyframed({{0, 0.9, 0.1, 0.2, 0.1}}, 0.05), 0, QRectF(0.85, 0.05, 0.15, 0.2)},
        {"padding inside", keyframed({{0, 0.4, 0.4, 0.2, 0.2}}, 0.05), 3, QRectF(0.35, 0.35, 0.3, 0.3)},
        {"negative padding adds nothing", keyframed({{0, 0.4, 0.4, 0.2, 0.2}}, -0.05), 3, QRectF(0.4, 0.4, 0.2, 0.2)},
        {"before a jump, towards its first keyframe", jump, 0.5, QRectF(0.15, 0.1, 0.1, 0.1)},
        {"at a jump the last keyframe of its time holds", jump, 1, QRectF(0.5, 0.1, 0.1, 0.1)},
        {"after a jump, from its last keyframe", jump, 1.5, QRectF(0.55, 0.1, 0.1, 0.1)},
        {"a jump at the start holds its last keyframe", keyframed({{0, 0.1, 0.1, 0.1, 0.1}, {0, 0.3, 0.1, 0.1, 0.1}}), 0,
         QRectF(0.3, 0.1, 0.1, 0.1)},
        {"NaN time takes the first", moving, std::numeric_limits<double>::quiet_NaN(), QRectF(0.1, 0.2, 0.2, 0.1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF r = c.blur.rectAtTime(c.t);
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-12);
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-12);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-12);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-12);
    }
}

TEST(BlurKeyframeJson, RoundTripInKeyOrder)
{
    const std::vector<BlurKeyframe> keyframes{{0, 0.1, 0.2, 0.3, 0.4}, {1.25, 0.5, 0.6, 0.2, 0.1}};
    const auto encoded = listToJson<BlurKeyframe>(keyframes);
    ASSERT_TRUE(encoded) << encoded.error().message.toStdString();
    EXPECT_EQ(encoded->dump(),
              R"([{"time":0.0,"x":0.1,"y":0.2,"width":0.3,"height":0.4},)"
              R"({"time":1.25,"x":0.5,"y":0.6,"width":0.2,"height":0.1}])");
    const auto decoded = listFromJson<BlurKeyframe>(Json::parse(encoded->dump()));
    ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
    ASSERT_EQ(decoded->size(), 2u);
    const auto& k = (*decoded)[1];
    EXPECT_EQ(k.time, 1.25);
    EXPECT_EQ(k.x, 0.5);
    EXPECT_EQ(k.y, 0.6);
    EXPECT_EQ(k.width, 0.2);
    EXPECT_EQ(k.height, 0.1);
}

TEST(BlurKeyframeJson, StrictDecodeFailures)
{
    const Json valid = Json::parse(R"({"time":1,"x":0.1,"y":0.2,"width":0.3,"height":0.4})");
    ASSERT_TRUE(BlurKeyframe::fromJson(valid));
    struct Case {
        const char* name;
        std::function<void(Json&)> damage;
        const char* key;
    };
    const Case cases[] = {
        {"missing height", [](Json& j) { j.erase("height"); }, "BlurKeyframe.height"},
        {"x as text", [](Json& j) { j["x"] = "0.1"; }, "BlurKeyframe.x"},
        {"time null", [](Json& j) { j["time"] = nullptr; }, "BlurKeyframe.time"},
        {"y boolean", [](Json& j) { j["y"] = true; }, "BlurKeyframe.y"},
        {"negative width", [](Json& j) { j["width"] = -0.1; }, "BlurKeyframe.width"},
        {"negative height", [](Json& j) { j["height"] = -1; }, "BlurKeyframe.height"},
        {"infinite time", [](Json& j) { j["time"] = std::numeric_limits<double>::infinity(); }, "BlurKeyframe.time"},
        {"NaN x", [](Json& j) { j["x"] = std::numeric_limits<double>::quiet_NaN(); }, "BlurKeyframe.x"},
        {"not an object", [](Json& j) { j = Json(4); }, "BlurKeyframe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json damaged = valid;
        c.damage(damaged);
        const auto decoded = BlurKeyframe::fromJson(damaged);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().message.contains(QString::fromUtf8(c.key))) << decoded.error().message.toStdString();
    }

    // One bad keyframe fails the whole list.
    Json list = Json::array({valid, valid});
    list[1].erase("time");
    EXPECT_FALSE(listFromJson<BlurKeyframe>(list));
    EXPECT_FALSE(listFromJson<BlurKeyframe>(valid));
}

TEST(BlurKeyframeJson, EncoderRefusesNonFiniteValues)
{
    const BlurKeyframe k{0, 0.1, std::numeric_limits<double>::infinity(), 0.2, 0.2};
    const auto encoded = k.toJson();
    ASSERT_FALSE(encoded);
    EXPECT_TRUE(encoded.error().message.contains("BlurKeyframe.y"));
    EXPECT_FALSE(listToJson<BlurKeyframe>(std::vector<BlurKeyframe>{{0, 0, 0, 0, 0}, k}));
}

TEST(PayloadEnums, RawValuesParseExactly)
{
    EXPECT_EQ(fromRaw<OverlayAnimation>(std::string_view("Fade In")), OverlayAnimation::fadeIn);
    EXPECT_FALSE(fromRaw<OverlayAnimation>(std::string_view("fade in")).has_value());
    EXPECT_FALSE(fromRaw<OverlayAnimation>(std::string_view("fadeIn")).has_value());
    EXPECT_EQ(fromRaw<BlurRegionData::BlurStyle>(std::string_view("Solid Color")), BlurRegionData::BlurStyle::solid);
    EXPECT_FALSE(fromRaw<BlurRegionData::BlurStyle>(std::string_view("Solid")).has_value());
    EXPECT_EQ(fromRaw<OverlayPosition>(std::string_view("Bottom Center")), OverlayPosition::bottomCenter);
    EXPECT_FALSE(fromRaw<OverlayPosition>(std::string_view("Bottom centre")).has_value());
    EXPECT_EQ(fromRaw<AnnotationShape>(std::string_view("Callout")), AnnotationShape::callout);
    EXPECT_EQ(toRaw(TransitionType::fadeWhite), "Fade to White");
    EXPECT_EQ(iconName(TransitionType::fadeWhite), QStringLiteral("rectangle"));
    EXPECT_EQ(fromRaw<TransitionType>(std::string_view("Fade To White")), std::nullopt);
    EXPECT_EQ(allCases<OverlayPosition>().back(), OverlayPosition::custom);
    EXPECT_EQ(allCases<TransitionType>().size(), 10u);
}

} // namespace
