// Our PipeWire consumer against the stream GNOME's compositor sends: headless mutter (started by
// scripts/with-gnome-session.sh) records its virtual monitor through org.gnome.Mutter.ScreenCast,
// the interface GNOME's desktop portal drives, with the pointer as data; its remote desktop
// interface moves the pointer over a GTK window's text entry, then over a window of ours that
// animates and shows another cursor on its right half. Then takes go the whole way a user's does:
// through GNOME's own desktop portal, whose "Screen Share" chooser is answered with that pointer, on
// the primary monitor and on a second one of another size to its right, and with the pointer
// resting on a window's controls. The session has both monitors, where mutter 43 leaves some
// pictures and shapes out of a stream's buffers: a plain PipeWire consumer of the same node beside
// ours (PlainScreenCast.h) tells what mutter sent.

#include "CaptureCalls.h"
#include "PlainScreenCast.h"
#include "RecordedMovieProbe.h"
#include "capture/CursorShapes.h"
#include "capture/CursorTracker.h"
#include "platform/capture/CursorTheme.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/PortalScreenGrabber.h"
#include "platform/capture/ScreenCastPortal.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/system/UserDefaults.h"
#include "recording/RecordingSession.h"
#include "recording/ScreenCaptureService.h"
#include "support/CompositorSteps.h"
#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QGuiApplication>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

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
// The session's second monitor, to the primary's right.
const QRect kSecondPlace(QPoint(kMonitor.width(), 0), QSize(1024, 768));

// The monitors of the session, as scripts/with-gnome-session.sh is told: the primary alone, or the
// second beside it (its default).
int monitorCount()
{
    return qEnvironmentVariable("KELVARA_GNOME_MONITORS") == QLatin1String("1") ? 1 : 2;
}

constexpr int kBandTop = 320;
constexpr int kBandHeight = 80;
constexpr int kBarWidth = 80;
constexpr int kRate = 60;
// The steps of `Stage`.
constexpr int kStepsPerSecond = 20;
// The ticks `Animation` shows each step for, from its own paint on: a step painted late still stays
// on screen long enough for the compositor to send it, so a step missing that mutter sent is a
// picture lost. (With two monitors, mutter 43 spends the stream's frames on buffers of the pointer
// alone and never sends some steps, however long they stay.)
constexpr int kStepHoldTicks = 6;

// Fills the monitor; draws its step as 16 bars, green for 1 and blue for 0, and moves on to the
// next step `kStepHoldTicks` after the last was first painted, so every step reaches the
// compositor and stays there that long. Its right half shows the text cursor.
class Animation final : public QRasterWindow {
public:
    Animation()
    {
        setFlag(Qt::FramelessWindowHint);
        m_timer.setSingleShot(true);
        m_timer.setInterval(1000 * kStepHoldTicks / kRate);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_step;
            update();
        });
    }
    const std::set<int>& paintedSteps() const { return m_paintedSteps; }
    int step() const { return m_step; }
    // Where the pointer last moved over the window, none before.
    std::optional<QPoint> pointerSeen() const { return m_pointerSeen; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(40, 40, 40));
        for (int bit = 0; bit < 16; ++bit)
            painter.fillRect(bit * kBarWidth, kBandTop, kBarWidth, kBandHeight, (m_step >> bit) & 1 ? QColor(0, 255, 0) : QColor(0, 0, 255));
        if (m_paintedSteps.insert(m_step).second)
            m_timer.start();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        m_pointerSeen = event->position().toPoint();
        setCursor(event->position().x() >= width() / 2 ? Qt::IBeamCursor : Qt::ArrowCursor);
    }

private:
    QTimer m_timer;
    int m_step = 0;
    std::optional<QPoint> m_pointerSeen;
    std::set<int> m_paintedSteps;
};

int stepOf(const std::uint8_t* pixels, int width, int height, std::int64_t bytesPerLine)
{
    if (width < 16 * kBarWidth || height < kBandTop + kBandHeight)
        return -1;
    int step = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const std::uint8_t* bgra = pixels + std::int64_t(kBandTop + kBandHeight / 2) * bytesPerLine + (bit * kBarWidth + kBarWidth / 2) * 4;
        if (bgra[1] > 128 && bgra[0] < 128)
            step |= 1 << bit;
        else if (!(bgra[0] > 128 && bgra[1] < 128))
            return -1;
    }
    return step;
}

int stepOf(const ScreenFrame& frame)
{
    return stepOf(frame.bgra, frame.width, frame.height, frame.bytesPerLine);
}

// The name in the running cursor theme of a shape a plain consumer received, as our take names the
// shapes it receives; "hidden" for a bitmap of no pixels, "none" before any.
QByteArray plainShapeName(const std::vector<test::PlainScreenCast::Shape>& shapes, int index)
{
    static const CursorTheme theme = CursorTheme::load(runningCursorTheme());
    if (index < 0 || std::size_t(index) >= shapes.size())
        return "none";
    const auto& shape = shapes[std::size_t(index)];
    return shape.image.isNull() ? QByteArray("hidden") : theme.nameOf(shape.image, shape.hotSpot);
}

// The newest shape a plain consumer had received by its last buffer with the pointer at `at` (the
// stream's pixels); nullopt where no buffer put the pointer there.
std::optional<int> plainShapeAt(const std::vector<test::PlainScreenCast::Sample>& samples, QPoint at)
{
    std::optional<int> shape;
    for (const auto& sample : samples)
        if (sample.pointerValid && sample.position == at)
            shape = sample.shape;
    return shape;
}

// The node of a cast that began since `before` was listed: the one video source PipeWire has now
// that it had not then.
std::optional<std::uint32_t> newVideoSource(test::PlainScreenCast& plain, const std::set<std::uint32_t>& before)
{
    std::optional<std::uint32_t> found;
    for (const std::uint32_t node : plain.videoSources())
        if (!before.contains(node)) {
            if (found)
                return std::nullopt;
            found = node;
        }
    return found;
}

