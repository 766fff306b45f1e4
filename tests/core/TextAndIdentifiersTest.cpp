#include "core/Identifiers.h"
#include "core/Numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kelvara;

namespace {

// Switches the C library locale for one test, as Qt does from the environment.
class ScopedCLocale {
public:
    explicit ScopedCLocale(const char* name)
    {
        m_previous = std::setlocale(LC_ALL, nullptr);
        m_active = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedCLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    bool active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active = false;
};

} // namespace

TEST(Numbers, formattingIgnoresAGermanLocale)
{
    ScopedCLocale german("de_DE.UTF-8");
    if (!german.active()) {
        if (std::getenv("CI"))
            FAIL() << "de_DE.UTF-8 is missing; scripts/install-deps.sh generates it";
        GTEST_SKIP() << "de_DE.UTF-8 locale not available";
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
    ASSERT_STREQ(buffer, "0,5") << "the locale did not take effect, so the test would prove nothing";

    EXPECT_EQ(printfFormat("%.1f", 0.5), QStringLiteral("0.5"));
    EXPECT_EQ(printfFormat("%d:%02d.%02d", 1, 5, 6), QStringLiteral("1:05.06"));
    EXPECT_EQ(qFormat("{:.2f}", 1234.5), QStringLiteral("1234.50"));
    EXPECT_EQ(shortestText(0.1), "0.1");
    EXPECT_EQ(parseDouble("0.5"), 0.5);
    EXPECT_FALSE(parseDouble("0,5").has_value());
}

TEST(Numbers, parsingIsWholeStringAndStrict)
{
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {{"1", 1.0},      {"-2.5", -2.5}, {"1e3", 1000.0}, {"", std::nullopt},
                          {" 1", std::nullopt}, {"1 ", std::nullopt}, {"+1", std::nullopt}, {"0x10", std::nullopt},
                          {"1.5.2", std::nullopt}, {"abc", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(parseDouble(std::string_view(c.text)), c.expected) << c.text;
    EXPECT_EQ(parseInteger("42"), 42);
    EXPECT_FALSE(parseInteger("4.2").has_value());
    EXPECT_FALSE(parseInteger("99999999999999999999").has_value());
}

TEST(Numbers, fileSizesReadInDecimalUnitsWhateverTheLocale)
{
    ScopedCLocale german("de_DE.UTF-8");
    struct Case {
        std::int64_t bytes;
        const char* expected;
    };
    const Case cases[] = {{0, "0 bytes"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 KB"}, {12'345, "12 KB"},
                          {999'499, "999 KB"}, {999'500, "1.0 MB"}, {419'430'359, "419.4 MB"}, {1'250'000'000, "1.25 GB"},
                          {std::int64_t(5) << 50, "5.63 PB"}};
    for (const auto& c : cases)
        EXPECT_EQ(fileSizeText(c.bytes), QString::fromLatin1(c.expected)) << c.bytes;
}

TEST(Identifiers, uuidTextIsUpperCaseAndParsedStrictly)
{
    const QUuid id = newUuid();
    const QString text = uuidString(id);
    EXPECT_EQ(text.size(), 36);
    EXPECT_EQ(text, text.toUpper());
    EXPECT_EQ(parseUuid(text), id);
    EXPECT_EQ(parseUuid(text.toLower()), id);

    for (const char* bad : {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", "E621E1F8C36C495A93FC0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", ""})
        EXPECT_FALSE(parseUuid(QString::fromLatin1(bad)).has_value()) << bad;
}

TEST(Identifiers, rfc3339DatesInWholeUtcSeconds)
{
    const QDateTime time(QDate(2024, 3, 9), QTime(14, 5, 7, 900), Qt::UTC);
    EXPECT_EQ(formatRfc3339(time), QStringLiteral("2024-03-09T14:05:07Z"));

    const auto parsed = parseRfc3339(QStringLiteral("2024-03-09T14:05:07Z"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toSecsSinceEpoch(), QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7), Qt::UTC).toSecsSinceEpoch());
    const auto offset = parseRfc3339(QStringLiteral("2024-03-09T15:05:07+01:00"));
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->toSecsSinceEpoch(), parsed->toSecsSinceEpoch());

    for (const char* bad : {"2024-03-09T14:05:07", "2024-03-09T14:05:07.5Z", "2024-03-09 14:05:07Z",
                            "2024-02-30T14:05:07Z", "2024-03-09T24:00:00Z", "2024-03-09t14:05:07z",
                            " 2024-03-09T14:05:07Z", "2024-3-9T14:05:07Z", "2024-03-09T14:05:07+0100"})
        EXPECT_FALSE(parseRfc3339(QString::fromLatin1(bad)).has_value()) << bad;
}
