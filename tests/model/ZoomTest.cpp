#include "model/ZoomCalculator.h"
#include "model/ZoomRegion.h"
#include "support/PointerSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace kelvara;

namespace {

constexpr double kWidth = 1512;
constexpr double kHeight = 982;

CursorEvent click(double t, double x, double y)
{
    return test::pointerSample(t, x, y, true);
}

ZoomRegion region(double start, double in, double out, double end, double level, double cx, double cy)
{
    return ZoomRegion{start, in, out, end, level, cx, cy, newUuid()};
}

void expectRegion(const ZoomRegion& r, const ZoomRegion& expected)
{
    EXPECT_NEAR(r.startTime, expected.startTime, 1e-9);
    EXPECT_NEAR(r.zoomInTime, expected.zoomInTime, 1e-9);
    EXPECT_NEAR(r.zoomOutTime, expected.zoomOutTime, 1e-9);
    EXPECT_NEAR(r.endTime, expected.endTime, 1e-9);
    EXPECT_NEAR(r.zoomLevel, expected.zoomLevel, 1e-9);
    EXPECT_NEAR(r.centerX, expected.centerX, 1e-9);
    EXPECT_NEAR(r.centerY, expected.centerY, 1e-9);
}

double easeCubic(double p)
{
    return p < 0.5 ? 4 * p * p * p : 1 - std::pow(2 - 2 * p, 3) / 2;
}

} // namespace

TEST(ZoomCalculator, automaticRegionsFromClicks)
{
    const struct {
        std::string name;
        std::vector<CursorEvent> events;
        std::vector<ZoomRegion> expected;
    } cases[] = {
        {"no samples", {}, {}},
        {"no clicks", {test::pointerSample(0, 1, 1), test::pointerSample(1, 500, 500)}, {}},
        {"one click", {click(0.2, 302.4, 196.4)}, {region(0, 0.2, 2.0, 2.84, 2, 0.2, 0.8)}},
        {"movement 11 points away within the window makes a drag",
         {click(1, 100, 100), test::pointerSample(1.1, 111, 100)},
         {}},
        {"the same movement 0.16 s later keeps the click",
         {click(1, 100, 100), test::pointerSample(1.16, 111, 100)},
         {region(0.4, 1, 2.8, 3.64, 2, 100 / kWidth, 1 - 100 / kHeight)}},
        {"movement of exactly 10 points keeps the click",
         {click(1, 100, 100), test::pointerSample(1.1, 110, 100)},
         {region(0.4, 1, 2.8, 3.64, 2, 100 / kWidth, 1 - 100 / kHeight)}},
        {"other clicks are not movement",
         {click(1, 100, 100), click(1.05, 400, 100)},
         {region(0.4, 1, 2.85, 3.69, 2, (100 / kWidth + 400 / kWidth) / 2, 1 - 100 / kHeight)}},
        {"two close clicks form one cluster on their mean",
         {click(1, 100, 100), click(1.5, 200, 100)},
         {region(0.4, 1, 2.8, 3.64, 2, 150 / kWidth, 1 - 100 / kHeight)}},
        {"a chain of clicks every 0.9 s ramps out 0.3 s after the last",
         {click(1, 500, 500), click(1.9, 500, 500), click(2.8, 500, 500), click(3.7, 500, 500)},
         {region(0.4, 1, 4.0, 4.84, 2, 500 / kWidth, 1 - 500 / kHeight)}},
        {"distant clusters that overlap merge on the midpoint",
         {click(1, 100, 100), click(1.5, 400, 100)},
         {region(0.4, 1, 3.3, 4.14, 2, (100 / kWidth + 400 / kWidth) / 2, 1 - 100 / kHeight)}},
        {"single clusters 3.2 s apart merge",
         {click(1, 100, 100), click(4.2, 100, 100)},
         {region(0.4, 1, 6.0, 6.84, 2, 100 / kWidth, 1 - 100 / kHeight)}},
        {"single clusters 3.3 s apart stay apart",
         {click(1, 100, 100), click(4.3, 100, 100)},
         {region(0.4, 1, 2.8, 3.64, 2, 100 / kWidth, 1 - 100 / kHeight),
          region(3.7, 4.3, 6.1, 6.94, 2, 100 / kWidth, 1 - 100 / kHeight)}},
        {"clicks outside the source make no zoom",
         {click(1, -50, 2000), click(5, -0.5, 500), click(9, 700, -1), click(13, kWidth + 1, 500), click(17, 700, kHeight + 0.5)},
         {}},
        {"a click outside joins no cluster of the clicks inside",
         {click(1, 100, 100), click(1.5, -150, 100)},
         {region(0.4, 1, 2.8, 3.64, 2, 100 / kWidth, 1 - 100 / kHeight)}},
        {"a click on the source's edge zooms there",
         {click(1, kWidth, 0)},
         {region(0.4, 1, 2.8, 3.64, 2, 1, 1)}},
    };
    const ZoomCalculator calculator;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto regions = calculator.calculateZoomRegions(c.events, kWidth, kHeight);
        ASSERT_EQ(regions.size(), c.expected.size());
        for (std::size_t i = 0; i < regions.size(); ++i)
            expectRegion(regions[i], c.expected[i]);
    }
}

