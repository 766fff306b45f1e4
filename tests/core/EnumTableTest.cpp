#include "core/EnumTable.h"

#include <gtest/gtest.h>

namespace kelvara {

enum class Easing { linear, easeIn, smootherstep };
enum class Rate { fps30, fps60 };

template <>
struct EnumTable<Easing> {
    static constexpr std::array<EnumEntry<Easing>, 3> entries{
        {{Easing::linear, "linear"}, {Easing::easeIn, "easeIn"}, {Easing::smootherstep, "smootherstep"}}};
};

template <>
struct IntEnumTable<Rate> {
    static constexpr std::array<IntEnumEntry<Rate>, 2> entries{{{Rate::fps30, 30}, {Rate::fps60, 60}}};
};

} // namespace kelvara

using namespace kelvara;

TEST(EnumTable, rawValuesRoundTripExactly)
{
    for (Easing e : allCases<Easing>())
        EXPECT_EQ(fromRaw<Easing>(toRaw(e)), e);
    EXPECT_EQ(toRawString(Easing::easeIn), QStringLiteral("easeIn"));
    EXPECT_EQ(fromRaw<Easing>(QStringLiteral("smootherstep")), Easing::smootherstep);
}

TEST(EnumTable, parsingIsCaseSensitiveAndWholeString)
{
    for (const char* raw : {"Linear", "easein", "linear ", " linear", "", "lin"})
        EXPECT_FALSE(fromRaw<Easing>(std::string_view(raw)).has_value()) << raw;
}

TEST(EnumTable, allCasesFollowTableOrder)
{
    EXPECT_EQ(allCases<Easing>(), (std::vector<Easing>{Easing::linear, Easing::easeIn, Easing::smootherstep}));
    EXPECT_EQ(allCases<Rate>(), (std::vector<Rate>{Rate::fps30, Rate::fps60}));
}

TEST(EnumTable, integerRawValues)
{
    EXPECT_EQ(toRaw(Rate::fps60), 60);
    EXPECT_EQ(fromRaw<Rate>(30LL), Rate::fps30);
    EXPECT_FALSE(fromRaw<Rate>(24LL).has_value());
}
