#include "support/DesktopSession.h"

#include "support/EventLoop.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QProcessEnvironment>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kelvara::test {

namespace {

// Replies free themselves.
template <typename T>
struct Reply {
    T* p = nullptr;
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

} // namespace

DesktopView::DesktopView() : m_connection(xcb_connect(qgetenv("KELVARA_TEST_DISPLAY").constData(), nullptr))
{
    if (xcb_connection_has_error(m_connection) == 0)
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
}

DesktopView::~DesktopView()
{
    if (m_repeatOff)
        setKeyRepeat(true);
    xcb_disconnect(m_connection);
}

void DesktopView::setKeyRepeat(bool on)
{
    const std::uint32_t mode = on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF;
    xcb_request_check(m_connection, xcb_change_keyboard_control_checked(m_connection, XCB_KB_AUTO_REPEAT_MODE, &mode));
    m_repeatOff = !on;
}

std::uint32_t DesktopView::atom(const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply{
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::uint16_t(std::strlen(name)), name), nullptr)};
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<std::uint32_t> DesktopView::clients()
{
    std::vector<std::uint32_t> windows;
    Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr)};
    if (reply) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.p));
        windows.assign(ids, ids + xcb_get_property_value_length(reply.p) / 4);
    }
    return windows;
}

QString DesktopView::title(std::uint32_t window)
{
    Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024), nullptr)};
    if (!reply)
        return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.p)), xcb_get_property_value_length(reply.p));
}

std::optional<std::uint32_t> DesktopView::windowTitled(const QString& wanted)
{
    for (auto window : clients())
        if (title(window) == wanted)
            return window;
    return std::nullopt;
}

std::optional<std::uint32_t> DesktopView::activeWindow()
{
    Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr)};
    if (reply && xcb_get_property_value_length(reply.p) == 4)
        return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.p));
    return std::nullopt;
}

QString DesktopView::activeTitle()
{
    const auto active = activeWindow();
    return active ? title(*active) : QString();
}

std::vector<std::uint32_t> DesktopView::unmanagedWindows()
{
    std::vector<std::uint32_t> windows;
    Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr)};
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.p);
    for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes{
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr)};
        if (attributes && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            windows.push_back(children[i]);
    }
    return windows;
}

std::optional<std::uint32_t> DesktopView::unmanagedWindowTitled(const QString& wanted)
{
    for (const std::uint32_t window : unmanagedWindows())
        if (title(window) == wanted)
            return window;
    return std::nullopt;
}

std::optional<std::uint32_t> DesktopView::unmanagedWindowAt(QPoint point)
{
    for (const std::uint32_t window : unmanagedWindows())
        if (const auto rect = rootRect(window); rect && rect->contains(point))
            return window;
    return std::nullopt;
}

std::optional<QRect> DesktopView::rootRect(std::uint32_t window)
{
    Reply<xcb_get_geometry_reply_t> geometry{xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr)};
    Reply<xcb_translate_coordinates_reply_t> origin{
        xcb_translate_coordinates_reply(m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr)};
    if (!geometry || !origin)
        return std::nullopt;
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

QImage DesktopView::grab(const QRect& area)
{
    Reply<xcb_get_image_reply_t> reply{xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(area.x()), std::int16_t(area.y()),
                      std::uint16_t(area.width()), std::uint16_t(area.height()), ~0u),
        nullptr)};
    if (!reply || reply->depth < 24)
        return {};
    const int length = xcb_get_image_data_length(reply.p);
    if (length < area.width() * area.height() * 4)
        return {};
    QImage image(xcb_get_image_data(reply.p), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32);
    return image.copy();
}

void DesktopView::sendMessage(std::uint32_t window, const char* type, std::uint32_t first, std::uint32_t destination,
                              std::uint32_t mask)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(type);
    event.data.data32[0] = first;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, 0, destination, mask, reinterpret_cast<const char*>(&event));
    xcb_flush(m_connection);
}

void DesktopView::requestClose(std::uint32_t window)
{
    sendMessage(window, "WM_PROTOCOLS", atom("WM_DELETE_WINDOW"), window, XCB_EVENT_MASK_NO_EVENT);
}