TEST(ZoomCalculator, regionsStayWithinTheRecordingsLength)
{
    const double length = 10.27;
    const double cx = 100 / kWidth;
    const double cy = 1 - 100 / kHeight;
    const struct {
        std::string name;
        std::vector<CursorEvent> events;
        std::vector<ZoomRegion> expected;
    } cases[] = {
        {"a region that fits is unchanged", {click(5, 100, 100)}, {region(4.4, 5, 6.8, 7.64, 2, cx, cy)}},
        {"the ramp out ends at the end, the hold shortened for it",
         {click(8, 100, 100)}, {region(7.4, 8, length - 0.84, length, 2, cx, cy)}},
        {"a click just before the end holds to it",
         {click(10.25, 100, 100)}, {region(9.65, 10.25, 10.25, length, 2, cx, cy)}},
        {"a click after the end whose ramp in starts before it",
         {click(10.5, 100, 100)}, {region(9.9, length, length, length, 2, cx, cy)}},
        {"a region starting after the end is left out", {click(5, 100, 100), click(11.5, 100, 100)},
         {region(4.4, 5, 6.8, 7.64, 2, cx, cy)}},
    };
    const ZoomCalculator calculator;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto regions = calculator.calculateZoomRegions(c.events, kWidth, kHeight, length);
        ASSERT_EQ(regions.size(), c.expected.size());
        for (std::size_t i = 0; i < regions.size(); ++i)
            expectRegion(regions[i], c.expected[i]);
    }
    // A length that is not a number fits nothing.
    const auto unbounded = calculator.calculateZoomRegions(std::vector{click(10.25, 100, 100)}, kWidth, kHeight, std::nan(""));
    ASSERT_EQ(unbounded.size(), 1u);
    EXPECT_NEAR(unbounded[0].endTime, 10.25 + 1.8 + 0.84, 1e-9);
}

TEST(ZoomCalculator, sampleExactlyAtTheWindowEndIsExamined)
{
    ZoomCalculator calculator;
    calculator.dragDetectionWindow = 0.25; // exact in binary
    const std::vector<CursorEvent> atEnd = {click(1, 100, 100), test::pointerSample(1.25, 120, 100)};
    EXPECT_TRUE(calculator.calculateZoomRegions(atEnd, kWidth, kHeight).empty());
    const std::vector<CursorEvent> after = {click(1, 100, 100), test::pointerSample(1.2500001, 120, 100)};
    EXPECT_EQ(calculator.calculateZoomRegions(after, kWidth, kHeight).size(), 1u);
}

