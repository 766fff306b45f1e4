#pragma once

// mpv driven over its JSON IPC socket, as the benchmarks that compare against it start it.

#include "BenchSupport.h"

#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvara::bench {

// Starts mpv with `arguments` and `--input-ipc-server=socketPath` before the last one (the movie),
// and connects `socket` to it; the reason when either fails. Stopping mpv is the caller's.
inline std::optional<QString> startMpvWithIpc(QProcess& mpv, QStringList arguments, const QString& socketPath,
                                              QLocalSocket& socket)
{
    arguments.insert(arguments.isEmpty() ? 0 : arguments.size() - 1, QStringLiteral("--input-ipc-server=") + socketPath);
    mpv.start(QStringLiteral("mpv"), arguments);
    if (!mpv.waitForStarted())
        return QStringLiteral("mpv could not be started");
    if (!waitFor([&] {
            if (socket.state() != QLocalSocket::ConnectedState)
                socket.connectToServer(socketPath);
            return socket.state() == QLocalSocket::ConnectedState;
        }, 30'000, 20))
        return QStringLiteral("mpv's socket did not answer");
    return std::nullopt;
}

} // namespace kelvara::bench
