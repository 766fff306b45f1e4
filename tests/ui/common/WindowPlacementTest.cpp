#include "ui/common/WindowHelpers.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace kelvara {
namespace {

// A window asked from the floating bar stands below it, or above it where the screen ends, never
// over it, and stays on the screen.
TEST(RectBeside, BelowTheBarOrAboveItInsideTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const struct {
        const char* name;
        QRect bar;
        QSize size;
        QRect expected;
    } cases[] = {
        {"below, centred", QRect(610, 48, 700, 56), QSize(400, 200), QRect(759, 116, 400, 200)},
        {"no room below: above", QRect(610, 980, 700, 56), QSize(400, 200), QRect(759, 768, 400, 200)},
        {"at the left edge: kept on screen", QRect(0, 48, 100, 56), QSize(400, 200), QRect(0, 116, 400, 200)},
        {"at the right edge: kept on screen", QRect(1850, 48, 70, 56), QSize(400, 200), QRect(1520, 116, 400, 200)},
        {"no room either way: kept on screen", QRect(0, 0, 1920, 1000), QSize(400, 200), QRect(759, 880, 400, 200)},
    };
    for (const auto& c : cases) {
        const QRect placed = rectBeside(c.bar, c.size, screen);
        EXPECT_EQ(placed, c.expected) << c.name;
        EXPECT_TRUE(screen.contains(placed)) << c.name;
    }
    EXPECT_FALSE(rectBeside(QRect(610, 48, 700, 56), QSize(400, 200), screen).intersects(QRect(610, 48, 700, 56)));
}

// The window manager writes an alert's title in its own bold face beside its buttons: the alert
// is wide enough for it even when its text is short.
TEST(AlertTitles, AnAlertIsAsWideAsItsTitleAsks)
{
    fitAlertsToTheirTitles(*qApp);
    for (const QString& title : {QStringLiteral("Stop the running work?"), QStringLiteral("Recover unfinished recording?"),
                                 QStringLiteral("Kelvara")}) {
        QMessageBox box(QMessageBox::Question, title, QStringLiteral("An export is still running."), QMessageBox::NoButton);
        box.addButton(QStringLiteral("Stop"), QMessageBox::DestructiveRole);
        box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box.show();
        QApplication::processEvents();
        EXPECT_GE(box.width(), alertMinimumWidth(title, box.font())) << title.toStdString();
        // Shown again, it does not grow further.
        const int width = box.width();
        box.hide();
        box.show();
        QApplication::processEvents();
        EXPECT_EQ(box.width(), width) << title.toStdString();
    }
}

} // namespace
} // namespace kelvara
