#include "platform/system/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

namespace kelvara {

void revealInFileManager(const QString& path)
{
    revealInFileManager(path, QDBusConnection::sessionBus(), openWithDefaultApplication);
}

void revealInFileManager(const QString& path, std::function<void(bool shown)> finished)
{
    revealInFileManager(path, QDBusConnection::sessionBus(), openWithDefaultApplication, std::move(finished));
}

void revealInFileManager(const QString& path, const QDBusConnection& bus, std::function<bool(const QUrl&)> openFolder,
                         std::function<void(bool shown)> finished)
{
    const QFileInfo file(path);
    const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
    if (!bus.isConnected()) {
        openFolder(folder);
        if (finished)
            finished(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [folder, openFolder = std::move(openFolder), finished = std::move(finished)](QDBusPendingCallWatcher* done) {
                         const bool shown = !done->isError();
                         if (!shown)
                             openFolder(folder);
                         if (finished)
                             finished(shown);
                         done->deleteLater();
                     });
}

bool openWithDefaultApplication(const QUrl& url)
{
    // The desktop services need the GUI application; without one the desktop's own opener serves.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QDesktopServices::openUrl(url);
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString()});
}

} // namespace kelvara
