#include "model/CameraPreset.h"
#include "model/CameraRegion.h"
#include "model/EnumJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

using namespace kelvara;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

void expectTransformNear(const CameraTransform& actual, const CameraTransform& expected, double tolerance = 1e-12)
{
    EXPECT_NEAR(actual.rotationX, expected.rotationX, tolerance);
    EXPECT_NEAR(actual.rotationY, expected.rotationY, tolerance);
    EXPECT_NEAR(actual.rotationZ, expected.rotationZ, tolerance);
    EXPECT_NEAR(actual.scale, expected.scale, tolerance);
    EXPECT_NEAR(actual.translateX, expected.translateX, tolerance);
    EXPECT_NEAR(actual.translateY, expected.translateY, tolerance);
    EXPECT_NEAR(actual.perspectiveDistance, expected.perspectiveDistance, tolerance);
}

CameraRegion region(double start, double in, double out, double end, CameraTransform transform,
                    CameraEasing easing = CameraEasing::linear)
{
    CameraRegion r;
    r.startTime = start;
    r.camInTime = in;
    r.camOutTime = out;
    r.endTime = end;
    r.transform = transform;
    r.easing = easing;
    return r;
}

TEST(CameraEasing, CurvesAtSamplePoints)
{
    struct Case {
        CameraEasing easing;
        double u;
        double expected;
    };
    const Case cases[] = {
        {CameraEasing::linear, 0.25, 0.25},
        {CameraEasing::easeIn, 0.5, 0.25},
        {CameraEasing::easeIn, 0.25, 0.0625},
        {CameraEasing::easeOut, 0.5, 0.75},
        {CameraEasing::easeOut, 0.25, 0.4375},
        {CameraEasing::easeInOut, 0.5, 0.5},
        {CameraEasing::easeInOut, 0.25, 0.15625},
        {CameraEasing::smootherstep, 0.5, 0.5},
        {CameraEasing::smootherstep, 0.25, 0.103515625},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toRaw(c.easing)) + " at " + std::to_string(c.u));
        EXPECT_DOUBLE_EQ(apply(c.easing, c.u), c.expected);
    }
}

TEST(CameraEasing, EveryCurveIsClampedAndPinnedAtTheEnds)
{
    for (auto easing : allCases<CameraEasing>()) {
        SCOPED_TRACE(std::string(toRaw(easing)));
        EXPECT_EQ(apply(easing, -0.5), 0.0);
        EXPECT_EQ(apply(easing, 0.0), 0.0);
        EXPECT_EQ(apply(easing, 1.0), 1.0);
        EXPECT_EQ(apply(easing, 7.0), 1.0);
        EXPECT_EQ(apply(easing, nan), 0.0);
    }
    // Zero slope at both ends of smootherstep.
    const double h = 1e-4;
    EXPECT_LT(apply(CameraEasing::smootherstep, h) / h, 1e-6);
    EXPECT_LT((1.0 - apply(CameraEasing::smootherstep, 1.0 - h)) / h, 1e-6);
}

TEST(CameraTransformAtTime, OutsideEveryRegionIsNeutral)
{
    const auto tilted = transform(CameraPreset::isometric);
    EXPECT_EQ(cameraTransformAtTime({}, 3.0), CameraTransform::neutral());
    const std::vector<CameraRegion> regions{region(1, 2, 3, 4, tilted)};
    EXPECT_EQ(cameraTransformAtTime(regions, 0.999), CameraTransform::neutral());
    EXPECT_EQ(cameraTransformAtTime(regions, 4.001), CameraTransform::neutral());
    const CameraTransform neutral = cameraTransformAtTime(regions, 10);
    EXPECT_EQ(neutral.perspectiveDistance, 6);
    EXPECT_EQ(neutral.scale, 1);
}

TEST(CameraTransformAtTime, EachEasingPassesThroughItsPhases)
{
    const auto target = transform(CameraPreset::dutch);
    for (auto easing : allCases<CameraEasing>()) {
        SCOPED_TRACE(std::string(toRaw(easing)));
        const std::vector<CameraRegion> regions{region(10, 12, 14, 18, target, easing)};

        EXPECT_EQ(cameraTransformAtTime(regions, 10), CameraTransform::neutral());
        EXPECT_EQ(cameraTransformAtTime(regions, 12), target);
        EXPECT_EQ(cameraTransformAtTime(regions, 13), target);
        EXPECT_EQ(cameraTransformAtTime(regions, 14), target);
        expectTransformNear(cameraTransformAtTime(regions, 18), CameraTransform::neutral());

        // Quarter of the ease in (p = 0.25) and three quarters of the ease out (p = 0.75).
        const double eIn = apply(easing, 0.25);
        const auto atIn = cameraTransformAtTime(regions, 10.5);
        EXPECT_NEAR(atIn.perspectiveDistance, 6 + eIn * (10 - 6), 1e-12);
        EXPECT_NEAR(atIn.rotationZ, eIn * target.rotationZ, 1e-12);
        const double eOut = apply(easing, 0.75);
        const auto atOut = cameraTransformAtTime(regions, 17);
        EXPECT_NEAR(atOut.perspectiveDistance, 10 + eOut * (6 - 10), 1e-12);
        EXPECT_NEAR(atOut.rotationZ, target.rotationZ + eOut * (0 - target.rotationZ), 1e-12);
    }
}

