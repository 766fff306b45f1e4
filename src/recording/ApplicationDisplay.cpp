#include "recording/ApplicationDisplay.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace kelvara {

std::optional<std::uint32_t> displayForScreen(const std::vector<ScreenDisplay>& displays, const QString& screenName,
                                              const QRect& screenGeometry)
{
    if (!screenName.isEmpty()) {
        for (const ScreenDisplay& display : displays) {
            if (display.name == screenName)
                return display.id;
        }
    }
    for (const ScreenDisplay& display : displays) {
        if (display.geometry == screenGeometry)
            return display.id;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> applicationDisplayID(const std::vector<ScreenDisplay>& displays)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    QWindow* window = QGuiApplication::focusWindow();
    if (!window) {
        for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
            if (candidate->isVisible()) {
                window = candidate;
                break;
            }
        }
    }
    const QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        return std::nullopt;
    // Qt's geometry is in device-independent pixels; the output's name is the same either way.
    const qreal ratio = screen->devicePixelRatio();
    const QRect geometry = screen->geometry();
    const QRect pixels(QPoint(qRound(geometry.x() * ratio), qRound(geometry.y() * ratio)),
                       QSize(qRound(geometry.width() * ratio), qRound(geometry.height() * ratio)));
    return displayForScreen(displays, screen->name(), pixels);
}

} // namespace kelvara
