#include "model/CodableColor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara {
namespace {

TEST(CodableColor, ColourRoundTripIsStableAndUnclamped)
{
    for (const CodableColor& start : {CodableColor{0.15, 0.25, 0.35, 1}, CodableColor{1.2, -0.1, 0.5, 0.5},
                                      CodableColor{0, 0, 0, 0}}) {
        const CodableColor once = CodableColor::fromColor(start.color());
        const CodableColor twice = CodableColor::fromColor(once.color());
        EXPECT_EQ(once, twice);
        EXPECT_NEAR(once.r, start.r, 1e-3);
        EXPECT_NEAR(once.g, start.g, 1e-3);
        EXPECT_NEAR(once.b, start.b, 1e-3);
        EXPECT_NEAR(once.a, start.a, 1e-3);
    }
}

TEST(CodableColor, HugeComponentsStayWritable)
{
    const CodableColor huge = CodableColor::fromColor(CodableColor{1e300, 0, 0, 7}.color());
    EXPECT_TRUE(huge.toJson());
    EXPECT_EQ(huge.a, 1);
}

TEST(CodableColor, StoredFormNeedsAllFourNumbers)
{
    const auto decoded = CodableColor::fromJson(Json::parse(R"({"r":1,"g":0.5,"b":0,"a":1,"x":"ignored"})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (CodableColor{1, 0.5, 0, 1}));
    EXPECT_EQ(decoded->toJson()->dump(), R"({"r":1.0,"g":0.5,"b":0.0,"a":1.0})");
    for (const char* bad : {R"({"r":1,"g":0.5,"b":0})", R"({"r":1,"g":"0.5","b":0,"a":1})", R"({"r":1,"g":null,"b":0,"a":1})",
                            R"([1,0.5,0,1])"})
        EXPECT_FALSE(CodableColor::fromJson(Json::parse(bad))) << bad;
    EXPECT_FALSE((CodableColor{std::nan(""), 0, 0, 1}.toJson()));
}

} // namespace
} // namespace kelvara
