// Our PipeWire consumer against the stream GNOME's compositor sends: headless mutter (started by
// scripts/with-gnome-session.sh) records its virtual monitor through org.gnome.Mutter.ScreenCast,
// the interface GNOME's desktop portal drives, with the pointer as data; its remote desktop
// interface moves the pointer over a window of ours that animates and shows another cursor on its
// right half.

#include "platform/capture/CaptureClock.h"
#include "platform/capture/PortalScreenGrabber.h"
#include "platform/capture/ScreenCastPortal.h"
#include "support/CompositorSteps.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#define KELVARA_REQUIRE_GNOME_SESSION()                                                                       \
    do {                                                                                                      \
        if (qEnvironmentVariableIsEmpty("KELVARA_TEST_GNOME")) {                                             \
            const QString missing = qEnvironmentVariable("KELVARA_TEST_GNOME_MISSING");                      \
            if (!qEnvironmentVariableIsEmpty("CI"))                                                           \
                FAIL() << "CI must run the GNOME session; missing: " << missing.toStdString();              \
            GTEST_SKIP() << (missing.isEmpty() ? std::string("not in the test GNOME session (run through "     \
                                                             "scripts/with-gnome-session.sh)")              \
                                               : "the test GNOME session needs " + missing.toStdString());  \
        }                                                                                                     \
    } while (false)

namespace kelvara {
namespace {

const QSize kMonitor(1280, 720);
constexpr int kBandTop = 320;
constexpr int kBandHeight = 80;
constexpr int kBarWidth = 80;
constexpr int kRate = 60;
// Each step stays on screen for three of the take's ticks: a step missing is a picture lost.
constexpr int kStepsPerSecond = 20;

// Fills the monitor; draws its step as 16 bars, green for 1 and blue for 0, and moves on to the
// next step only once the last was painted, so every step reaches the compositor. Its right half
// shows the text cursor.
class Animation final : public QRasterWindow {
public:
    Animation()
    {
        setFlag(Qt::FramelessWindowHint);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_paintedSteps.contains(m_step)) {
                ++m_step;
                update();
            }
        });
        m_timer.start(1000 / kStepsPerSecond);
    }
    const std::set<int>& paintedSteps() const { return m_paintedSteps; }
    int step() const { return m_step; }
    bool pointerSeen() const { return m_pointerSeen; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(40, 40, 40));
        for (int bit = 0; bit < 16; ++bit)
            painter.fillRect(bit * kBarWidth, kBandTop, kBarWidth, kBandHeight, (m_step >> bit) & 1 ? QColor(0, 255, 0) : QColor(0, 0, 255));
        m_paintedSteps.insert(m_step);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        m_pointerSeen = true;
        setCursor(event->position().x() >= width() / 2 ? Qt::IBeamCursor : Qt::ArrowCursor);
    }

private:
    QTimer m_timer;
    int m_step = 0;
    bool m_pointerSeen = false;
    std::set<int> m_paintedSteps;
};

int stepOf(const ScreenFrame& frame)
{
    if (frame.width < 16 * kBarWidth || frame.height < kBandTop + kBandHeight)
        return -1;
    int step = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const std::uint8_t* bgra = frame.bgra + std::int64_t(kBandTop + kBandHeight / 2) * frame.bytesPerLine + (bit * kBarWidth + kBarWidth / 2) * 4;
        if (bgra[1] > 128 && bgra[0] < 128)
            step |= 1 << bit;
        else if (!(bgra[0] > 128 && bgra[1] < 128))
            return -1;
    }
    return step;
}

const QString kScreenCastService = QStringLiteral("org.gnome.Mutter.ScreenCast");
const QString kRemoteDesktopService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");

QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 20000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": " << reply.errorMessage().toStdString();
    return reply;
}

QString pathOf(const QDBusMessage& reply)
{
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().value<QDBusObjectPath>().path();
}

Result<int> connectToPipeWire()
{
    const QByteArray path = (qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pipewire-0")).toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof address.sun_path)
        return Error(ErrorKind::failed, QStringLiteral("PipeWire's socket path is too long"));
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        if (fd >= 0)
            ::close(fd);
        return Error(ErrorKind::failed, QStringLiteral("PipeWire cannot be reached"));
    }
    return fd;
}

class NodeWaiter final : public QObject {
    Q_OBJECT
public:
    std::optional<uint> node;
public slots:
    void added(uint id) { node = id; }
};