// A GTK window of another program's, as a user has beside the one recorded: by default one with a
// text entry. Headless mutter sends its pointer with a bitmap of no pixels until the pointer has
// lain over such a client's surface (our Qt window alone is not enough); from then on it sends
// every new shape, ours too. It says "shown" once mapped, and goes when its input closes.
class GtkField {
public:
    static constexpr const char* entryWindow = R"(
window = Gtk.Window(title="field")
window.set_decorated(False)
entry = Gtk.Entry(text="a text field")
entry.set_size_request(360, 48)
box = Gtk.Box(border_width=24)
box.add(entry)
window.add(box)
)";
    // `window`: Python that makes a GTK window named `window`.
    explicit GtkField(const char* window = entryWindow)
    {
        const QString script = QStringLiteral(R"(
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gtk, Gdk, GLib
%1
window.connect("map-event", lambda *_: print("shown", flush=True))
GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, lambda *_: Gtk.main_quit())
window.show_all()
Gtk.main()
)").arg(QString::fromLatin1(window));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's GTK bindings are those of its own Python.
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    }
    ~GtkField()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }
    bool waitUntilShown()
    {
        return test::waitUntil([&] {
            m_output += m_process.readAllStandardOutput();
            return m_output.contains("shown") || m_process.state() == QProcess::NotRunning;
        }, std::chrono::seconds(60)) && m_output.contains("shown");
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The box of the pixels of `colour` (RGB) in `picture`.
QRect boxOf(const QImage& picture, QRgb colour)
{
    QRect box;
    for (int y = 0; y < picture.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if ((row[x] & 0xffffff) == (colour & 0xffffff))
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

// The GTK entry's inside (nothing else on the monitor is white).
QRect whiteBox(const QImage& picture)
{
    return boxOf(picture, 0xffffff);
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
// the pointer (on the second monitor too where `secondMonitor`); stopped when destroyed.
class MutterCast {
public:
    bool start(bool secondMonitor)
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
        // Mutter moves the pointer only within a stream of the session: one on the second
        // monitor takes it there. Nothing reads that stream.
        if (secondMonitor) {
            m_secondStream = pathOf(call(kScreenCastService, cast, kScreenCastService + QStringLiteral(".Session"), QStringLiteral("RecordMonitor"),
                                         {QStringLiteral("Meta-1"), QVariantMap{{QStringLiteral("cursor-mode"), uint(2)}}}));
            if (m_secondStream.isEmpty())
                return false;
        }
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

    // To a place on the desktop, either monitor's.
    void movePointer(QPoint to)
    {
        const bool second = kSecondPlace.contains(to);
        const QPoint within = second ? to - kSecondPlace.topLeft() : to;
        call(kRemoteDesktopService, m_remote, kRemoteDesktopService + QStringLiteral(".Session"),
             QStringLiteral("NotifyPointerMotionAbsolute"), {second ? m_secondStream : m_stream, double(within.x()), double(within.y())});
    }

    // The left button, as evdev names it (BTN_LEFT).
    void click(QPoint at)
    {
        movePointer(at);
        for (const bool pressed : {true, false})
            call(kRemoteDesktopService, m_remote, kRemoteDesktopService + QStringLiteral(".Session"),
                 QStringLiteral("NotifyPointerButton"), {0x110, pressed});
    }

private:
    QString m_remote;
    QString m_stream;
    QString m_secondStream;
    NodeWaiter m_waiter;
};

struct Log {
    std::mutex mutex;
    std::vector<int> steps;              // each tick's picture
    std::vector<StreamPointer> pointer;  // each sample
    bool pictureWanted = false;
    QImage picture;                      // the tick's picture once wanted

    // The picture of the next tick.
    QImage pictureNow()
    {
        {
            std::lock_guard lock(mutex);
            picture = QImage();
            pictureWanted = true;
        }
        QImage taken;
        test::waitUntil([&] {
            std::lock_guard lock(mutex);
            taken = picture;
            return !taken.isNull();
        }, std::chrono::seconds(10));
        return taken;
    }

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
    GtkField field;
    ASSERT_TRUE(field.waitUntilShown()) << "the GTK window did not show";

    MutterCast cast;
    ASSERT_TRUE(cast.start(false)) << "mutter started no cast";
    // Beside ours, a plain consumer of the same node: what mutter sent to any consumer.
    test::PlainScreenCast plain([](const std::uint8_t* bgra, int width, int height, int bytesPerLine) {
        return stepOf(bgra, width, height, bytesPerLine);
    });
    ASSERT_TRUE(plain.connected()) << "PipeWire cannot be reached";
    ASSERT_TRUE(plain.start(cast.node()));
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
            if (log.pictureWanted) {
                log.picture = QImage(frame.bgra, frame.width, frame.height, qsizetype(frame.bytesPerLine), QImage::Format_RGB32).copy();
                log.pictureWanted = false;
            }
        },
        {},
        [&](const StreamPointer& pointer) {
            std::lock_guard lock(log.mutex);
            log.pointer.push_back(pointer);
        });
    ASSERT_TRUE(grabber) << grabber.error().message.toStdString();
    EXPECT_EQ(grabber.value()->size(), kMonitor);

    // Mutter places the GTK window itself: its entry is found in the stream's picture.
    QRect entry;
    test::waitUntil([&] {
        entry = whiteBox(log.pictureNow());
        return entry.width() > 100 && entry.height() > 20;
    }, std::chrono::seconds(30));
    ASSERT_TRUE(entry.width() > 100 && entry.height() > 20) << "the GTK window's entry is not in the picture";
    // (It goes to the top left, clear of the band and of the path over our window.)
    const QRect gtkWindow = entry.adjusted(-40, -40, 40, 40);
    ASSERT_FALSE(gtkWindow.intersects(QRect(0, kBandTop, kMonitor.width(), kBandHeight)) || gtkWindow.contains(QPoint(100, 200)))
        << "mutter put the GTK window over the band or the path, its entry at " << entry.x() << "," << entry.y();

    // Over the GTK entry (its I-beam), then across our window's left half (the arrow) and its
    // right half (the text cursor), a move every 50 ms. At the end of each stretch its shape must
    // have come (on a loaded machine the client sets it, and mutter sends it, late); each differs
    // from the one before, so it is one sent there.
    struct Stretch {
        const char* where;
        QByteArray shape;  // the theme's name for it
        std::vector<QPoint> path;
    };
    std::vector<Stretch> stretches{{"the GTK entry", "xterm", {}}, {"our window's left half", "left_ptr", {}},
                                   {"our window's right half", "xterm", {}}};
    for (int i = 0; i < 5; ++i)
        stretches[0].path.push_back(QPoint(entry.left() + 30 + i * (entry.width() - 60) / 4, entry.center().y()));
    for (int i = 0; i < 40; ++i) {
        const QPoint at(100 + i * 28, 200 + i * 10);
        stretches[at.x() < kMonitor.width() / 2 ? 1 : 2].path.push_back(at);
    }
    const auto named = [](const std::optional<QByteArray>& name) {
        return !name ? std::string("none") : name->isEmpty() ? std::string("unnamed") : name->toStdString();
    };
    std::vector<std::string> shapes, plainShapes;
    std::string previous = named(log.shapeNameNow());
    int plainOnly = 0, oursOnly = 0;
    double next = hostSeconds();
    for (const Stretch& stretch : stretches) {
        for (const QPoint& at : stretch.path) {
            cast.movePointer(at);
            ASSERT_TRUE(test::waitUntil([&] { return log.has(at); }, std::chrono::seconds(10)))
                << "the move to " << at.x() << "," << at.y() << " is not in the pointer path (" << log.describe() << ")";
            next = std::max(next, hostSeconds()) + 0.05;
            test::waitUntil([&] { return hostSeconds() >= next; });
        }
        const bool came = test::waitUntil([&] { return log.shapeNameNow() == stretch.shape; }, std::chrono::seconds(10));
        shapes.push_back(named(log.shapeNameNow()));
        // Where mutter sent no buffer with the shape, the plain consumer has the one before too;
        // and each consumer of a node may miss a buffer the other got (see the rests' test). Ours
        // holds the shape, or the one before, or the plain consumer's newest by the last move.
        const auto plainIndex = plainShapeAt(plain.samples(), stretch.path.back());
        const QByteArray plainName = plainIndex ? plainShapeName(plain.shapes(), *plainIndex) : QByteArray("nothing");
        plainShapes.push_back(plainName.toStdString());
        const auto seen = animation.pointerSeen();
        const std::string context = " (" + log.describe() + "; our window saw the pointer last at "
                                    + (seen ? std::to_string(seen->x()) + "," + std::to_string(seen->y()) : std::string("none"))
                                    + "; the plain consumer's shape there " + plainName.toStdString() + ")";
        ASSERT_TRUE(plainIndex.has_value()) << "the plain consumer has no buffer with the pointer at the end of " << stretch.where << context;
        const bool plainGot = plainName == stretch.shape;
        plainOnly += plainGot && !came;
        oursOnly += came && !plainGot;
        EXPECT_TRUE(came || shapes.back() == previous || shapes.back() == plainName.toStdString())
            << "the shape over " << stretch.where << " is " << shapes.back() << ", not " << stretch.shape.toStdString() << context;
        previous = shapes.back();
    }
    EXPECT_LE(plainOnly, oursOnly + 1) << "our stream misses shapes a plain consumer of the same node receives";
    std::printf("GNOME stream shapes (the plain consumer's): %s (%s) over the GTK entry, %s (%s) over the left half, %s (%s) over the "
                "right half\n",
                shapes[0].c_str(), plainShapes[0].c_str(), shapes[1].c_str(), plainShapes[1].c_str(), shapes[2].c_str(),
                plainShapes[2].c_str());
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
    std::int64_t lost = 0, unsent = 0;
    const std::set<int> taken(steps.begin(), steps.end());
    std::set<int> sent;
    for (const auto& sample : plain.samples())
        if (sample.picture >= 0)
            sent.insert(sample.picture);
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_GE(steps[i], steps[i - 1]) << "tick " << i << " goes back";
    ASSERT_TRUE(sent.contains(steps.front()) && sent.contains(steps.back()))
        << "the plain consumer did not receive the pictures ours did (" << sent.size() << " steps)";
    for (auto step = animation.paintedSteps().upper_bound(steps.front()); step != animation.paintedSteps().end() && *step < steps.back(); ++step)
        if (!taken.contains(*step))
            ++(sent.contains(*step) ? lost : unsent);
    // A step is on screen for six ticks: one mutter sent can be lost only where the take lost
    // ticks (a busy machine loses some, and counts them). With two monitors mutter 43 never sends
    // some steps to any consumer.
    EXPECT_LE(lost, statistics.ticksMissed + test::compositorFoldedSteps) << "painted steps lost that mutter sent, where no tick was";
    std::printf("GNOME stream: %zu ticks, steps %d…%d, %lld painted steps lost of those mutter sent, %lld never sent, %lld ticks missed, "
                "%lld pointer samples\n",
                log.steps.size(), steps.front(), steps.back(), (long long)lost, (long long)unsent, (long long)statistics.ticksMissed,
                (long long)log.pointer.size());
}

// What a user has on screen: the step bars of `Animation` across the band, a text field on the
// right below it, nothing on the left (the arrow).
class Stage final : public QWidget {
public:
    Stage()
    {
        setWindowFlag(Qt::FramelessWindowHint);
        m_field.setParent(this);
        m_field.setGeometry(kMonitor.width() / 2 + 40, kBandTop + kBandHeight + 80, kMonitor.width() / 2 - 80, 60);
        m_field.setText(QStringLiteral("a text field"));
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_paintedSteps.contains(m_step)) {
                ++m_step;
                update(QRect(0, kBandTop, kMonitor.width(), kBandHeight));
            }
        });
        m_timer.start(1000 / kStepsPerSecond);
    }
    const std::set<int>& paintedSteps() const { return m_paintedSteps; }
    QRect field() const { return m_field.geometry(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(40, 40, 40));
        for (int bit = 0; bit < 16; ++bit)
            painter.fillRect(bit * kBarWidth, kBandTop, kBarWidth, kBandHeight, (m_step >> bit) & 1 ? QColor(0, 255, 0) : QColor(0, 0, 255));
        m_paintedSteps.insert(m_step);
    }