TEST(CameraTransformAtTime, LinearHalfwayToDutchPassesPerspectiveEight)
{
    const std::vector<CameraRegion> regions{region(0, 2, 5, 6, transform(CameraPreset::dutch))};
    EXPECT_DOUBLE_EQ(cameraTransformAtTime(regions, 1).perspectiveDistance, 8.0);
}

TEST(CameraTransformAtTime, InstantRegionIsFullFromItsStart)
{
    const auto target = transform(CameraPreset::showcase);
    // camInTime == startTime and camOutTime == endTime: no ease phase at all.
    const std::vector<CameraRegion> regions{region(2, 2, 3, 3, target, CameraEasing::easeIn)};
    EXPECT_EQ(cameraTransformAtTime(regions, 2), target);
    EXPECT_EQ(cameraTransformAtTime(regions, 3), target);
}

TEST(CameraTransformAtTime, LaterRegionWinsInsideAnOverlapIncludingItsEasePhase)
{
    const auto first = transform(CameraPreset::cinematic);
    const auto second = transform(CameraPreset::dutch);
    const std::vector<CameraRegion> regions{region(0, 1, 9, 10, first), region(4, 6, 7, 8, second)};
    EXPECT_EQ(cameraTransformAtTime(regions, 3), first);
    // Halfway into the second region's ease in: between neutral and dutch, not the first region.
    const auto mid = cameraTransformAtTime(regions, 5);
    EXPECT_DOUBLE_EQ(mid.perspectiveDistance, 8.0);
    EXPECT_DOUBLE_EQ(mid.rotationX, 0.0);
    EXPECT_EQ(cameraTransformAtTime(regions, 8.5), first);
}

TEST(CameraTransform, MatrixOfNeutralIsIdentityWithPerspectiveTerm)
{
    const auto m = CameraTransform::neutral().matrix(1920, 1080);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            const double v = m[static_cast<std::size_t>(c * 4 + r)];
            if (r == 3 && c == 2)
                EXPECT_DOUBLE_EQ(v, -1.0 / 5760.0);
            else
                EXPECT_EQ(v, r == c ? 1.0 : 0.0) << "row " << r << " column " << c;
        }
    }
}

TEST(CameraTransform, MatrixRotatesScalesAndProjects)
{
    CameraTransform t;
    t.rotationZ = std::numbers::pi / 2; // (1, 0, 0) turns to (0, 1, 0)
    t.scale = 2;
    const auto m = t.matrix(100, 50);
    auto apply = [&](double x, double y, double z) {
        std::array<double, 4> out{};
        const double v[4] = {x, y, z, 1};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out[static_cast<std::size_t>(r)] += m[static_cast<std::size_t>(c * 4 + r)] * v[c];
        return out;
    };
    const auto p = apply(1, 0, 0);
    EXPECT_NEAR(p[0], 0, 1e-12);
    EXPECT_NEAR(p[1], 2, 1e-12);
    EXPECT_NEAR(p[3], 1, 1e-12);

    // A tilt about y moves x into depth: w = 1 − z'/D with D = 100 × 6 × 0.5 = 300.
    CameraTransform tilt;
    tilt.rotationY = std::numbers::pi / 2;
    const auto mt = tilt.matrix(100, 50);
    // x = 1 gives z' = −sin(π/2) · 1 · ... : row 2, column 0 is −cX·sY·cZ = −1.
    EXPECT_NEAR(mt[2], -1.0, 1e-12);
    EXPECT_NEAR(mt[3], 1.0 / 300.0, 1e-12);
}

TEST(CameraTransform, DegeneratePerspectiveClampsDistanceToOne)
{
    CameraTransform t;
    t.perspectiveDistance = 0;
    EXPECT_DOUBLE_EQ(t.matrix(1920, 1080)[11], -1.0);
    EXPECT_DOUBLE_EQ(CameraTransform::neutral().matrix(0, 0)[11], -1.0);
}

TEST(CameraTransform, IdentityIgnoresPerspectiveDistanceOnly)
{
    CameraTransform t;
    t.perspectiveDistance = 10;
    EXPECT_TRUE(t.isIdentity());
    for (auto preset : allCases<CameraPreset>()) {
        SCOPED_TRACE(std::string(toRaw(preset)));
        EXPECT_EQ(transform(preset).isIdentity(), preset == CameraPreset::straight);
    }
    CameraTransform shifted;
    shifted.translateY = 0.01;
    EXPECT_FALSE(shifted.isIdentity());
}

