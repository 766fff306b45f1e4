#include "platform/capture/ScreenCastPortal.h"

#include "platform/capture/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kelvara {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

constexpr std::uint32_t kSourceMonitor = 1;
constexpr std::uint32_t kSourceWindow = 2;
constexpr std::uint32_t kCursorHidden = 1;
constexpr std::uint32_t kCursorMetadata = 4;
constexpr std::uint32_t kPersistUntilRevoked = 2;
constexpr std::chrono::milliseconds kAnswerTimeout{30000};

// Calls `method` of the screen-cast interface and waits for the portal's answer.
Result<PortalAnswer> request(const QString& method, QVariantList arguments, std::chrono::milliseconds timeout,
                             const std::atomic<bool>* abandoned)
{
    // Every request but the session's creation belongs to a session, closed when the take gives up.
    const bool ofSession = method != QLatin1String("CreateSession");
    auto answer = callPortalRequest(kScreenCast, method, std::move(arguments), timeout, &ScreenCastSession::unavailableText, abandoned,
                                    ofSession);
    if (!answer && answer.error().is(ErrorKind::cancelled))
        return Error(ErrorKind::cancelled, ScreenCastSession::abandonedText());
    return answer;
}

std::optional<QPoint> pairOf(const QVariant& value)
{
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    int first = 0;
    int second = 0;
    argument.beginStructure();
    argument >> first >> second;
    argument.endStructure();
    return QPoint(first, second);
}

void closeSession(const QString& sessionPath)
{
    if (sessionPath.isEmpty())
        return;
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(kService, sessionPath, QStringLiteral("org.freedesktop.portal.Session"),
                                                                      QStringLiteral("Close")),
                                       QDBus::Block, 2000);
}

std::uint32_t uintProperty(const QString& name, bool* ok)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({kScreenCast, name});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    *ok = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    if (!*ok)
        return 0;
    return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

