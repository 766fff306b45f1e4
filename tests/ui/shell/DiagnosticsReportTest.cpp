#include "ui/shell/DiagnosticsReport.h"

#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

DiagnosticsReport::Probes probes(std::optional<QString> model)
{
    DiagnosticsReport::Probes p;
    p.appVersion = [] { return QStringLiteral("0.1.0"); };
    p.buildNumber = [] { return QStringLiteral("7"); };
    p.systemVersion = [] { return QStringLiteral("Debian GNU/Linux 12"); };
    p.machineModel = [model] { return model; };
    p.screenCapture = [] { return HelpPermissionStatus::granted; };
    p.microphone = [] { return HelpPermissionStatus::notDetermined; };
    p.camera = [] { return HelpPermissionStatus::denied; };
    p.keyCapture = [] { return HelpPermissionStatus::granted; };
    return p;
}

TEST(DiagnosticsReportTest, theTextListsVersionsMachineAndWhatRecordingCanReach)
{
    EXPECT_EQ(DiagnosticsReport::collect(probes(QStringLiteral("ThinkPad X1"))).text(),
              "Kelvara Diagnostics\n-----------------------\nApp version: 0.1.0 (7)\nSystem: Debian GNU/Linux 12\n"
              "Machine: ThinkPad X1\n\nPermissions:\n  Screen Capture: granted\n  Microphone: undetermined\n"
              "  Camera: denied\n  Key Capture: granted");
    const QStringList lines = DiagnosticsReport::collect(probes(std::nullopt)).text().split(u'\n');
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "Permissions:");
}

TEST(DiagnosticsReportTest, theSessionAndTheScreenCastPortalFollowTheMachine)
{
    DiagnosticsReport::Probes p = probes(QStringLiteral("ThinkPad X1"));
    p.sessionType = [] { return QStringLiteral("Wayland"); };
    p.screenCastPortal = [] { return std::optional<QString>(QStringLiteral("answered (version 4, displays)")); };
    const QStringList lines = DiagnosticsReport::collect(p).text().split(u'\n');
    ASSERT_EQ(lines.size(), 13);
    EXPECT_EQ(lines[4], "Machine: ThinkPad X1");
    EXPECT_EQ(lines[5], "Session: Wayland");
    EXPECT_EQ(lines[6], "Screen-cast portal: answered (version 4, displays)");
    EXPECT_EQ(lines[8], "Permissions:");
}

TEST(DiagnosticsReportTest, theMachineNameIsReadBoundedAndTrimmed)
{
    test::ScopedTempHome home;
    const auto write = [&](const QByteArray& content) {
        QFile file(home.path("product_name"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    };
    EXPECT_EQ(machineModelFrom(write("ThinkPad X1\n")), "ThinkPad X1");
    EXPECT_EQ(machineModelFrom(write("  \n")), std::nullopt);
    EXPECT_EQ(machineModelFrom(write(QByteArray(8192, 'x'))), std::nullopt);
    EXPECT_EQ(machineModelFrom(home.path("missing")), std::nullopt);
}

} // namespace
} // namespace kelvara
