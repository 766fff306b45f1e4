#include "ui/common/ValueText.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kelvara {
namespace {

struct ValueTextCase {
    const char* name;
    QString (*format)(double);
    double value;
    const char* expected;
};

// The texts are cut toward zero and never follow the locale (the suite runs once under de_DE).
TEST(ValueText, CutsTowardZeroInEveryLocale)
{
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const ValueTextCase cases[] = {
        {"pixels", valueText::pixels, 12.9, "12px"},
        {"negative pixels", valueText::pixels, -3.7, "-3px"},
        {"points", valueText::points, 48.0, "48pt"},
        {"percent", valueText::percent, 0.427, "42%"},
        {"percent near one", valueText::percent, 0.999, "99%"},
        {"percent one", valueText::percent, 1.0, "100%"},
        {"percent stored below", valueText::percent, 0.29, "28%"},
        {"percent stored below again", valueText::percent, 0.57, "56%"},
        {"percent small", valueText::percent, 0.05, "5%"},
        {"speed", valueText::speed, 1.25, "1.2x"},
        {"speed stored below", valueText::speed, 1.2, "1.2x"},
        {"speed whole", valueText::speed, 4.0, "4.0x"},
        {"seconds", valueText::seconds, 2.38, "2.3s"},
        {"seconds negative", valueText::seconds, -0.25, "-0.2s"},
        {"not a number", valueText::pixels, std::numeric_limits<double>::quiet_NaN(), "0px"},
        {"huge", valueText::percent, 1e300, "1000000000000000%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.format(c.value), QString::fromUtf8(c.expected)) << c.name;
    std::setlocale(LC_ALL, "C");
}

} // namespace
} // namespace kelvara
