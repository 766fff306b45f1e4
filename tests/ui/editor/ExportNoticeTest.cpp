#include "ui/editor/ExportNotice.h"

#include "support/EventLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelvara {
namespace {

// The alerts shown now, apart from `except`.
std::vector<QMessageBox*> shownAlerts(const QMessageBox* except = nullptr)
{
    std::vector<QMessageBox*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box != except && box->isVisible())
            shown.push_back(box);
    return shown;
}

void closeAlerts()
{
    for (QMessageBox* box : shownAlerts())
        box->close();
    test::drainEvents();
}

struct Desktop {
    bool fileManagerAnswers = true;
    bool applicationStarts = true;
    std::vector<QString> revealed;
    std::vector<QUrl> opened;

    FileActions actions()
    {
        FileActions a;
        a.reveal = [this](const QString& path, std::function<void(bool)> done) {
            revealed.push_back(path);
            done(fileManagerAnswers);
        };
        a.open = [this](const QUrl& url) {
            opened.push_back(url);
            return applicationStarts;
        };
        return a;
    }
};

// The end of an export names the file and its folder; each button does what it says, and a desktop
// that does not answer is said with the file's path rather than passed over in silence.
TEST(ExportNotice, NamesTheFileAndItsFolderAndSaysWhenTheDesktopDoesNotAnswer)
{
    QWidget editor;
    const QString path = QDir::tempPath() + QStringLiteral("/Exports/Launch Demo.mp4");
    const struct {
        const char* button;
        bool answers;
        std::vector<QString> revealed;
        std::vector<QUrl> opened;
        QString said; // the alert that follows, if any
    } cases[] = {
        {"showInFiles", true, {path}, {}, {}},
        {"showInFiles", false, {path}, {}, QStringLiteral("No file manager answered")},
        {"open", true, {}, {QUrl::fromLocalFile(path)}, {}},
        {"open", false, {}, {QUrl::fromLocalFile(path)}, QStringLiteral("No application could open the file")},
        {"done", true, {}, {}, {}},
    };
    for (const auto& c : cases) {
        Desktop desktop;
        desktop.fileManagerAnswers = c.answers;
        desktop.applicationStarts = c.answers;
        const QPointer<QMessageBox> notice = showExportNotice(&editor, path, desktop.actions());
        ASSERT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->windowModality(), Qt::NonModal) << "the notice holds up the editor";
        EXPECT_EQ(notice->text(), QStringLiteral("“Launch Demo.mp4” was exported."));
        EXPECT_EQ(notice->informativeText(), QStringLiteral("In ") + QDir::toNativeSeparators(QDir::tempPath() + QStringLiteral("/Exports")));
        auto* button = notice->findChild<QAbstractButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        button->click();
        test::drainEvents();
        EXPECT_EQ(desktop.revealed, c.revealed) << c.button;
        EXPECT_EQ(desktop.opened, c.opened) << c.button;
        const auto after = shownAlerts(notice.data());
        if (c.said.isEmpty()) {
            EXPECT_TRUE(after.empty()) << c.button << " " << c.answers;
        } else {
            ASSERT_EQ(after.size(), 1u) << c.button;
            EXPECT_EQ(after.front()->text(), c.said);
            EXPECT_TRUE(after.front()->informativeText().contains(QDir::toNativeSeparators(path))) << "the path is not given";
        }
        closeAlerts();
    }
}

} // namespace
} // namespace kelvara
