#include "ui/shell/ShellLinks.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

TEST(ShellLinksTest, mailTextKeepsOnlyTheUnreservedCharacters)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a-Z_0.9~", "a-Z_0.9~"},
        {"two words", "two%20words"},
        {"line\nbreak", "line%0Abreak"},
        // Characters a query would otherwise carry through and a mail client would split on.
        {"a&b=c+d", "a%26b%3Dc%2Bd"},
        {"x?y#z/w:v;u,t", "x%3Fy%23z%2Fw%3Av%3Bu%2Ct"},
        {"!$'()*@[]", "%21%24%27%28%29%2A%40%5B%5D"},
        {"100%", "100%25"},
        {"Grüße", "Gr%C3%BC%C3%9Fe"},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(percentEncodeComponent(QString::fromUtf8(text)), QString::fromLatin1(encoded)) << text;
}

TEST(ShellLinksTest, aMailLinkCarriesItsSubjectAndBodyEncodedAsWritten)
{
    const QUrl link = mailLink(QStringLiteral("support@kelvara.co"), QStringLiteral("Kelvara bug report"),
                               QStringLiteral("App version: 1.0 (1)\n  Camera: denied & more+"));
    EXPECT_EQ(link.toEncoded(), QByteArray("mailto:support@kelvara.co?subject=Kelvara%20bug%20report&body=App%20version%3A%201.0%20%281%29%0A%20%20Camera%3A%20denied%20%26%20more%2B"));
    EXPECT_EQ(link.scheme(), QStringLiteral("mailto"));
}

TEST(ShellLinksTest, homeIsShortenedOnlyAsAWholeLeadingComponent)
{
    const QString home = QStringLiteral("/home/ann");
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann/Kelvara Projects", "~/Kelvara Projects"},
        {"/home/ann", "~"},
        {"/home/anna/Kelvara Projects", "/home/anna/Kelvara Projects"},
        {"/srv/home/ann/x", "/srv/home/ann/x"},
        {"/home/ann/backup/home/ann", "~/backup/home/ann"},
        {"/tmp", "/tmp"},
    };
    for (const auto& [path, shown] : cases)
        EXPECT_EQ(abbreviateHomePath(QString::fromUtf8(path), home), QString::fromUtf8(shown)) << path;
    // A home given with a trailing slash is the same folder; "/" as home shortens nothing.
    EXPECT_EQ(abbreviateHomePath(QStringLiteral("/home/ann/x"), QStringLiteral("/home/ann/")), QStringLiteral("~/x"));
    EXPECT_EQ(abbreviateHomePath(QStringLiteral("/x"), QStringLiteral("/")), QStringLiteral("/x"));
}

} // namespace
} // namespace kelvara