private:
    QLineEdit m_field;
    QTimer m_timer;
    int m_step = 0;
    std::set<int> m_paintedSteps;
};

// Mutter's monitor as a cast of the test's own, with the remote desktop's pointer: the test's eye
// and hand, with which it answers GNOME's chooser as a user does.
class Desk {
public:
    // Without `pointer`, the pictures alone: the pointer a take records is then its own stream's
    // only, which this stream's pointer in the same process would otherwise stand in for.
    explicit Desk(bool pointer = true) : m_pointer(pointer) {}
    bool start()
    {
        if (!m_cast.start(monitorCount() > 1))
            return false;
        // GNOME's chooser opens on the monitor the pointer is on: the primary, which this eye sees.
        m_cast.movePointer(kPark);
        ScreenCastSession::Stream stream;
        stream.nodeID = m_cast.node();
        stream.pointerAsMetadata = m_pointer;
        stream.openRemote = connectToPipeWire;
        PortalGrabSettings settings;
        settings.framesPerSecond = 10;
        settings.display = ScreenDisplay{1, QStringLiteral("Meta-0"), QRect(QPoint(0, 0), kMonitor), true};
        auto grabber = PortalScreenGrabber::start(ScreenCastSession::ofStream(stream), settings, [this](const ScreenFrame& frame) {
            const QImage view(frame.bgra, frame.width, frame.height, qsizetype(frame.bytesPerLine), QImage::Format_RGB32);
            std::lock_guard lock(m_mutex);
            m_picture = view.copy();
        });
        if (!grabber)
            return false;
        m_grabber = std::move(grabber).value();
        return true;
    }
    QImage picture() const
    {
        std::lock_guard lock(m_mutex);
        return m_picture;
    }
    void click(QPoint at) { m_cast.click(at); }
    void movePointer(QPoint to) { m_cast.movePointer(to); }
    // A place on the primary monitor clear of the chooser.
    static constexpr QPoint kPark{20, 20};

private:
    bool m_pointer;
    MutterCast m_cast;
    mutable std::mutex m_mutex;
    QImage m_picture;
    // Last: its pictures stop before what they are kept in goes.
    std::unique_ptr<PortalScreenGrabber> m_grabber;
};

class GnomePortalTest : public test::TempHomeTest {
protected:
    QObject context;

    void SetUp() override
    {
        test::TempHomeTest::SetUp();
        UserDefaults::resetStandard(QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("defaults.json")));
    }
};

