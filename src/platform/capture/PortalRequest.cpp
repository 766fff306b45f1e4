#include "platform/capture/PortalRequest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <optional>

namespace kelvara {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
// How long the call itself may take; the answer may take longer.
constexpr int kCallTimeoutMs = 30000;

class RequestWaiter final : public QObject {
    Q_OBJECT
public:
    std::optional<std::uint32_t> code;
    QVariantMap results;
    QEventLoop loop;

public slots:
    void response(uint responseCode, const QVariantMap& answer)
    {
        code = responseCode;
        results = answer;
        loop.quit();
    }
};

// The path the portal gives the request: derived from our name on the bus and our token.
QString requestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

} // namespace

QString newPortalToken()
{
    return QStringLiteral("kelvara%1").arg(QRandomGenerator::global()->generate());
}

Result<PortalAnswer> callPortalRequest(const QString& interface, const QString& method, QVariantList arguments,
                                       std::chrono::milliseconds timeout, const std::function<QString(const QString&)>& describe,
                                       const std::atomic<bool>* abandoned, bool closedWithSession)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Error(ErrorKind::unsupported, describe(QStringLiteral("there is no session bus")));
    if (abandoned && *abandoned)
        return Error(ErrorKind::cancelled, describe(QStringLiteral("the request was given up")));
    const QString token = newPortalToken();
    QVariantMap options = arguments.isEmpty() ? QVariantMap() : arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);

    RequestWaiter waiter;
    const QString path = requestPath(bus, token);
    if (!bus.connect(kService, path, kRequest, QStringLiteral("Response"), &waiter, SLOT(response(uint, QVariantMap))))
        return Error(ErrorKind::failed, describe(QStringLiteral("its answers cannot be received")));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), &waiter, SLOT(response(uint, QVariantMap)));
        return Error(ErrorKind::unsupported, describe(reply.errorMessage()));
    }
    QTimer giveUp;
    if (!waiter.code && !(abandoned && *abandoned)) {
        QTimer::singleShot(timeout, &waiter.loop, &QEventLoop::quit);
        if (abandoned) {
            // Set from another thread: looked at while the chooser waits for its user.
            QObject::connect(&giveUp, &QTimer::timeout, &waiter.loop, [&] {
                if (*abandoned)
                    waiter.loop.quit();
            });
            giveUp.start(100);
        }
        waiter.loop.exec();
        giveUp.stop();
    }
    bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), &waiter, SLOT(response(uint, QVariantMap)));
    if (!waiter.code) {
        // Leave the portal no dialog waiting for an answer nobody reads.
        if (!closedWithSession)
            bus.call(QDBusMessage::createMethodCall(kService, path, kRequest, QStringLiteral("Close")), QDBus::Block, 2000);
        if (abandoned && *abandoned)
            return Error(ErrorKind::cancelled, describe(QStringLiteral("the request was given up")));
        return Error(ErrorKind::failed, describe(QStringLiteral("it gave no answer in time")));
    }
    return PortalAnswer{*waiter.code, waiter.results};
}

} // namespace kelvara

#include "PortalRequest.moc"
