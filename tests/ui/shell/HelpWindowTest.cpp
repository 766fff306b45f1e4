#include "ui/shell/HelpWindow.h"

#include "support/TempHome.h"
#include "ui/shell/OpenDialogs.h"

#include <QAction>
#include <QCoreApplication>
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

// However long what the system says about itself, everything in the fixed-size window lies inside
// it: the footer wraps instead of widening what scrolls, which has no horizontal scroll bar.
TEST(HelpWindowTest, everythingLiesInsideTheWindowWithALongReport)
{
    QAction settings(QStringLiteral("Settings..."));
    settings.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QAction record(QStringLiteral("Start or Stop Recording"));
    record.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_2));
    DiagnosticsReport longReport = report();
    longReport.systemVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm) (6.18.44-amd64-generic-preempt-dynamic-with-a-long-name)");
    longReport.sessionType = QStringLiteral("X11");
    longReport.screenCastPortal = QStringLiteral("did not answer (org.freedesktop.DBus.Error.ServiceUnknown: The name "
                                                 "org.freedesktop.portal.Desktop was not provided by any .service files)");
    HelpServices services;
    services.actions = [&] { return ActionGroups{{QStringLiteral("Help"), {&settings, &record}}}; };
    services.collectDiagnostics = [&](QObject*, std::function<void(DiagnosticsReport)> done) { done(longReport); };
    HelpWindow window(services);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    const QRect inside = window.rect();
    int checked = 0;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window) || widget->inherits("QScrollBar") || widget->size().isEmpty())
            continue;
        const QRect placed(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        // What scrolls may lie below the window, never beside it.
        EXPECT_GE(placed.left(), inside.left()) << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        EXPECT_LE(placed.right(), inside.right()) << widget->metaObject()->className() << " " << widget->objectName().toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 20);
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("v0.1.0 (1) · ") + longReport.systemVersion + QStringLiteral(" · X11 · screen-cast portal ")
                               + *longReport.screenCastPortal));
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