// A monitor cast of mutter with the pointer as data, tied to a remote desktop session that moves
// the pointer; stopped when destroyed.
class MutterCast {
public:
    bool start()
    {
        m_remote = pathOf(call(kRemoteDesktopService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kRemoteDesktopService,
                               QStringLiteral("CreateSession")));
        if (m_remote.isEmpty())
            return false;
        QDBusMessage get = QDBusMessage::createMethodCall(kRemoteDesktopService, m_remote, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get.setArguments({kRemoteDesktopService + QStringLiteral(".Session"), QStringLiteral("SessionId")});
        const QDBusMessage id = QDBusConnection::sessionBus().call(get, QDBus::Block, 20000);
        if (id.arguments().isEmpty())
            return false;
        const QString sessionID = id.arguments().first().value<QDBusVariant>().variant().toString();
        const QString cast = pathOf(call(kScreenCastService, QStringLiteral("/org/gnome/Mutter/ScreenCast"), kScreenCastService,
                                         QStringLiteral("CreateSession"),
                                         {QVariantMap{{QStringLiteral("remote-desktop-session-id"), sessionID}}}));
        if (cast.isEmpty())
            return false;
        // The primary monitor, the pointer as metadata (cursor mode 2).
        m_stream = pathOf(call(kScreenCastService, cast, kScreenCastService + QStringLiteral(".Session"), QStringLiteral("RecordMonitor"),
                               {QString(), QVariantMap{{QStringLiteral("cursor-mode"), uint(2)}}}));
        if (m_stream.isEmpty())
            return false;
        QDBusConnection::sessionBus().connect(kScreenCastService, m_stream, kScreenCastService + QStringLiteral(".Stream"),
                                              QStringLiteral("PipeWireStreamAdded"), &m_waiter, SLOT(added(uint)));
        call(kRemoteDesktopService, m_remote, kRemoteDesktopService + QStringLiteral(".Session"), QStringLiteral("Start"));
        return test::waitUntil([&] { return m_waiter.node.has_value(); }, std::chrono::seconds(20));
    }

    ~MutterCast()
    {
        if (!m_remote.isEmpty())
            call(kRemoteDesktopService, m_remote, kRemoteDesktopService + QStringLiteral(".Session"), QStringLiteral("Stop"));
    }

    uint node() const { return m_waiter.node.value_or(0); }

    void movePointer(QPoint to)
    {
        call(kRemoteDesktopService, m_remote, kRemoteDesktopService + QStringLiteral(".Session"),
             QStringLiteral("NotifyPointerMotionAbsolute"), {m_stream, double(to.x()), double(to.y())});
    }

private:
    QString m_remote;
    QString m_stream;
    NodeWaiter m_waiter;
};

struct Log {
    std::mutex mutex;
    std::vector<int> steps;              // each tick's picture
    std::vector<StreamPointer> pointer;  // each sample