// Answers GNOME's "Screen Share" chooser whenever it shows, as a user does: picks the monitor in
// its list and presses "Share" once it can be pressed. Counts the choosers answered.
class ChooserHand {
public:
    explicit ChooserHand(Desk& desk) : m_desk(desk), m_thread([this] { run(); }) {}
    ~ChooserHand()
    {
        m_stop = true;
        m_thread.join();
    }
    int answered() const { return m_answered; }
    // While held, a chooser that shows is only seen, not answered.
    void hold(bool held) { m_held = held; }
    // The monitor picked: 0 the primary, 1 the second.
    void pick(int row) { m_row = row; }
    bool chooserShown() const { return !shareButton(m_desk.picture(), false).isEmpty(); }

private:
    // The chooser's "Share" button: the topmost run of Adwaita's accent blue, pale while it cannot
    // be pressed. Its box, empty when no chooser shows.
    static QRect shareButton(const QImage& picture, bool pressable)
    {
        QRect box;
        int top = -1;
        for (int y = 0; y < picture.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
                const bool blue = b > 200 && g > 100 && g < 220 && b - r > 50 && (pressable ? r < 100 : r > 120);
                if (!blue || (top >= 0 && y > top + 40))
                    continue;
                if (top < 0)
                    top = y;
                box |= QRect(x, y, 1, 1);
            }
        }
        return box.width() > 40 && box.height() > 15 ? box : QRect();
    }

    // The rows of the monitor list, top to bottom: the white boxes below the button, within the
    // dialog, one per monitor (mutter's order: the primary first).
    static std::vector<QRect> rows(const QImage& picture, QRect share)
    {
        std::vector<QRect> found;
        QRect row;
        const int x = std::max(0, share.right() - 300);
        const auto white = [&](int y) {
            for (int at = x; at < x + 100 && at < picture.width(); ++at)
                if ((picture.pixel(at, y) & 0xffffff) != 0xffffff)
                    return false;
            return true;
        };
        for (int y = share.bottom() + 80; y < std::min(picture.height(), share.bottom() + 400); ++y) {
            if (white(y)) {
                row |= QRect(std::max(0, share.right() - 480), y, 480, 1);
                continue;
            }
            if (row.height() > 20)
                found.push_back(row);
            row = QRect();
        }
        return found;
    }

    void run()
    {
        while (!m_stop) {
            const QImage picture = m_desk.picture();
            const QRect pale = picture.isNull() ? QRect() : shareButton(picture, false);
            const std::vector<QRect> listed = pale.isEmpty() ? std::vector<QRect>() : rows(picture, pale);
            // A row is told by its place only when every monitor's row shows.
            const QRect row = listed.size() == std::size_t(monitorCount()) ? listed[std::size_t(m_row)] : QRect();
            if (row.isEmpty() || m_held) {
                // Mutter may map the chooser without focus; GTK then draws it in its backdrop
                // colours, the list's rows not white, and a row under the pointer (mutter starts
                // it in the primary's middle) is not white either: a click on its title focuses
                // it and takes the pointer off the list.
                if (!pale.isEmpty() && !m_held)
                    m_desk.click(QPoint(pale.left() - 150, pale.center().y()));
                test::waitUntil([&] { return m_stop.load(); }, std::chrono::milliseconds(100));
                continue;
            }
            m_desk.click(row.center());
            QRect share;
            test::waitUntil([&] {
                share = shareButton(m_desk.picture(), true);
                return !share.isEmpty() || m_stop;
            }, std::chrono::seconds(10));
            if (share.isEmpty())
                continue;
            m_desk.click(share.center());
            ++m_answered;
            // Until the chooser is gone.
            test::waitUntil([&] { return m_stop || shareButton(m_desk.picture(), true).isEmpty(); }, std::chrono::seconds(10));
        }
    }

    Desk& m_desk;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_held = false;
    std::atomic<int> m_row = 0;
    std::atomic<int> m_answered = 0;
    std::thread m_thread;
};

const ScreenDisplay kMutterDisplay{1, QStringLiteral("Meta-0"), QRect(QPoint(0, 0), kMonitor), true};
const ScreenDisplay kSecondDisplay{2, QStringLiteral("Meta-1"), kSecondPlace, false};

// Fills the second monitor and marks in red where the pointer last moved over it: where the
// pointer is in the picture, as the user saw it.
class PointerMark final : public QRasterWindow {
public:
    PointerMark()
    {
        setFlag(Qt::FramelessWindowHint);
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->geometry() == kSecondPlace)
                setScreen(screen);
    }
    bool onSecondMonitor() const { return screen() && screen()->geometry() == kSecondPlace; }
    // Where the mark is painted, in the window's points; none before the pointer came.
    std::optional<QPoint> painted() const { return m_painted; }
    static constexpr int kHalf = 4;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(40, 40, 40));
        if (m_at)
            painter.fillRect(m_at->x() - kHalf, m_at->y() - kHalf, 2 * kHalf + 1, 2 * kHalf + 1, QColor(255, 0, 0));
        m_painted = m_at;
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        m_at = event->position().toPoint();
        update();
    }

private:
    std::optional<QPoint> m_at;
    std::optional<QPoint> m_painted;
};

// The middle of the red mark in `picture`, none without one.
std::optional<QPointF> markIn(const QImage& picture)
{
    double x = 0, y = 0;
    int count = 0;
    for (int row = 0; row < picture.height(); ++row) {
        const QRgb* line = reinterpret_cast<const QRgb*>(picture.constScanLine(row));
        for (int column = 0; column < picture.width(); ++column)
            if (qRed(line[column]) > 180 && qGreen(line[column]) < 80 && qBlue(line[column]) < 80) {
                x += column;
                y += row;
                ++count;
            }
    }
    if (count < 20)
        return std::nullopt;
    return QPointF(x / count, y / count);
}

// The portal's objects of ours still open under `kind` ("session" or "request"), as the desktop
// portal lists them on the bus.
QStringList portalObjects(const QString& kind)
{
    QString sender = QDBusConnection::sessionBus().baseService();
    sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    QDBusMessage introspect = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                             QStringLiteral("/org/freedesktop/portal/desktop/%1/%2").arg(kind, sender),
                                                             QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(introspect, QDBus::Block, 10000);
    QStringList nodes;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return nodes;
    const QString xml = reply.arguments().first().toString();
    for (qsizetype at = xml.indexOf(QLatin1String("<node name=\"")); at >= 0; at = xml.indexOf(QLatin1String("<node name=\""), at + 1))
        nodes << xml.mid(at + 12, xml.indexOf(QLatin1Char('"'), at + 12) - at - 12);
    return nodes;
}

