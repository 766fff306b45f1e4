#include "ui/recording/OwnWindows.h"

#include "platform/capture/ScreenGrabber.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kelvara {

namespace {

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// A request to the window manager about a mapped window.
void sendMessage(xcb_connection_t* c, xcb_window_t window, const char* type, std::uint32_t a, std::uint32_t b,
                 std::uint32_t d, std::uint32_t e)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, type);
    event.data.data32[0] = a;
    event.data.data32[1] = b;
    event.data.data32[2] = d;
    event.data.data32[3] = e;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

} // namespace

void leaveOutOfRecordings(QWidget* window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const auto id = static_cast<std::uint32_t>(window->winId());
    OwnWindowList::shared().add(id);
    QObject::connect(window, &QObject::destroyed, [id] { OwnWindowList::shared().remove(id); });
}

void keepAboveOnAllDesktops(QWidget* window)
{
    xcb_connection_t* c = x11Connection();
    if (!window || !c)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Read by the window manager when the window maps; the messages cover a window already shown.
    const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_ABOVE"), atom(c, "_NET_WM_STATE_STICKY")};
    if (!window->isVisible())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
    const std::uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    if (window->isVisible()) {
        // Add both states, asked by an application; then every desktop, for managers that keep
        // stickiness as the desktop "all".
        sendMessage(c, id, "_NET_WM_STATE", 1, states[0], states[1], 1);
        sendMessage(c, id, "_NET_WM_DESKTOP", allDesktops, 1, 0, 0);
    }
    xcb_flush(c);
}

} // namespace kelvara
