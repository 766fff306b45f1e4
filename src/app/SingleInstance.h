#pragma once

// One running Kelvara per user: the first instance listens on a local socket in the user's
// private runtime folder; a later start hands its path to it and exits.

#include "core/Result.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kelvara {

// "$XDG_RUNTIME_DIR/kelvara/instance" when the runtime folder is set, else a folder of ours in
// the private cache; the folder is made 0700 and must be a real folder of this user.
Result<QString> instanceSocketPath();

// The message a start sends: the absolute path to open, or nothing to bring Kelvara forward.
QByteArray instanceMessage(const QString& absolutePath);
// The path in a received message; none when the message is not one of ours.
std::optional<QString> pathFromInstanceMessage(const QByteArray& message);

// Hands `message` to the instance listening at `socketPath`; false when none answers.
bool sendToRunningInstance(const QString& socketPath, const QByteArray& message, int timeoutMilliseconds = 3000);

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);

    // Listens at `socketPath`, replacing a socket left by an instance that is gone. Fails with
    // `alreadyExists` when another instance holds it (a lock file beside the socket tells, so two
    // starts at the same moment never both listen).
    Status listen(const QString& socketPath);

signals:
    // A later start asked to open `path` (empty: only to come forward).
    void pathReceived(const QString& path);

private:
    void accept();

    QLocalServer m_server;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace kelvara
