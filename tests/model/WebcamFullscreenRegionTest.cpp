#include "model/AudioTrack.h"
#include "model/WebcamFullscreenRegion.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace kelvara;

namespace {

WebcamFullscreenRegion region(double start, double expand, double collapse, double end)
{
    WebcamFullscreenRegion r;
    r.startTime = start;
    r.expandTime = expand;
    r.collapseTime = collapse;
    r.endTime = end;
    return r;
}

TEST(WebcamFullscreenProgress, GrowsHoldsAndShrinksWithSmootherstep)
{
    struct Case {
        const char* name;
        std::vector<WebcamFullscreenRegion> regions;
        double t;
        double expected;
    };
    const std::vector<WebcamFullscreenRegion> one{region(10, 11, 14, 15)};
    const Case cases[] = {
        {"empty list", {}, 12, 0},
        {"at start", one, 10, 0},
        {"quarter in", one, 10.25, 0.103515625},
        {"halfway in", one, 10.5, 0.5},
        {"fully in", one, 11, 1},
        {"holding", one, 12, 1},
        {"at collapse", one, 14, 1},
        {"halfway out", one, 14.5, 0.5},
        {"at end", one, 15, 0},
        {"after end", one, 15.01, 0},
        {"before start", one, 9.99, 0},
        {"instant growth", {region(2, 2, 3, 4)}, 2, 1},
        {"held to the end", {region(2, 3, 4, 4)}, 4, 1},
        {"dropped after the end", {region(2, 3, 4, 4)}, 4.001, 0},
        // The first region in the list decides, even while it shrinks and the later one is full.
        {"overlap: first decides", {region(0, 1, 2, 6), region(1, 2, 9, 10)}, 4, 0.5},
        {"overlap: second after first ends", {region(0, 1, 2, 6), region(1, 2, 9, 10)}, 7, 1},
        {"NaN time", one, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(webcamFullscreenProgress(c.regions, c.t), c.expected, 1e-12);
    }
}

TEST(WebcamFullscreenRegionJson, RoundTripInKeyOrder)
{
    std::vector<WebcamFullscreenRegion> regions{region(1, 1.5, 4, 4.5), region(8, 8.25, 9, 9.5)};
    const auto encoded = listToJson<WebcamFullscreenRegion>(regions);
    ASSERT_TRUE(encoded) << encoded.error().message.toStdString();
    std::vector<std::string> keys;
    for (const auto& [key, value] : (*encoded)[0].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "startTime", "expandTime", "collapseTime", "endTime"}));
    EXPECT_EQ((*encoded)[1]["id"], uuidString(regions[1].id).toStdString());

    const auto decoded = listFromJson<WebcamFullscreenRegion>(Json::parse(encoded->dump()));
    ASSERT_TRUE(decoded) << decoded.error().message.toStdString();
    ASSERT_EQ(decoded->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ((*decoded)[i].id, regions[i].id);
        EXPECT_EQ((*decoded)[i].startTime, regions[i].startTime);
        EXPECT_EQ((*decoded)[i].expandTime, regions[i].expandTime);
        EXPECT_EQ((*decoded)[i].collapseTime, regions[i].collapseTime);
        EXPECT_EQ((*decoded)[i].endTime, regions[i].endTime);
    }
}

TEST(WebcamFullscreenRegionJson, StrictDecodeFailures)
{
    const Json valid = *region(1, 2, 3, 4).toJson();
    struct Case {
        const char* name;
        std::function<void(Json&)> damage;
        const char* key;
    };
    const Case cases[] = {
        {"missing collapse", [](Json& j) { j.erase("collapseTime"); }, "WebcamFullscreenRegion.collapseTime"},
        {"missing id", [](Json& j) { j.erase("id"); }, "WebcamFullscreenRegion.id"},
        {"id lower-case braces", [](Json& j) { j["id"] = "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}"; }, "WebcamFullscreenRegion.id"},
        {"id a number", [](Json& j) { j["id"] = 5; }, "WebcamFullscreenRegion.id"},
        {"start as text", [](Json& j) { j["startTime"] = "1"; }, "WebcamFullscreenRegion.startTime"},
        {"end infinite", [](Json& j) { j["endTime"] = -std::numeric_limits<double>::infinity(); }, "WebcamFullscreenRegion.endTime"},
        {"expand null", [](Json& j) { j["expandTime"] = nullptr; }, "WebcamFullscreenRegion.expandTime"},
        {"an array", [](Json& j) { j = Json::array({1, 2, 3}); }, "WebcamFullscreenRegion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json damaged = valid;
        c.damage(damaged);
        const auto decoded = WebcamFullscreenRegion::fromJson(damaged);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().message.contains(QString::fromUtf8(c.key))) << decoded.error().message.toStdString();
    }

    Json extra = valid;
    extra["colour"] = "blue";
    const auto withExtra = WebcamFullscreenRegion::fromJson(extra);
    ASSERT_TRUE(withExtra);
    EXPECT_EQ(withExtra->collapseTime, 3);
    EXPECT_EQ(*withExtra->toJson(), valid);

    Json list = Json::array({valid, valid});
    list[0].erase("endTime");
    EXPECT_FALSE(listFromJson<WebcamFullscreenRegion>(list));
}

TEST(WebcamFullscreenRegionJson, EncoderRefusesNonFiniteValues)
{
    auto r = region(1, 2, 3, 4);
    r.expandTime = std::numeric_limits<double>::quiet_NaN();
    const auto encoded = r.toJson();
    ASSERT_FALSE(encoded);
    EXPECT_TRUE(encoded.error().message.contains("expandTime"));
}

TEST(AudioTrack, SoloSilencesEveryUnsoloedOrMutedTrack)
{
    AudioTrack a;
    a.volume = 0.8;
    AudioTrack b;
    b.volume = 0.5;

    EXPECT_EQ(mixVolume(a, {a, b}), 0.8);
    EXPECT_EQ(mixVolume(b, {a, b}), 0.5);
    EXPECT_FALSE(anyAudioTrackSoloed({a, b}));

    a.isSoloed = true;
    EXPECT_TRUE(anyAudioTrackSoloed({a, b}));
    EXPECT_EQ(mixVolume(a, {a, b}), 0.8);
    EXPECT_EQ(mixVolume(b, {a, b}), 0.0);

    a.isMuted = true;
    EXPECT_EQ(mixVolume(a, {a, b}), 0.0);
    EXPECT_EQ(mixVolume(b, {a, b}), 0.0);
}

} // namespace
