#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

namespace {

constexpr qint64 kMessageLimit = 64 * 1024;
const QByteArray kMessagePrefix = QByteArrayLiteral("kelvara-open\n");

// A private folder of this user: made 0700 when missing; refused when it is a link, not a
// folder, someone else's, or open to others.
Status ensurePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return Error(ErrorKind::ioFailed, QStringLiteral("The folder %1 could not be made.").arg(path));
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 077) != 0)
        return Error(ErrorKind::permissionDenied, QStringLiteral("The folder %1 is not a private folder of this user.").arg(path));
    return {};
}

} // namespace

Result<QString> instanceSocketPath()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        QDir().mkpath(base);
    }
    const QString folder = QDir(base).filePath(QStringLiteral("kelvara"));
    if (auto ok = ensurePrivateFolder(folder); !ok)
        return ok.error();
    return QDir(folder).filePath(QStringLiteral("instance"));
}

QByteArray instanceMessage(const QString& absolutePath)
{
    return kMessagePrefix + absolutePath.toUtf8() + '\n';
}

std::optional<QString> pathFromInstanceMessage(const QByteArray& message)
{
    if (!message.startsWith(kMessagePrefix) || !message.endsWith('\n') || message.size() > kMessageLimit)
        return std::nullopt;
    const QByteArray path = message.mid(kMessagePrefix.size(), message.size() - kMessagePrefix.size() - 1);
    if (path.contains('\n') || path.contains('\0'))
        return std::nullopt;
    QString text = QString::fromUtf8(path);
    if (text.toUtf8() != path)
        return std::nullopt; // not valid UTF-8
    if (!text.isEmpty() && !QDir::isAbsolutePath(text))
        return std::nullopt;
    return text;
}

bool sendToRunningInstance(const QString& socketPath, const QByteArray& message, int timeoutMilliseconds)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMilliseconds))
        return false;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMilliseconds))
        return false;
    // The instance answers once it has taken the message.
    if (!socket.waitForReadyRead(timeoutMilliseconds))
        return false;
    return socket.readAll().startsWith("ok");
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent)
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

Status SingleInstance::listen(const QString& socketPath)
{
    auto lock = std::make_unique<QLockFile>(socketPath + QStringLiteral(".lock"));
    // A lock left by a process that is gone is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            return Error(ErrorKind::alreadyExists, QStringLiteral("Kelvara is already running."));
        return Error(ErrorKind::ioFailed, QStringLiteral("The instance lock %1 could not be taken.").arg(lock->fileName()));
    }
    // Whatever lies at the socket's place now is left from an instance that is gone.
    const QFileInfo info(socketPath);
    if (info.isDir() && !info.isSymLink())
        return Error(ErrorKind::permissionDenied, QStringLiteral("%1 is not a socket of ours.").arg(socketPath));
    if (info.exists() || info.isSymLink())
        QFile::remove(socketPath);
    if (!m_server.listen(socketPath))
        return Error(ErrorKind::ioFailed, m_server.errorString());
    m_lock = std::move(lock);
    return {};
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        // A client that never finishes its message is dropped after a while.
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, &QLocalSocket::abort);
        timeout->start(5000);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->read(kMessageLimit + 1 - buffer->size()));
            if (buffer->size() > kMessageLimit) {
                socket->abort();
                return;
            }
            if (!buffer->endsWith('\n') || buffer->count('\n') < 2)
                return;
            const auto path = pathFromInstanceMessage(*buffer);
            socket->write(path ? "ok\n" : "refused\n");
            socket->flush();
            socket->disconnectFromServer();
            if (path)
                emit pathReceived(*path);
        });
    }
}

} // namespace kelvara
