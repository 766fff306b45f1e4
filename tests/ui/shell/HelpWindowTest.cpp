#include "ui/shell/HelpWindow.h"

#include "support/TempHome.h"
#include "ui/shell/OpenDialogs.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace kelvara {
namespace {

DiagnosticsReport report()
{
    DiagnosticsReport r;
    r.appVersion = QStringLiteral("0.1.0");
    r.buildNumber = QStringLiteral("1");
    r.systemVersion = QStringLiteral("Debian GNU/Linux 12");
    r.screenRecording = HelpPermissionStatus::granted;
    r.microphone = HelpPermissionStatus::denied;
    return r;
}

TEST(HelpWindowTest, showsWhatTheSessionOffersCopiesTheReportAndMailsItEncoded)
{
    QAction settings(QStringLiteral("Settings..."));
    settings.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    std::vector<QUrl> opened;
    HelpServices services;
    services.actions = [&] { return ActionGroups{{QStringLiteral("Help"), {&settings}}}; };
    services.openUrl = [&](const QUrl& url) { opened.push_back(url); };
    services.collectDiagnostics = [](QObject*, std::function<void(DiagnosticsReport)> done) { done(report()); };
    HelpWindow window(services);

    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>())
        texts << label->text();
    for (const char* expected : {"Granted", "Denied", "Not Determined", "Settings", "v0.1.0 (1)"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;

    QTest::mouseClick(window.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), report().text());
    EXPECT_EQ(window.copyButton()->text(), "Copied!");

    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Contact Support")), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    const QByteArray mail = opened.front().toEncoded();
    EXPECT_TRUE(mail.startsWith("mailto:support@kelvara.co?subject=Kelvara%20support&body=Kelvara%20Diagnostics%0A")) << mail.constData();
    EXPECT_TRUE(mail.contains("Screen%20Capture%3A%20granted")) << mail.constData();
}

TEST(OpenDialogTest, oneDialogTakesAProjectFolderOrAMovie)
{
    test::ScopedTempHome home;
    const QString project = home.path("Demo.kelvara");
    const QString marked = home.path("Marked");
    const QString plain = home.path("Plain");
    for (const QString& folder : {project, marked, plain})
        QDir().mkpath(folder);
    QFile(marked + "/project.json").open(QIODevice::WriteOnly);
    const auto isProject = [](const QString& path) {
        return path.endsWith(QLatin1String(".kelvara")) || QFileInfo::exists(path + QStringLiteral("/project.json"));
    };
    const struct {
        QString chosen;
        bool accepted;
    } cases[] = {{project, true}, {marked, true}, {plain, false}};
    for (const auto& c : cases) {
        ProjectOrMovieDialog dialog(nullptr, home.home(), isProject);
        dialog.selectFile(c.chosen);
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.chosen.toStdString();
        EXPECT_EQ(dialog.chosenPath(), c.accepted ? c.chosen : QString()) << c.chosen.toStdString();
    }
}

} // namespace
} // namespace kelvara