// A display take, then an area take, the way a user makes them on GNOME: through its desktop
// portal, whose chooser asks once ("Remember this selection"), with the pointer as data. Every
// painted step is in the movie, the pointer's moves are in the path in the source's own points,
// and the shapes are named: the arrow over the desktop, the I-beam over the text field.
TEST_F(GnomePortalTest, ADisplayTakeAndAnAreaTakeThroughGnomesPortalKeepThePicturesThePathAndTheShapes)
{
    KELVARA_REQUIRE_GNOME_SESSION();
    Stage stage;
    stage.resize(kMonitor);
    stage.showFullScreen();
    ASSERT_TRUE(test::waitUntil([&] { return stage.paintedSteps().size() > 3; }, std::chrono::seconds(30)));
    Desk desk;
    ASSERT_TRUE(desk.start()) << "mutter started no cast";
    ChooserHand hand(desk);

    struct Take {
        const char* name;
        CaptureSource source;
        QRect area;  // the recorded part of the monitor
    };
    const QRect area(100, 250, 1000, 270);
    for (const Take& take : {Take{"display", CaptureSource::ofDisplay(kMutterDisplay), QRect(QPoint(0, 0), kMonitor)},
                             Take{"area", CaptureSource::ofArea(kMutterDisplay, area), area}}) {
        SCOPED_TRACE(take.name);
        ScreenCaptureService service;
        CaptureStartRequest request;
        request.source = take.source;
        request.framesPerSecond = kRate;
        // GNOME's chooser opens slowly on a loaded machine (a GTK window drawn in software).
        const auto movie = test::startCapture(service, request, &context, std::chrono::seconds(120));
        ASSERT_TRUE(movie) << movie.error().message.toStdString();
        ASSERT_TRUE(test::waitForFirstFrame(service));
        CursorTracker tracker(service.timeline());
        tracker.startTracking();
        // The pointer over the desktop's left (the arrow), then over the text field (the I-beam).
        // The tracker keeps desktop points, y up (the recording maps them into the area later).
        const auto sampleAt = [&](QPoint at) -> std::optional<CursorEvent> {
            const auto events = tracker.eventsSoFar();
            for (auto e = events.rbegin(); e != events.rend(); ++e)
                if (e->x == at.x() && e->y == kMonitor.height() - at.y())
                    return *e;
            return std::nullopt;
        };
        const QPoint field = stage.field().center();
        std::vector<std::pair<QPoint, CursorType>> path;
        for (int i = 0; i < 10; ++i)
            path.push_back({QPoint(150 + 20 * i, 300 + 5 * i), CursorType::arrow});
        for (int i = 0; i < 10; ++i)
            path.push_back({field + QPoint(-100 + 20 * i, 0), CursorType::iBeam});
        for (const auto& [at, type] : path) {
            desk.movePointer(at);
            const bool seen = test::waitUntil([&] { return sampleAt(at).has_value(); }, std::chrono::seconds(10));
            const auto events = tracker.eventsSoFar();
            ASSERT_TRUE(seen) << "the move to " << at.x() << "," << at.y() << " is not in the path (" << events.size() << " samples"
                              << (events.empty() ? std::string()
                                                 : ", the last at " + std::to_string(events.back().x) + "," + std::to_string(events.back().y))
                              << ")";
        }
        const auto last = sampleAt(path.back().first);
        EXPECT_TRUE(test::waitUntil([&] {
            const auto sample = sampleAt(path.back().first);
            return sample && sample->cursorType == CursorType::iBeam;
        }, std::chrono::seconds(10))) << "the text field's I-beam";
        const auto arrow = sampleAt(path[9].first);
        EXPECT_TRUE(arrow && arrow->cursorType == CursorType::arrow) << "the arrow over the desktop";
        // Four seconds of steps at least: mutter casts a frame when the screen changes, so the movie holds
        // the 60 frames checked below with a margin for those a loaded machine drops.
        const auto painted = stage.paintedSteps().size();
        test::waitUntil([&] { return stage.paintedSteps().size() >= painted + 4 * kStepsPerSecond; }, std::chrono::seconds(30));
        tracker.stopTracking();
        const CaptureStopResult stopped = test::stopCapture(service, &context);
        ASSERT_EQ(stopped.movieURL, movie.value());
        EXPECT_FALSE(stopped.failure);

        // The movie: the area's size, and the band's steps in order, none lost where no tick was.
        auto reader = VideoFrameReader::open(movie.value());
        ASSERT_TRUE(reader);
        std::vector<int> steps;
        QSize size;
        while (auto frame = reader.value()->nextFrame()) {
            size = frame->image.size();
            const QImage band = frame->image.convertToFormat(QImage::Format_RGB32);
            // The band's bars lie at the same desktop places; an area starts at its own left.
            int step = 0;
            for (int bit = 0; bit < 16 && step >= 0; ++bit) {
                const int x = bit * kBarWidth + kBarWidth / 2 - take.area.x();
                if (x < 0 || x >= band.width())
                    continue;
                const QRgb pixel = band.pixel(x, kBandTop + kBandHeight / 2 - take.area.y());
                if (qGreen(pixel) > 128 && qBlue(pixel) < 128)
                    step |= 1 << bit;
                else if (!(qBlue(pixel) > 128 && qGreen(pixel) < 128))
                    step = -1;
            }
            if (step >= 0)
                steps.push_back(step);
        }
        EXPECT_EQ(size, take.area.size());
        ASSERT_GE(steps.size(), 60u) << "frames with the band";
        std::int64_t changes = 0;
        for (size_t i = 1; i < steps.size(); ++i) {
            EXPECT_GE(steps[i], steps[i - 1]) << "frame " << i << " goes back";
            changes += steps[i] != steps[i - 1];
        }
        // A loaded machine's encoder falls behind and the take goes on at half the rate for a while:
        // there the ticks it leaves out on purpose are no drops.
        const CaptureDropCounts counts = service.lastDropCounts();
        const std::int64_t dropped = counts.droppedVideoFrames;
        const std::int64_t empty = test::emptyTicks(movie.value(), kRate, counts.reducedFrameRateSpans);
        std::printf("GNOME portal, %s take: %zu frames with the band, %lld changes of step, %lld dropped reported, %lld empty ticks, "
                    "%zu path samples, choosers answered %d\n",
                    take.name, steps.size(), (long long)changes, (long long)dropped, (long long)empty, tracker.eventsSoFar().size(),
                    hand.answered());
        // A loaded machine paints few steps; the movie shows those it painted.
        EXPECT_GE(changes, 2) << "the animation runs on in the movie";
        EXPECT_LE(std::abs(dropped - empty), 3) << "the dropped count against the movie's empty ticks";
        (void)last;
    }
    EXPECT_EQ(hand.answered(), 1) << "the chooser asked once: the second take used the remembered selection";
}