TEST(CameraPreset, TablesAreInDegreesConverted)
{
    const auto isometric = transform(CameraPreset::isometric);
    EXPECT_DOUBLE_EQ(isometric.rotationX, -18 * std::numbers::pi / 180);
    EXPECT_DOUBLE_EQ(isometric.rotationY, 20 * std::numbers::pi / 180);
    EXPECT_DOUBLE_EQ(isometric.translateY, 0.02);
    EXPECT_EQ(transform(CameraPreset::straight), CameraTransform::neutral());
    EXPECT_EQ(displayName(CameraPreset::showcase), QStringLiteral("Showcase"));
    EXPECT_EQ(allCases<CameraPreset>().size(), 5u);
}

TEST(CameraRegionJson, RoundTripKeepsEveryFieldInOrder)
{
    auto r = region(1.5, 2, 3.25, 4, transform(CameraPreset::showcase), CameraEasing::smootherstep);
    const auto encoded = r.toJson();
    ASSERT_TRUE(encoded) << encoded.error().message.toStdString();
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "startTime", "camInTime", "camOutTime", "endTime", "transform", "easing"}));
    EXPECT_EQ((*encoded)["easing"], "smootherstep");
    EXPECT_EQ((*encoded)["id"], uuidString(r.id).toStdString());
    std::vector<std::string> transformKeys;
    for (const auto& [key, value] : (*encoded)["transform"].items())
        transformKeys.push_back(key);
    EXPECT_EQ(transformKeys, (std::vector<std::string>{"rotationX", "rotationY", "rotationZ", "scale", "translateX",
                                                       "translateY", "perspectiveDistance"}));

    const auto decoded = CameraRegion::fromJson(Json::parse(encoded->dump()));
    ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
    EXPECT_EQ(*decoded, r);
}

TEST(CameraRegionJson, StrictDecodeFailures)
{
    const Json valid = *region(1, 2, 3, 4, transform(CameraPreset::cinematic)).toJson();
    struct Case {
        const char* name;
        std::function<void(Json&)> damage;
        const char* expectedKey;
    };
    const Case cases[] = {
        {"missing id", [](Json& j) { j.erase("id"); }, "CameraRegion.id"},
        {"id not a UUID", [](Json& j) { j["id"] = "not-a-uuid"; }, "CameraRegion.id"},
        {"null start", [](Json& j) { j["startTime"] = nullptr; }, "CameraRegion.startTime"},
        {"time as text", [](Json& j) { j["camInTime"] = "2"; }, "CameraRegion.camInTime"},
        {"infinite end", [](Json& j) { j["endTime"] = std::numeric_limits<double>::infinity(); }, "CameraRegion.endTime"},
        {"easing wrong case", [](Json& j) { j["easing"] = "Linear"; }, "CameraRegion.easing"},
        {"easing unknown", [](Json& j) { j["easing"] = "bounce"; }, "CameraRegion.easing"},
        {"transform not an object", [](Json& j) { j["transform"] = 1; }, "CameraTransform"},
        {"transform missing scale", [](Json& j) { j["transform"].erase("scale"); }, "CameraTransform.scale"},
        {"transform NaN", [](Json& j) { j["transform"]["rotationY"] = nan; }, "CameraTransform.rotationY"},
        {"not an object", [](Json& j) { j = Json::array(); }, "CameraRegion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json damaged = valid;
        c.damage(damaged);
        const auto decoded = CameraRegion::fromJson(damaged);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().message.contains(QString::fromUtf8(c.expectedKey)))
            << decoded.error().message.toStdString();
    }

    Json extra = valid;
    extra["comment"] = "ignored";
    EXPECT_TRUE(CameraRegion::fromJson(extra));
}

TEST(CameraRegionJson, EncoderRefusesNonFiniteValues)
{
    auto r = region(0, 1, 2, 3, CameraTransform::neutral());
    r.camOutTime = nan;
    const auto encoded = r.toJson();
    ASSERT_FALSE(encoded);
    EXPECT_TRUE(encoded.error().message.contains("camOutTime"));

    auto t = CameraTransform::neutral();
    t.perspectiveDistance = std::numeric_limits<double>::infinity();
    r.camOutTime = 2;
    r.transform = t;
    const auto nested = r.toJson();
    ASSERT_FALSE(nested);
    EXPECT_TRUE(nested.error().message.contains("perspectiveDistance"));
}

TEST(CameraEasingJson, StoredAsTheBareCaseName)
{
    for (auto easing : allCases<CameraEasing>()) {
        const auto decoded = rawValueFromJson<CameraEasing>(rawValueToJson(easing), "CameraEasing");
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, easing);
    }
    for (const Json& bad : {Json("EaseIn"), Json("ease_in"), Json(" linear"), Json(1), Json(nullptr)})
        EXPECT_FALSE(rawValueFromJson<CameraEasing>(bad, "CameraEasing")) << bad.dump();
}

} // namespace