bool DesktopView::isViewable(std::uint32_t window)
{
    Reply<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr)};
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<std::uint32_t> DesktopView::stacking()
{
    std::vector<std::uint32_t> windows;
    Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 1024),
        nullptr)};
    if (reply) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.p));
        windows.assign(ids, ids + xcb_get_property_value_length(reply.p) / 4);
    }
    return windows;
}

bool DesktopView::isAbove(std::uint32_t upper, std::uint32_t lower)
{
    const auto order = stacking();
    const auto u = std::find(order.begin(), order.end(), upper);
    const auto l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && l < u;
}

void DesktopView::activate(std::uint32_t window)
{
    // Source 2: a pager or task bar, which the window manager obeys.
    sendMessage(window, "_NET_ACTIVE_WINDOW", 2, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
}

bool DesktopView::focusDesktop()
{
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_root, XCB_CURRENT_TIME);
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    const bool onRoot = focus && focus->focus == m_root;
    std::free(focus);
    return onRoot;
}

std::uint32_t DesktopView::openWindow(const QString& title, const QRect& frame)
{
    const xcb_window_t window = xcb_generate_id(m_connection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, std::int16_t(frame.x()), std::int16_t(frame.y()),
                      std::uint16_t(frame.width()), std::uint16_t(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const QByteArray name = title.toUtf8();
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        std::uint32_t(name.size()), name.constData());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        std::uint32_t(name.size()), name.constData());
    xcb_map_window(m_connection, window);
    xcb_flush(m_connection);
    return window;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    return waitUntil(condition, limit);
}

std::optional<std::uint32_t> waitForWindow(DesktopView& desktop, const QString& title, std::chrono::milliseconds limit)
{
    std::optional<std::uint32_t> window;
    waitUntil([&] { return (window = desktop.windowTitled(title)).has_value(); }, limit);
    return window;
}

std::optional<std::uint32_t> waitForWindowOtherThan(DesktopView& desktop, const QStringList& others, std::chrono::milliseconds limit)
{
    std::optional<std::uint32_t> found;
    waitUntil([&] {
        for (auto window : desktop.clients()) {
            const QString title = desktop.title(window);
            if (!title.isEmpty() && !others.contains(title)) {
                found = window;
                return true;
            }
        }
        return false;
    }, limit);
    return found;
}

bool waitForActive(DesktopView& desktop, const QString& title, std::chrono::milliseconds limit)
{
    return waitUntil([&] { return desktop.activeTitle() == title; }, limit);
}

void click(XTestDriver& input, QPoint at)
{
    input.movePointer(at.x(), at.y());
    input.button(1, true);
    input.button(1, false);
}

void drag(XTestDriver& input, QPoint from, QPoint to, int steps)
{
    input.movePointer(from.x(), from.y());
    input.button(1, true);
    for (int step = 1; step <= steps; ++step)
        input.movePointer(from.x() + (to.x() - from.x()) * step / steps, from.y() + (to.y() - from.y()) * step / steps);
    input.button(1, false);
}

void type(XTestDriver& input, std::initializer_list<std::uint32_t> modifiers, std::uint32_t key, int times)
{
    for (auto m : modifiers)
        input.key(m, true);
    for (int i = 0; i < times; ++i) {
        input.key(key, true);
        input.key(key, false);
    }
    for (auto m : modifiers)
        input.key(m, false);
}

std::optional<QPoint> centreOfChild(QWidget* root, const QString& objectName)
{
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (child->objectName() == objectName || child->accessibleName() == objectName)
            return child->mapTo(root, child->rect().center());
    }
    return std::nullopt;
}

int menuBarHeight()
{
    QMenuBar bar;
    bar.addMenu(QStringLiteral("File"));
    return bar.sizeHint().height();
}

std::unique_ptr<QProcess> startProgram(const QString& binary, const ScopedTempHome& home, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("KELVARA_TEST_DISPLAY"));
    const QString runtime = home.path(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // libdbus keeps a buffer of the session bus connection Qt opens; it is not ours to free.
    const QString suppressions = home.path(QStringLiteral("lsan-suppressions.txt"));
    QFile file(suppressions);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("leak:libdbus-1.so\n");
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=") + suppressions);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(binary, arguments);
    EXPECT_TRUE(process->waitForStarted()) << binary.toStdString() << " did not start";
    return process;
}

} // namespace kelvara::test