// The pointer on GNOME's second monitor, of another size than the primary and to its right: for
// an area drawn on it and for a display take of it (picked in the chooser), the path the take
// keeps puts the pointer where the movie shows it, each rest within a pixel or two.
TEST_F(GnomePortalTest, ThePointerOnTheSecondMonitorIsInThePathWhereTheMovieShowsIt)
{
    KELVARA_REQUIRE_GNOME_SESSION();
    Stage stage;
    stage.resize(kMonitor);
    stage.showFullScreen();
    PointerMark mark;
    ASSERT_TRUE(mark.onSecondMonitor()) << "the toolkit has no screen at the second monitor's place";
    mark.setGeometry(kSecondPlace);
    mark.showFullScreen();
    ASSERT_TRUE(test::waitUntil([&] { return stage.paintedSteps().size() > 3 && mark.isExposed(); }, std::chrono::seconds(30)));
    Desk desk;
    ASSERT_TRUE(desk.start()) << "mutter started no cast";
    ChooserHand hand(desk);
    hand.pick(1);
    ASSERT_TRUE(QGuiApplication::primaryScreen());
    const QRect primary = QGuiApplication::primaryScreen()->geometry();

    struct Take {
        const char* name;
        CaptureSource source;
        QRect picture;  // the desktop's part the movie shows
    };
    const QRect area(kSecondPlace.topLeft() + QPoint(342, 200), QSize(341, 300));
    for (const Take& take : {Take{"area on the second monitor", CaptureSource::ofArea(kSecondDisplay, area), area},
                             Take{"the second monitor", CaptureSource::ofDisplay(kSecondDisplay), kSecondPlace}}) {
        SCOPED_TRACE(take.name);
        desk.movePointer(Desk::kPark);
        // The take's own pictures, watched for the mark at the place it is wanted in the picture.
        std::atomic<int> wantX = -1, wantY = -1;
        std::atomic<bool> markSeen = false;
        ScreenCaptureBackend backend = systemScreenCaptureBackend();
        backend.startFrames = [start = backend.startFrames, &wantX, &wantY, &markSeen](
                                  const ScreenGrabSettings& settings, ScreenGrabber::FrameHandler frames, ScreenGrabber::EndHandler ended) {
            return start(settings, [&wantX, &wantY, &markSeen, frames](const ScreenFrame& frame) {
                const int x = wantX, y = wantY;
                if (x >= 0 && y >= 0 && x < frame.width && y < frame.height) {
                    const std::uint8_t* bgra = frame.bgra + std::int64_t(y) * frame.bytesPerLine + std::int64_t(x) * 4;
                    if (bgra[2] > 180 && bgra[1] < 80 && bgra[0] < 80)
                        markSeen = true;
                }
                frames(frame);
            }, std::move(ended));
        };
        ScreenCaptureService service(backend);
        CaptureStartRequest request;
        request.source = take.source;
        request.framesPerSecond = kRate;
        const auto movie = test::startCapture(service, request, &context, std::chrono::seconds(120));
        ASSERT_TRUE(movie) << movie.error().message.toStdString();
        ASSERT_TRUE(test::waitForFirstFrame(service));
        CursorTracker tracker(service.timeline());
        tracker.startTracking();
        // Rests at places of the picture, each until the take has a picture with the mark there
        // and the path has the move.
        const std::vector<QPoint> path{take.picture.topLeft() + QPoint(30, 40), take.picture.center(),
                                       take.picture.bottomRight() - QPoint(40, 30), take.picture.topLeft() + QPoint(take.picture.width() / 3, take.picture.height() - 60)};
        std::vector<double> restStarts;
        for (const QPoint& at : path) {
            const double sent = hostSeconds();
            markSeen = false;
            wantX = at.x() - take.picture.x();
            wantY = at.y() - take.picture.y();
            desk.movePointer(at);
            ASSERT_TRUE(test::waitUntil([&] { return mark.painted() == at - kSecondPlace.topLeft(); }, std::chrono::seconds(20)))
                << "the mark is not painted at " << at.x() << "," << at.y();
            // The path's samples are desktop points, y up from the primary's bottom.
            const auto sampled = [&] {
                const auto events = tracker.eventsSoFar();
                return std::any_of(events.begin(), events.end(), [&](const CursorEvent& e) {
                    return e.x == at.x() - primary.x() && e.y == primary.y() + primary.height() - at.y();
                });
            };
            ASSERT_TRUE(test::waitUntil(sampled, std::chrono::seconds(20)))
                << "the move to " << at.x() << "," << at.y() << " is not in the path (" << tracker.eventsSoFar().size()
                << " samples, the last at "
                << (tracker.eventsSoFar().empty() ? std::string("none")
                                                  : std::to_string(tracker.eventsSoFar().back().x) + "," + std::to_string(tracker.eventsSoFar().back().y))
                << ")";
            restStarts.push_back(service.timeline()->movieTime(sent).value_or(0));
            ASSERT_TRUE(test::waitUntil([&] { return markSeen.load(); }, std::chrono::seconds(20)))
                << "the take has no picture with the mark at " << at.x() << "," << at.y();
        }
        restStarts.push_back(1e9);
        tracker.stopTracking();
        const CaptureStopResult stopped = test::stopCapture(service, &context);
        ASSERT_EQ(stopped.movieURL, movie.value());

        const CaptureSource recorded = recordedCaptureSource(take.source, service.lastRecordingDisplay());
        EXPECT_EQ(sourcePointSize(recorded), QSizeF(take.picture.size())) << "the size the take keeps for its pointer path";
        const std::vector<CursorEvent> mapped = mapCursorEventsToSource(tracker.events(), recorded, primary);
        // Where each rest ends (the next move is sent), the movie's last mark and the path's last place.
        std::vector<std::optional<QPointF>> marks(path.size());
        auto reader = VideoFrameReader::open(movie.value());
        ASSERT_TRUE(reader);
        QSize size;
        while (auto frame = reader.value()->nextFrame()) {
            size = frame->image.size();
            for (std::size_t rest = 0; rest < path.size(); ++rest)
                if (frame->time < restStarts[rest + 1])
                    if (const auto found = markIn(frame->image.convertToFormat(QImage::Format_RGB32)))
                        marks[rest] = found;
        }
        EXPECT_EQ(size, QSize(take.picture.width() & ~1, take.picture.height() & ~1)) << "the movie";
        std::string errors;
        for (std::size_t rest = 0; rest < path.size(); ++rest) {
            std::optional<QPointF> place;
            for (const CursorEvent& e : mapped)
                if (e.timestamp < restStarts[rest + 1])
                    place = QPointF(e.x, sourcePointSize(recorded).height() - e.y);  // y down, as in the picture
            ASSERT_TRUE(marks[rest].has_value()) << "rest " << rest << ": no mark in the movie";
            ASSERT_TRUE(place.has_value()) << "rest " << rest << ": no pointer in the path";
            const QPointF error = *place - *marks[rest];
            errors += fmt::format(" {:+.1f},{:+.1f}", error.x(), error.y());
            EXPECT_LE(std::max(std::abs(error.x()), std::abs(error.y())), 2.0)
                << "rest " << rest << ": the path has the pointer at " << place->x() << "," << place->y() << ", the movie at "
                << marks[rest]->x() << "," << marks[rest]->y();
        }
        // How long after each move was sent its first sample in the path lies (ms).
        std::string lags;
        for (std::size_t rest = 0; rest < path.size(); ++rest) {
            const QPoint at = path[rest];
            for (const CursorEvent& e : tracker.events())
                if (e.x == at.x() - primary.x() && e.y == primary.y() + primary.height() - at.y()) {
                    lags += fmt::format(" {:.0f}", 1000 * (e.timestamp - restStarts[rest]));
                    break;
                }
        }
        std::printf("GNOME, %s: the path against the movie's pointer, per rest (px):%s; first sample after the move (ms):%s\n", take.name,
                    errors.c_str(), lags.c_str());
    }
}

// A GTK window with what a user points at: a text entry, a link, a plain button and the window's
// own edge, which resizes it. Each is painted a colour of its own (the window's body magenta) that
// nothing else on the monitor shows, so the test finds them in the monitor's picture; none of them,
// nor their blend, is the blue by which the chooser's hand knows the chooser.
constexpr const char* kControlsWindow = R"(
css = Gtk.CssProvider()
css.load_from_data(b"""
window.background, window.background:backdrop { background-color: #ff00ff; }
entry, entry:focus, entry:backdrop { background-color: #00ff00; background-image: none; }
button.link, button.link:hover, button.link:backdrop { background-color: #ff0000; background-image: none; }
button.plain, button.plain:hover, button.plain:backdrop { background-color: #ffff00; background-image: none; }
""")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
window = Gtk.Window(title="controls")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=32, border_width=40)
entry = Gtk.Entry(text="a text field")
link = Gtk.LinkButton(uri="https://example.org/", label="a link")
button = Gtk.Button(label="a button")
button.get_style_context().add_class("plain")
for widget in (entry, link, button):
    widget.set_size_request(360, 48)
    box.add(widget)