// Why the session's PipeWire cannot be reached, when it cannot: the portal hands the screen over
// as a PipeWire stream, and a portal without PipeWire offers nothing to record.
std::optional<QString> pipeWireProblem()
{
    QString folder = qEnvironmentVariable("PIPEWIRE_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString name = qEnvironmentVariable("PIPEWIRE_REMOTE");
    if (name.isEmpty())
        name = QStringLiteral("pipewire-0");
    const QString path = name.startsWith(QLatin1Char('/')) ? name : folder + QLatin1Char('/') + name;
    const QByteArray local = path.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool reached = false;
    if (!folder.isEmpty() && std::size_t(local.size()) < sizeof address.sun_path) {
        std::memcpy(address.sun_path, local.constData(), std::size_t(local.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        reached = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    if (reached)
        return std::nullopt;
    return QStringLiteral("PipeWire, which carries the shared screen to programs, is not running in this session (nothing answers at %1); "
                          "start PipeWire and try again")
        .arg(path);
}

} // namespace

ScreenCastPortalInfo queryScreenCastPortal()
{
    ScreenCastPortalInfo info;
    if (!QDBusConnection::sessionBus().isConnected()) {
        info.problem = QStringLiteral("there is no session bus");
        return info;
    }
    bool ok = false;
    info.version = uintProperty(QStringLiteral("version"), &ok);
    if (!ok) {
        const QDBusError error = QDBusConnection::sessionBus().lastError();
        info.problem = error.isValid() ? error.message() : QStringLiteral("no screen-cast portal on the session bus");
        return info;
    }
    const std::uint32_t sources = uintProperty(QStringLiteral("AvailableSourceTypes"), &ok);
    const std::uint32_t cursors = ok ? uintProperty(QStringLiteral("AvailableCursorModes"), &ok) : 0;
    info.answered = true;
    info.offersMonitors = sources & kSourceMonitor;
    info.offersWindows = sources & kSourceWindow;
    info.offersPointerMetadata = cursors & kCursorMetadata;
    return info;
}

QString ScreenCastSession::cancelledText()
{
    return QStringLiteral("Screen recording was cancelled in the screen-sharing dialog.");
}

QString ScreenCastSession::abandonedText()
{
    return QStringLiteral("The recording was stopped before the screen-sharing dialog was answered.");
}

QString ScreenCastSession::unavailableText(const QString& reason)
{
    return QStringLiteral("The screen cannot be recorded: the desktop's screen-sharing service failed (%1).").arg(reason);
}

ScreenCastSession::~ScreenCastSession()
{
    closeSession(m_sessionPath);
}

Result<std::unique_ptr<ScreenCastSession>> ScreenCastSession::open(const ScreenCastRequest& request)
{
    const ScreenCastPortalInfo info = queryScreenCastPortal();
    const bool wantsWindow = request.source == ScreenCastRequest::Source::window;
    if (!info.answered || (wantsWindow ? !info.offersWindows : !info.offersMonitors)) {
        // A portal without PipeWire has no screen-cast back-end, or one that offers nothing.
        if (const auto missing = pipeWireProblem())
            return Error(ErrorKind::unsupported, unavailableText(*missing));
    }
    if (!info.answered)
        return Error(ErrorKind::unsupported, unavailableText(info.problem));
    if (wantsWindow ? !info.offersWindows : !info.offersMonitors)
        return Error(ErrorKind::unsupported, wantsWindow ? QStringLiteral("This desktop's screen-sharing service cannot record single windows.")
                                                         : QStringLiteral("This desktop's screen-sharing service cannot record displays."));

    QString restoreToken = info.version >= 4 ? request.restoreToken : QString();
    const std::atomic<bool>* abandoned = request.abandoned.get();
    for (;;) {
        std::unique_ptr<ScreenCastSession> session(new ScreenCastSession);
        auto created = kelvara::request(QStringLiteral("CreateSession"),
                                        {QVariantMap{{QStringLiteral("session_handle_token"), newPortalToken()}}}, kAnswerTimeout,
                                        abandoned);
        if (!created)
            return created.error();
        session->m_sessionPath = created.value().results.value(QStringLiteral("session_handle")).toString();
        if (created.value().code != 0 || session->m_sessionPath.isEmpty())
            return Error(ErrorKind::failed, unavailableText(QStringLiteral("it would not open a session")));
        const QDBusObjectPath sessionPath(session->m_sessionPath);

        QVariantMap selection{
            {QStringLiteral("types"), uint(wantsWindow ? kSourceWindow : kSourceMonitor)},
            {QStringLiteral("multiple"), false},
            // The pointer is never drawn into the picture: as data beside it where offered.
            {QStringLiteral("cursor_mode"), uint(info.offersPointerMetadata ? kCursorMetadata : kCursorHidden)},
        };
        if (info.version >= 4) {
            selection.insert(QStringLiteral("persist_mode"), uint(kPersistUntilRevoked));
            if (!restoreToken.isEmpty())
                selection.insert(QStringLiteral("restore_token"), restoreToken);
        }
        auto selected = kelvara::request(QStringLiteral("SelectSources"), {QVariant::fromValue(sessionPath), selection}, kAnswerTimeout,
                                         abandoned);
        if (!selected)
            return selected.error();
        if (selected.value().code == 1)
            return Error(ErrorKind::cancelled, cancelledText());
        if (selected.value().code != 0)
            return Error(ErrorKind::failed, unavailableText(QStringLiteral("it refused the choice of source")));

        auto started = kelvara::request(QStringLiteral("Start"), {QVariant::fromValue(sessionPath), QString(), QVariantMap{}},
                                        request.chooserTimeout, abandoned);
        if (!started)
            return started.error();
        if (started.value().code == 1)
            return Error(ErrorKind::cancelled, cancelledText());
        if (started.value().code != 0) {
            if (!restoreToken.isEmpty()) {
                // The token was revoked or belongs to a source that is gone: ask the chooser.
                restoreToken.clear();
                continue;
            }
            return Error(ErrorKind::failed, unavailableText(QStringLiteral("it could not start the stream")));
        }
        const QVariantMap& results = started.value().results;
        const QVariant streams = results.value(QStringLiteral("streams"));
        bool found = false;
        if (streams.canConvert<QDBusArgument>()) {
            const QDBusArgument list = streams.value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd() && !found) {
                uint node = 0;
                QVariantMap properties;
                list.beginStructure();
                list >> node >> properties;
                list.endStructure();
                session->m_nodeID = node;
                session->m_position = pairOf(properties.value(QStringLiteral("position")));
                if (auto size = pairOf(properties.value(QStringLiteral("size"))))
                    session->m_size = QSize(size->x(), size->y());
                found = true;
            }
            list.endArray();
        }
        if (!found)
            return Error(ErrorKind::failed, unavailableText(QStringLiteral("it started no stream")));
        session->m_restoreToken = results.value(QStringLiteral("restore_token")).toString();
        session->m_pointerMetadata = info.offersPointerMetadata;
        return session;
    }
}

std::unique_ptr<ScreenCastSession> ScreenCastSession::ofStream(Stream stream)
{
    std::unique_ptr<ScreenCastSession> session(new ScreenCastSession);
    session->m_nodeID = stream.nodeID;
    session->m_position = stream.position;
    session->m_size = stream.size;
    session->m_pointerMetadata = stream.pointerAsMetadata;
    session->m_openRemote = std::move(stream.openRemote);
    return session;
}

Result<int> ScreenCastSession::openPipeWireRemote() const
{
    if (m_openRemote)
        return m_openRemote();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QVariantMap{}});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, int(kAnswerTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Error(ErrorKind::failed, unavailableText(reply.errorMessage().isEmpty() ? QStringLiteral("no stream was handed over") : reply.errorMessage()));
    const auto descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid())
        return Error(ErrorKind::failed, unavailableText(QStringLiteral("no stream was handed over")));
    // QDBusUnixFileDescriptor closes its own copy.
    const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return Error(ErrorKind::failed, unavailableText(QStringLiteral("the stream's descriptor could not be kept")));
    return fd;
}

} // namespace kelvara