// A region must stay storable: the encoder refuses a centre that is not a number.
TEST(ZoomCalculator, sourceWithoutASizeZoomsOnTheMiddle)
{
    const ZoomCalculator calculator;
    const std::vector<CursorEvent> clicks = {click(1, 0, 0), click(5, 300, 200)};
    for (const auto& [width, height] : {std::pair{0.0, 0.0}, std::pair{-5.0, kHeight}, std::pair{kWidth, 0.0}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const auto regions = calculator.calculateZoomRegions(clicks, width, height);
        ASSERT_EQ(regions.size(), 2u);
        for (const ZoomRegion& r : regions) {
            EXPECT_TRUE(r.toJson());
            if (!(width > 0)) {
                EXPECT_EQ(r.centerX, 0.5);
            }
            if (!(height > 0)) {
                EXPECT_EQ(r.centerY, 0.5);
            }
        }
    }
}

TEST(ZoomState, atTime)
{
    const ZoomRegion r = region(1, 2, 4, 5, 2, 0.9, 0.1);
    const double e25 = easeCubic(0.25);
    const double e50 = easeCubic(0.5);
    const double pan50 = std::pow(e50, 1.35);
    const struct {
        std::string name;
        std::vector<ZoomRegion> regions;
        double t;
        ZoomState expected;
    } cases[] = {
        {"empty list", {}, 1, {1, 0.5, 0.5}},
        {"before every region", {r}, 0.5, {1, 0.5, 0.5}},
        {"after every region", {r}, 5.01, {1, 0.5, 0.5}},
        {"exactly at the start", {r}, 1, {1, 0.5, 0.5}},
        {"ramp in, first half of the ease", {r}, 1.25, {1 + e25, 0.5 + 0.4 * std::pow(e25, 1.35), 0.5 - 0.4 * std::pow(e25, 1.35)}},
        {"ramp in halfway", {r}, 1.5, {1.5, 0.5 + 0.4 * pan50, 0.5 - 0.4 * pan50}},
        {"exactly at zoomInTime the hold keeps the view inside", {r}, 2, {2, 0.75, 0.25}},
        {"exactly at zoomOutTime", {r}, 4, {2, 0.75, 0.25}},
        {"exactly at the end", {r}, 5, {1, 0.5, 0.5}},
        {"ramp out halfway pans to the middle", {r}, 4.5, {1.5, 0.9 - 0.4 * pan50, 0.1 + 0.4 * pan50}},
        {"no ramp in", {region(1, 1, 3, 4, 3, 0.5, 0.5)}, 1, {3, 0.5, 0.5}},
        {"a ramp shorter than 0.0001 s lasts 0.0001 s", {region(1, 1.00005, 3, 4, 2, 0.5, 0.5)}, 1.000025, {1 + e25, 0.5, 0.5}},
        {"zoomInTime after zoomOutTime goes to the ramp out", {region(0, 3, 2, 4, 2, 0.5, 0.5)}, 3.5, {1 + (1 - easeCubic(0.75)), 0.5, 0.5}},
        {"overlap: the earlier entry wins",
         {region(0, 0, 10, 10, 2, 0.5, 0.5), region(1, 1, 9, 9, 4, 0.5, 0.5)}, 5, {2, 0.5, 0.5}},
        {"ramp in right after another zoom makes no pan",
         {region(0, 0, 0.5, 0.95, 2, 0.3, 0.3), r}, 1.5, {1.5, 0.9, 0.1}},
        {"ramp in after a longer gap pans from the middle",
         {region(0, 0, 0.5, 0.8, 2, 0.3, 0.3), r}, 1.5, {1.5, 0.5 + 0.4 * pan50, 0.5 - 0.4 * pan50}},
        {"ramp out pans to the next region however far",
         {r, region(50, 51, 52, 53, 2, 0.6, 0.6)}, 4.5, {1.5, 0.9 - 0.3 * pan50, 0.1 + 0.5 * pan50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZoomState s = zoomStateAtTime(c.regions, c.t);
        const double h = 0.5 / std::max(c.expected.zoom, 1.0);
        EXPECT_NEAR(s.zoom, c.expected.zoom, 1e-9);
        EXPECT_NEAR(s.centerX, std::clamp(c.expected.centerX, h, 1 - h), 1e-9);
        EXPECT_NEAR(s.centerY, std::clamp(c.expected.centerY, h, 1 - h), 1e-9);
    }
}

TEST(ZoomState, followCursorCenter)
{
    const struct {
        std::string name;
        double cx, cy, z, px, py, vx, vy;
        ZoomCenter expected;
    } cases[] = {
        {"pointer outside the dead band", 0.5, 0.5, 2, 0.8, 0.5, 0, 0, {0.675, 0.5}},
        {"pointer inside the dead band", 0.5, 0.5, 2, 0.6, 0.5, 0, 0, {0.5, 0.5}},
        {"at zoom 1.02 nothing moves", 0.3, 0.7, 1.02, 0.9, 0.1, 5, 5, {0.3, 0.7}},
        {"velocity leads the centre", 0.5, 0.5, 2, 0.8, 0.5, 1, 0, {0.795, 0.5}},
        {"towards a pointer above and left", 0.5, 0.5, 2, 0.5, 0.2, 0, 0, {0.5, 0.325}},
        {"kept within the visible half width of the pointer", 0.5, 0.5, 4, 0.9, 0.5, 2, 0, {0.9 + 0.85 * 0.105, 0.5}},
        {"a zoom that is not a number moves nothing", 0.3, 0.7, std::nan(""), 0.9, 0.1, 5, 5, {0.3, 0.7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZoomCenter r = followCursorCenter(c.cx, c.cy, c.z, c.px, c.py, c.vx, c.vy);
        EXPECT_NEAR(r.centerX, c.expected.centerX, 1e-9);
        EXPECT_NEAR(r.centerY, c.expected.centerY, 1e-9);
    }
}

TEST(ZoomRegionJson, roundTripAndStrictDecode)
{
    const std::vector<ZoomRegion> regions = {region(0.5, 1.1, 2.9, 3.74, 2, 0.25, 0.75)};
    const auto json = listToJson<ZoomRegion>(regions);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->dump(),
              R"([{"startTime":0.5,"zoomInTime":1.1,"zoomOutTime":2.9,"endTime":3.74,"zoomLevel":2.0,"centerX":0.25,"centerY":0.75}])");
    const auto back = listFromJson<ZoomRegion>(Json::parse(json->dump()));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    expectRegion(back->front(), regions.front());

    const Json valid = json->at(0);
    for (const char* key : {"startTime", "zoomInTime", "zoomOutTime", "endTime", "zoomLevel", "centerX", "centerY"}) {
        SCOPED_TRACE(key);
        Json missing = valid;
        missing.erase(key);
        Json text = valid;
        text[key] = "1";
        Json notFinite = valid;
        notFinite[key] = std::nan("");
        for (const Json& bad : {missing, text, notFinite}) {
            const auto decoded = listFromJson<ZoomRegion>(Json::array({valid, bad}));
            ASSERT_FALSE(decoded);
            EXPECT_TRUE(decoded.error().message.contains(QString::fromUtf8(key)));
        }
    }
    Json extra = valid;
    extra["id"] = "ignored";
    EXPECT_TRUE(ZoomRegion::fromJson(extra));

    ZoomRegion infinite = regions.front();
    infinite.endTime = INFINITY;
    const auto refused = infinite.toJson();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, QStringLiteral("ZoomRegion.endTime: not a finite number"));
}