window.add(box)
)";

// A user jumps between the controls of a GTK window and rests on each as long as it takes to read
// it, 1.5 s: the shape the take's pointer path holds when the pointer leaves each rest, which the
// editor's preview draws, is the control's own. GNOME sends a new shape's bitmap once, on the next
// buffer of the stream; at some changes it first sends the old pixels with the new hot spot and
// the right bitmap a moment later, which must not be left behind by the one before. With two
// monitors mutter sends no buffer with the new shape at some rests, to any consumer.
TEST_F(GnomePortalTest, EachShapeThePointerRestsOnIsTheShapeRecordedForThatRest)
{
    KELVARA_REQUIRE_GNOME_SESSION();
    // The window first, then the desk: a cast's first picture is the whole monitor, while mutter 43
    // sent none at all, now and then, of a window that mapped on a still screen (2 of 5 here). Mutter
    // opens the window on the monitor with the pointer, which it starts on the primary.
    GtkField controls(kControlsWindow);
    ASSERT_TRUE(controls.waitUntilShown()) << "the GTK window did not show";
    Desk desk(false);
    ASSERT_TRUE(desk.start()) << "mutter started no cast";

    // Mutter places the window itself: its controls are found in the picture. Where no picture of
    // them comes, the pointer passes over the monitor: the controls it hovers are drawn again.
    QRect entry, link, button, body;
    int nudges = 0;
    double nextNudge = hostSeconds() + 2;
    test::waitUntil([&] {
        const QImage picture = desk.picture();
        entry = boxOf(picture, 0x00ff00);
        link = boxOf(picture, 0xff0000);
        button = boxOf(picture, 0xffff00);
        body = boxOf(picture, 0xff00ff);
        if (entry.height() > 20 && link.height() > 20 && button.height() > 20 && body.contains(button))
            return true;
        if (hostSeconds() >= nextNudge) {
            desk.movePointer(QPoint(100 + nudges % 10 * 110, 100 + nudges % 5 * 100));
            ++nudges;
            nextNudge = hostSeconds() + 0.5;
        }
        return false;
    }, std::chrono::seconds(30));
    ASSERT_TRUE(entry.height() > 20 && link.height() > 20 && button.height() > 20 && body.contains(button))
        << "the GTK window's controls are not in the picture";
    ASSERT_LT(body.right() + 20, kMonitor.width()) << "the window's right edge is off the monitor";

    ChooserHand hand(desk);
    // Beside the take, a plain consumer of the portal's node: what mutter sent to any consumer.
    test::PlainScreenCast plain;
    ASSERT_TRUE(plain.connected()) << "PipeWire cannot be reached";
    const std::set<std::uint32_t> before = plain.videoSources();
    ScreenCaptureService service;
    CaptureStartRequest request;
    request.source = CaptureSource::ofDisplay(kMutterDisplay);
    request.framesPerSecond = kRate;
    const auto movie = test::startCapture(service, request, &context, std::chrono::seconds(120));
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    // On two monitors mutter 43 now and then sends a new cast of a still screen no picture at
    // all: the pointer passes over the controls, which it draws again when hovered.
    int hovers = 0;
    double nextHover = hostSeconds() + 2;
    ASSERT_TRUE(test::waitUntil([&] {
        if (service.writerState()->sessionStartHostTime())
            return true;
        if (hostSeconds() >= nextHover) {
            const QRect hovered[] = {entry, link, button};
            desk.movePointer(hovered[hovers % 3].center() + QPoint(hovers % 7, 0));
            ++hovers;
            nextHover = hostSeconds() + 0.5;
        }
        return false;
    }, std::chrono::seconds(30))) << "the take has no picture";
    const std::optional<std::uint32_t> portalNode = newVideoSource(plain, before);
    ASSERT_TRUE(portalNode.has_value()) << fmt::format("not one new video source in PipeWire for the take: {} before, {} now",
                                                       fmt::join(before, " "), fmt::join(plain.videoSources(), " "));
    ASSERT_TRUE(plain.start(*portalNode));
    CursorTracker tracker(service.timeline());
    tracker.startTracking();
    // The plain consumer reads the node before the rests begin: a shape sent before it was linked
    // never reaches it.
    int warmUps = 0;
    QPoint warmUp;
    double nextWarmUp = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        if (warmUps > 0 && plainShapeAt(plain.samples(), warmUp))
            return true;
        if (hostSeconds() >= nextWarmUp) {
            warmUp = body.topLeft() + QPoint(8 + warmUps % 2, 8);
            desk.movePointer(warmUp);
            ++warmUps;
            nextWarmUp = hostSeconds() + 0.5;
        }
        return false;
    }, std::chrono::seconds(30))) << "the plain consumer receives nothing (" << plain.count() << " buffers)";

    struct Control {
        const char* name;
        CursorType shape;
        QPoint at;
    };
    // The edge: a few pixels out from the body, where GTK's border to resize it lies.
    const Control shown[] = {{"the text field", CursorType::iBeam, entry.center()},
                             {"the link", CursorType::pointingHand, link.center()},
                             {"the button", CursorType::arrow, button.center()},
                             {"the window's right edge", CursorType::resizeRight, QPoint(body.right() + 4, body.center().y())}};
    // Every control after every other.
    const int order[] = {0, 1, 2, 3, 0, 2, 1, 3, 2, 0, 3, 1, 0};
    constexpr int restCount = int(std::size(order));
    // Each rest at a point of its own, so its samples are told apart from another rest's on the same control.
    const auto restPoint = [&](int rest) { return shown[order[rest]].at + QPoint(0, rest - restCount / 2); };
    // The path keeps desktop points, y up.
    const auto isAt = [](const CursorEvent& event, QPoint at) { return event.x == at.x() && event.y == kMonitor.height() - at.y(); };
    for (int rest = 0; rest < restCount; ++rest) {
        const QPoint at = restPoint(rest);
        const double movedAt = hostSeconds();
        desk.movePointer(at);
        ASSERT_TRUE(test::waitUntil([&] {
            const auto events = tracker.eventsSoFar();
            return std::any_of(events.begin(), events.end(), [&](const CursorEvent& event) { return isAt(event, at); });
        }, std::chrono::seconds(10))) << "the move to " << shown[order[rest]].name << " is not in the path";
        ASSERT_TRUE(test::waitUntil([&] { return plainShapeAt(plain.samples(), at).has_value(); }, std::chrono::seconds(10)))
            << "the move to " << shown[order[rest]].name << " is not in the plain consumer's stream (" << plain.count() << " buffers)";
        // The user's rest.
        test::waitUntil([&] { return hostSeconds() >= movedAt + 1.5; }, std::chrono::seconds(10));
    }
    const std::vector<CursorEvent> events = tracker.eventsSoFar();
    tracker.stopTracking();
    const CaptureStopResult stopped = test::stopCapture(service, &context);
    EXPECT_EQ(stopped.movieURL, movie.value());
    EXPECT_FALSE(stopped.failure);

    // Per rest: the shape when the pointer left, and how long after the rest's first sample the
    // right one came, against the plain consumer's. Each consumer of a node may miss a buffer the
    // other got (both were seen to, about one rest in 13 each, on a loaded machine), and mutter
    // sends a shape in one buffer only: so at each rest the take holds the control's shape, or its
    // own shape of the rest before (its stream missed that buffer, or mutter sent none), or the one
    // the plain consumer has; and its stream misses no more of them than the plain one.
    const std::vector<test::PlainScreenCast::Sample> plainSamples = plain.samples();
    const std::vector<test::PlainScreenCast::Shape> plainShapes = plain.shapes();
    ASSERT_FALSE(plainShapes.empty()) << "the plain consumer received no shape (" << plainSamples.size() << " buffers)";
    int unsent = 0, oursOnly = 0, plainOnly = 0;
    std::string shapes;
    // Before the first rest: the shape at the warm-up place.
    std::optional<CursorType> previous;
    for (const CursorEvent& event : events)
        if (isAt(event, warmUp))
            previous = event.cursorType;
    for (int rest = 0; rest < restCount; ++rest) {
        const Control& control = shown[order[rest]];
        std::optional<double> first, right;
        std::optional<CursorType> last;
        for (const CursorEvent& event : events) {
            if (!isAt(event, restPoint(rest)))
                continue;
            first = first.value_or(event.timestamp);
            if (event.cursorType == control.shape && !right)
                right = event.timestamp;
            last = event.cursorType;
        }
        ASSERT_TRUE(first.has_value());
        const std::string name(toRaw(*last));
        const std::optional<int> plainIndex = plainShapeAt(plainSamples, restPoint(rest));
        ASSERT_TRUE(plainIndex.has_value()) << "rest " << rest + 1 << ": the plain consumer has no buffer there";
        const QByteArray plainName = plainShapeName(plainShapes, *plainIndex);
        const bool plainGot = *plainIndex >= 0 && cursorTypeForName(plainName) == control.shape;
        const bool oursGot = *last == control.shape;
        unsent += !oursGot && !plainGot;
        oursOnly += oursGot && !plainGot;
        plainOnly += plainGot && !oursGot;
        shapes += (rest > 0 ? ", " : "") + name + (right ? " after " + std::to_string(int((*right - *first) * 1000)) + " ms" : std::string())
                  + (plainGot ? "" : " (the plain consumer's " + plainName.toStdString() + ")");
        const bool sound = oursGot || *last == previous || (!plainGot && *plainIndex >= 0 && *last == cursorTypeForName(plainName));
        EXPECT_TRUE(sound) << "rest " << rest + 1 << " on " << control.name << " is recorded as " << name << ", not "
                           << toRaw(control.shape) << "; the plain consumer has " << plainName.toStdString() << ", the rest before "
                           << (previous ? std::string(toRaw(*previous)) : std::string("none"));
        previous = last;
    }
    std::printf("GNOME rests of 1.5 s: %d of %d with the control's shape in the plain consumer only, %d in ours only, %d in "
                "neither; the shapes: %s\n",
                plainOnly, restCount, oursOnly, unsent, shapes.c_str());
    // One rest over the plain consumer's misses: each misses one now and then.
    EXPECT_LE(plainOnly, oursOnly + 1) << "our stream misses shapes a plain consumer of the same node receives";
}

