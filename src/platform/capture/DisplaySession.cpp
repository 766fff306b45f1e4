#include "platform/capture/DisplaySession.h"

#include <QProcessEnvironment>

namespace kelvara {

DisplaySessionKind displaySessionKind(const QString& sessionType, const QString& waylandDisplay)
{
    const QString type = sessionType.trimmed().toLower();
    if (type == QLatin1String("x11"))
        return DisplaySessionKind::x11;
    if (type == QLatin1String("wayland"))
        return DisplaySessionKind::wayland;
    return waylandDisplay.trimmed().isEmpty() ? DisplaySessionKind::x11 : DisplaySessionKind::wayland;
}

DisplaySessionKind currentDisplaySessionKind()
{
    const auto environment = QProcessEnvironment::systemEnvironment();
    return displaySessionKind(environment.value(QStringLiteral("XDG_SESSION_TYPE")),
                              environment.value(QStringLiteral("WAYLAND_DISPLAY")));
}

QString displaySessionName(DisplaySessionKind kind)
{
    return kind == DisplaySessionKind::wayland ? QStringLiteral("Wayland") : QStringLiteral("X11");
}

} // namespace kelvara