    bool has(QPoint at)
    {
        std::lock_guard lock(mutex);
        return std::any_of(pointer.begin(), pointer.end(), [&](const StreamPointer& p) { return p.position == at; });
    }
    std::string describe()
    {
        std::lock_guard lock(mutex);
        std::string text = std::to_string(steps.size()) + " ticks, " + std::to_string(pointer.size()) + " pointer samples";
        if (!pointer.empty())
            text += ", the last at " + std::to_string(pointer.back().position.x()) + "," + std::to_string(pointer.back().position.y())
                    + (pointer.back().visible ? " shown" : " hidden");
        return text;
    }
    std::optional<QByteArray> shapeNameNow()
    {
        std::lock_guard lock(mutex);
        for (auto sample = pointer.rbegin(); sample != pointer.rend(); ++sample)
            if (!sample->shape.isNull())
                return sample->shapeName;
        return std::nullopt;
    }
};

TEST(MutterScreenCastTest, GnomesStreamKeepsEveryStepAndGivesThePointerPathAndItsThemeShapes)
{
    KELVARA_REQUIRE_GNOME_SESSION();
    Animation animation;
    animation.resize(kMonitor);
    animation.showFullScreen();
    ASSERT_TRUE(test::waitUntil([&] { return animation.paintedSteps().size() > 3; }, std::chrono::seconds(30)));

    MutterCast cast;
    ASSERT_TRUE(cast.start()) << "mutter started no cast";
    Log log;
    ScreenCastSession::Stream stream;
    stream.nodeID = cast.node();
    stream.pointerAsMetadata = true;
    stream.openRemote = connectToPipeWire;
    PortalGrabSettings settings;
    settings.framesPerSecond = kRate;
    settings.display = ScreenDisplay{1, QStringLiteral("Meta-0"), QRect(QPoint(0, 0), kMonitor), true};
    auto grabber = PortalScreenGrabber::start(
        ScreenCastSession::ofStream(stream), settings,
        [&](const ScreenFrame& frame) {
            const int step = stepOf(frame);
            std::lock_guard lock(log.mutex);
            log.steps.push_back(step);
        },
        {},
        [&](const StreamPointer& pointer) {
            std::lock_guard lock(log.mutex);
            log.pointer.push_back(pointer);
        });
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    EXPECT_EQ(grabber.value()->size(), kMonitor);

    // Across the left half (the arrow), then the right (the text cursor), a move every 50 ms.
    std::vector<QPoint> path;
    for (int i = 0; i < 40; ++i)
        path.push_back(QPoint(100 + i * 28, 200 + i * 10));
    std::optional<QByteArray> leftShape;
    const double started = hostSeconds();
    for (size_t i = 0; i < path.size(); ++i) {
        cast.movePointer(path[i]);
        ASSERT_TRUE(test::waitUntil([&] { return log.has(path[i]); }, std::chrono::seconds(10)))
            << "the move to " << path[i].x() << "," << path[i].y() << " is not in the pointer path (" << log.describe() << ")";
        if (path[i].x() < kMonitor.width() / 2 - 50)
            leftShape = log.shapeNameNow();
        const double until = started + 0.05 * double(i + 1);
        test::waitUntil([&] { return hostSeconds() >= until; });
    }
    // Headless mutter hides its pointer while no pointing device is plugged in (the remote
    // desktop's virtual one is none), and says so by a bitmap of no pixels: no shape comes then.
    const bool shown = [&] {
        std::lock_guard lock(log.mutex);
        return std::any_of(log.pointer.begin(), log.pointer.end(), [](const StreamPointer& p) { return p.visible; });
    }();
    if (shown) {
        EXPECT_TRUE(test::waitUntil([&] { return log.shapeNameNow() == QByteArray("xterm"); }, std::chrono::seconds(10)))
            << "the text cursor over the window's right half, named by the theme";
        EXPECT_EQ(leftShape, QByteArray("left_ptr")) << "the arrow over its left half";
    } else {
        std::printf("mutter kept its pointer hidden throughout: no shapes to name\n");
    }
    // A loaded machine paints fewer steps in the moves' two seconds: the take runs on until it has enough.
    test::waitUntil([&] {
        std::lock_guard lock(log.mutex);
        return std::count_if(log.steps.begin(), log.steps.end(), [](int step) { return step >= 0; }) >= 60;
    }, std::chrono::seconds(30));
    const ScreenGrabStatistics statistics = grabber.value()->statistics();
    grabber.value().reset();

    std::lock_guard lock(log.mutex);
    // Every step painted from the first picture to the last is there, in order.
    std::vector<int> steps;
    for (int step : log.steps)
        if (step >= 0)
            steps.push_back(step);
    ASSERT_GE(steps.size(), 60u);
    std::int64_t lost = 0;
    const std::set<int> taken(steps.begin(), steps.end());
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_GE(steps[i], steps[i - 1]) << "tick " << i << " goes back";
    for (auto step = animation.paintedSteps().upper_bound(steps.front()); step != animation.paintedSteps().end() && *step < steps.back(); ++step)
        if (!taken.contains(*step))
            ++lost;
    // A step is on screen for three ticks: it can be lost only where the take lost ticks (a busy
    // machine loses some, and counts them) or where mutter itself never sent it.
    EXPECT_LE(lost, statistics.ticksMissed + test::compositorFoldedSteps) << "painted steps lost where no tick was";
    std::printf("GNOME stream: %zu ticks, steps %d…%d, %lld painted steps lost, %lld ticks missed, %lld pointer samples\n",
                log.steps.size(), steps.front(), steps.back(), (long long)lost, (long long)statistics.ticksMissed,
                (long long)log.pointer.size());
}

} // namespace
} // namespace kelvara

#include "MutterScreenCastTest.moc"