// A take stopped or discarded while GNOME's chooser waits for its user ends at once: the chooser
// closes, the portal keeps no session or request of ours, no movie is left, and the next take
// starts as usual once the chooser is answered.
TEST_F(GnomePortalTest, ATakeStoppedOrDiscardedWhileTheChooserIsOpenEndsAtOnceAndTheNextOneRecords)
{
    KELVARA_REQUIRE_GNOME_SESSION();
    Stage stage;
    stage.resize(kMonitor);
    stage.showFullScreen();
    ASSERT_TRUE(test::waitUntil([&] { return stage.paintedSteps().size() > 3; }, std::chrono::seconds(30)));
    Desk desk;
    ASSERT_TRUE(desk.start()) << "mutter started no cast";
    ChooserHand hand(desk);
    hand.hold(true);

    // Twice: the chooser shows again after one was given up.
    for (const int attempt : {1, 2}) {
        SCOPED_TRACE(attempt);
        ScreenCaptureService service;
        CaptureStartRequest request;
        request.source = CaptureSource::ofDisplay(kMutterDisplay);
        request.framesPerSecond = kRate;
        std::optional<Result<QString>> started;
        service.startCapture(request, &context, [&](Result<QString> movie) { started = std::move(movie); });
        const bool shown = test::waitUntil([&] { return hand.chooserShown(); }, std::chrono::seconds(120));
        ASSERT_TRUE(shown) << "GNOME's chooser did not show";
        ASSERT_FALSE(started.has_value()) << "the start ended before the chooser was answered";
        // A stop or a discard asked for during the start both reach the service as this: the
        // recording controller keeps the request until the start has completed.
        service.abandonStart();
        ASSERT_TRUE(test::waitUntil([&] { return started.has_value(); }, std::chrono::seconds(10))) << "the take waits on the chooser";
        const std::optional<QString> leftMovie = service.outputURL();
        ASSERT_TRUE(started.has_value());
        EXPECT_FALSE(*started);
        if (!*started) {
            EXPECT_TRUE(started->error().is(ErrorKind::cancelled)) << started->error().message.toStdString();
        }
        EXPECT_FALSE(leftMovie.has_value());
        EXPECT_TRUE(test::waitUntil([&] { return !hand.chooserShown(); }, std::chrono::seconds(10))) << "the chooser stays open";
        EXPECT_TRUE(test::waitUntil([&] { return portalObjects(QStringLiteral("session")).isEmpty(); }, std::chrono::seconds(10)))
            << "the portal session stays open: " << portalObjects(QStringLiteral("session")).join(QLatin1Char(' ')).toStdString();
        // GNOME's back-end crashes when a request whose chooser is open is closed and then its
        // session: the request is left to the portal, which ends it with the session.
    }

    // The next take: its chooser answered, it records.
    hand.hold(false);
    ScreenCaptureService service;
    CaptureStartRequest request;
    request.source = CaptureSource::ofDisplay(kMutterDisplay);
    request.framesPerSecond = kRate;
    const auto movie = test::startCapture(service, request, &context, std::chrono::seconds(120));
    ASSERT_TRUE(movie) << movie.error().message.toStdString();
    ASSERT_TRUE(test::waitForFirstFrame(service));
    const CaptureStopResult stopped = test::stopCapture(service, &context);
    EXPECT_EQ(stopped.movieURL, movie.value());
    EXPECT_FALSE(stopped.failure);
    auto reader = VideoFrameReader::open(movie.value());
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader.value()->nextFrame().has_value());
    EXPECT_EQ(hand.answered(), 1);
}

} // namespace
} // namespace kelvara

#include "MutterScreenCastTest.moc"
