#include "platform/system/WindowPolicy.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWindow>

namespace kelvara {

namespace {

// Marks the windows we turned into tool windows, so that only they are turned back.
constexpr char kSkipTaskbarMarker[] = "kelvaraSkipsTaskbar";

void setWindowType(QWindow* window, Qt::WindowType type)
{
    window->setFlags((window->flags() & ~Qt::WindowType_Mask) | type);
}

} // namespace

void setWindowsSkipTaskbar(bool skip)
{
    // qGuiApp would be a bad cast under a plain QCoreApplication (headless tools and tests).
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // Qt has no portable skip-taskbar flag; X11 window managers and taskbars leave tool
    // (utility) windows out of the task list, so ordinary windows become tool windows.
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        const bool marked = window->property(kSkipTaskbarMarker).toBool();
        if (skip && !marked && window->type() == Qt::Window) {
            window->setProperty(kSkipTaskbarMarker, true);
            setWindowType(window, Qt::Tool);
        } else if (!skip && marked) {
            window->setProperty(kSkipTaskbarMarker, QVariant());
            setWindowType(window, Qt::Window);
        }
    }
}

} // namespace kelvara
