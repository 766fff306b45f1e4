#include "app/DisplayCheck.h"

#include <QDir>
#include <QFile>

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kelvara {

namespace {

// Qt reads its options in both spellings, "-name value" and "--name value".
bool isOption(const QString& argument, QLatin1StringView name)
{
    const QStringView bare = argument.startsWith(QLatin1String("--")) ? QStringView(argument).mid(2)
                             : argument.startsWith(QLatin1Char('-'))   ? QStringView(argument).mid(1)
                                                                       : QStringView();
    return bare == name;
}

std::optional<QString> optionValue(const QStringList& arguments, QLatin1StringView name)
{
    std::optional<QString> value;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (isOption(arguments[i], name))
            value = arguments[++i];
    }
    return value;
}

QString environment(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

bool x11Reachable(const QString& display)
{
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

bool waylandReachable(const QString& socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return reached;
}

} // namespace

DisplayEnvironment DisplayEnvironment::current(const QStringList& arguments)
{
    DisplayEnvironment env;
    env.platform = optionValue(arguments, QLatin1StringView("platform")).value_or(environment("QT_QPA_PLATFORM"));
    env.x11Display = optionValue(arguments, QLatin1StringView("display")).value_or(environment("DISPLAY"));
    env.waylandDisplay = environment("WAYLAND_DISPLAY");
    env.runtimeDirectory = environment("XDG_RUNTIME_DIR");
    return env;
}

DisplayProbes DisplayProbes::real()
{
    return {x11Reachable, waylandReachable};
}

std::optional<QString> missingDisplay(const DisplayEnvironment& env, const DisplayProbes& probes)
{
    auto x11 = [&] { return !env.x11Display.isEmpty() && probes.x11(env.x11Display); };
    auto wayland = [&] {
        // The default socket name is what a Wayland client tries without WAYLAND_DISPLAY, and
        // a compositor that sets none gives none.
        if (env.waylandDisplay.isEmpty())
            return false;
        const QString socket = QDir::isAbsolutePath(env.waylandDisplay) ? env.waylandDisplay
                               : env.runtimeDirectory.isEmpty()        ? QString()
                                                                       : env.runtimeDirectory + QLatin1Char('/') + env.waylandDisplay;
        return !socket.isEmpty() && probes.wayland(socket);
    };
    // Without a choice Qt takes the session's kind, falling back on the other: either will do.
    QStringList platforms = env.platform.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (platforms.isEmpty())
        platforms = {QStringLiteral("xcb"), QStringLiteral("wayland")};
    for (const QString& choice : platforms) {
        const QString name = choice.section(QLatin1Char(':'), 0, 0).trimmed();
        if (name == QLatin1String("xcb")) {
            if (x11())
                return std::nullopt;
        } else if (name.startsWith(QLatin1String("wayland"))) {
            if (wayland())
                return std::nullopt;
        } else {
            // offscreen, minimal, vnc, eglfs, linuxfb: drawn without a desktop's display.
            return std::nullopt;
        }
    }
    QString where;
    if (env.x11Display.isEmpty() && env.waylandDisplay.isEmpty())
        where = QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    else if (!env.x11Display.isEmpty() && !env.waylandDisplay.isEmpty())
        where = QStringLiteral("neither the X display \"%1\" nor the Wayland display \"%2\" answers")
                    .arg(env.x11Display, env.waylandDisplay);
    else if (!env.x11Display.isEmpty())
        where = QStringLiteral("the X display \"%1\" does not answer").arg(env.x11Display);
    else
        where = QStringLiteral("the Wayland display \"%1\" does not answer").arg(env.waylandDisplay);
    return QStringLiteral("Kelvara needs a graphical desktop to show its windows, and there is none here: %1. "
                          "Start it from a desktop session (X11 or Wayland), or set DISPLAY to a running X server.")
        .arg(where);
}

QStringList withoutPlatformOption(const QStringList& arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i > 0 && isOption(arguments[i], QLatin1StringView("platform"))) {
            ++i;
            continue;
        }
        kept.append(arguments[i]);
    }
    return kept;
}

} // namespace kelvara
