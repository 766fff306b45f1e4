// The recording bar shows when the window manager starts at the same moment as the program, as at
// login: each case runs on an X server of its own, where no window manager runs yet.

#include "support/DesktopSession.h"
#include "support/EventLoop.h"
#include "support/RandomSeed.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>

namespace kelvara {
namespace {

const QString kBarTitle = QStringLiteral("Kelvara");

// An X server of the test's own, named as the test display while it lives, so the program and
// the desktop helpers use it.
class OwnDisplay {
public:
    OwnDisplay() : m_saved(qgetenv("KELVARA_TEST_DISPLAY"))
    {
        // The server writes its display number to the descriptor named once it accepts clients.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        QByteArray number;
        test::waitUntil([&] {
            m_server.waitForReadyRead(100);
            number += m_server.readAllStandardOutput();
            return number.contains('\n') || m_server.state() == QProcess::NotRunning;
        }, std::chrono::seconds(30));
        if (!number.trimmed().isEmpty()) {
            m_name = ":" + number.trimmed();
            qputenv("KELVARA_TEST_DISPLAY", m_name);
        }
    }
    ~OwnDisplay()
    {
        qputenv("KELVARA_TEST_DISPLAY", m_saved);
        m_server.kill();
        m_server.waitForFinished();
    }
    bool isReady() const { return !m_name.isEmpty(); }
    const QByteArray& name() const { return m_name; }

private:
    QByteArray m_saved;
    QProcess m_server;
    QByteArray m_name;
};

// Openbox on `display`; `ready` is made once it manages the screen.
std::unique_ptr<QProcess> startWindowManager(const test::ScopedTempHome& home, const QByteArray& display, const QString& ready)
{
    const QString config = home.path(QStringLiteral("wm"));
    QDir().mkpath(config);
    auto wm = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    env.insert(QStringLiteral("HOME"), config);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    wm->setProcessEnvironment(env);
    wm->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
    EXPECT_TRUE(wm->waitForStarted()) << "openbox did not start";
    return wm;
}

QString windowName(xcb_connection_t* c, xcb_window_t window)
{
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
    QString name;
    if (reply)
        name = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    return name;
}

bool isViewable(xcb_connection_t* c, xcb_window_t window)
{
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
}

// Whether the program's bar is on screen, wherever the window manager has put it: a child of the
// root window or of a frame there. (Qt's leader window has the program's name too, and is never
// mapped.)
bool barIsViewable(xcb_connection_t* c, xcb_window_t parent, int depth = 2)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!tree)
        return false;
    bool found = false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        // Viewable: mapped, and so are all its ancestors.
        if (windowName(c, children[i]) == kBarTitle && isViewable(c, children[i]))
            found = true;
        else if (depth > 1)
            found = barIsViewable(c, children[i], depth - 1);
    }
    std::free(tree);
    return found;
}

// Whether the program's bar comes on screen, waiting as long as a loaded machine may need.
bool barComesOnScreen(const QByteArray& display)
{
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const bool shown = test::waitUntil([&] { return barIsViewable(c, root); }, std::chrono::seconds(60));
    xcb_disconnect(c);
    return shown;
}

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
}

// A window manager that takes the screen while the bar's window is being mapped drops the map
// request, as one does in the middle of its start; a second one then runs. The bar shows once it
// has taken the screen.
TEST(BarBesideAStartingWindowManager, TheBarShowsWhenItsFirstMapWasDropped)
{
    test::ScopedTempHome home;
    OwnDisplay display;
    ASSERT_TRUE(display.isReady()) << "Xvfb did not start";

    // The start of a window manager: map requests come here, and are not answered.
    xcb_connection_t* starting = xcb_connect(display.name().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(starting), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(starting)).data->root;
    const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_generic_error_t* refused =
        xcb_request_check(starting, xcb_change_window_attributes_checked(starting, root, XCB_CW_EVENT_MASK, &redirect));
    ASSERT_EQ(refused, nullptr) << "another client redirects the root window";

    auto app = test::startProgram(QStringLiteral(KELVARA_BINARY), home);
    bool barAsked = false;
    test::waitUntil([&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(starting)) {
            if ((event->response_type & 0x7f) == XCB_MAP_REQUEST
                && windowName(starting, reinterpret_cast<xcb_map_request_event_t*>(event)->window) == kBarTitle)
                barAsked = true;
            std::free(event);
        }
        return barAsked;
    }, std::chrono::seconds(120));
    ASSERT_TRUE(barAsked) << "the bar's window was never mapped";
    xcb_disconnect(starting);

    const QString ready = home.path(QStringLiteral("wm-ready"));
    auto wm = startWindowManager(home, display.name(), ready);
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(ready); }, std::chrono::seconds(60))) << "openbox did not start";
    EXPECT_TRUE(barComesOnScreen(display.name())) << "the bar stayed withdrawn";

    stop(*app);
    stop(*wm);
}

// Openbox started while the program starts, at moments spread around the one where the bar maps:
// the bar comes on screen every time.
TEST(BarBesideAStartingWindowManager, TheBarShowsWhenTheWindowManagerStartsTogetherWithIt)
{
    const std::uint32_t seed = test::randomSeed(20261216);
    std::cout << "seed " << seed << std::endl;
    std::mt19937 rng(seed);

    // How long the program takes to map its bar on this machine now, with no window manager.
    std::chrono::milliseconds toMap{0};
    {
        test::ScopedTempHome home;
        OwnDisplay display;
        ASSERT_TRUE(display.isReady()) << "Xvfb did not start";
        const auto started = std::chrono::steady_clock::now();
        auto app = test::startProgram(QStringLiteral(KELVARA_BINARY), home);
        ASSERT_TRUE(barComesOnScreen(display.name())) << "no bar without a window manager";
        toMap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        stop(*app);
    }
    std::cout << "the bar maps " << toMap.count() << " ms after the start" << std::endl;

    for (int trial = 0; trial < 6; ++trial) {
        // Openbox takes a moment to start: it begins up to 400 ms before the bar maps.
        const auto delay = std::max<std::chrono::milliseconds::rep>(0, toMap.count() - std::uniform_int_distribution<int>(0, 400)(rng));
        SCOPED_TRACE("trial " + std::to_string(trial) + ": openbox " + std::to_string(delay) + " ms after the program");
        test::ScopedTempHome home;
        OwnDisplay display;
        ASSERT_TRUE(display.isReady()) << "Xvfb did not start";
        const QString ready = home.path(QStringLiteral("wm-ready"));
        auto app = test::startProgram(QStringLiteral(KELVARA_BINARY), home);
        // The moment of the second start is what the case is about.
        QThread::msleep(static_cast<unsigned long>(delay));
        auto wm = startWindowManager(home, display.name(), ready);
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(ready); }, std::chrono::seconds(60))) << "openbox did not start";
        EXPECT_TRUE(barComesOnScreen(display.name())) << "the bar stayed withdrawn";
        stop(*app);
        stop(*wm);
    }
}

} // namespace
} // namespace kelvara
