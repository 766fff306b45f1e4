#include "ui/recording/OwnWindows.h"

#include "platform/capture/ScreenGrabber.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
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

// Whether the window manager keeps `window` iconic: such a window is unmapped on purpose.
bool isIconic(xcb_connection_t* c, xcb_window_t window)
{
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, wmState, wmState, 0, 1), nullptr);
    constexpr std::uint32_t kIconicState = 3;
    const bool iconic = reply && xcb_get_property_value_length(reply) >= 4
        && *static_cast<const std::uint32_t*>(xcb_get_property_value(reply)) == kIconicState;
    std::free(reply);
    return iconic;
}

class MapAgainFilter : public QObject, public QAbstractNativeEventFilter {
public:
    MapAgainFilter(QWidget* window, xcb_connection_t* c)
        : QObject(window), m_window(window), m_connection(c), m_root(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root)
    {
        // Qt watches the root window's properties already; the mask is added to, never replaced.
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_root), nullptr);
        if (attributes && !(attributes->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) {
            const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &mask);
        }
        std::free(attributes);
        m_settled.setSingleShot(true);
        m_settled.setInterval(500);
        connect(&m_settled, &QTimer::timeout, this, [this] {
            if (m_window && m_window->isVisible() && !m_mapped)
                mapIfWithdrawn(static_cast<xcb_window_t>(m_window->internalWinId()));
        });
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~MapAgainFilter() override
    {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || !m_window)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const auto window = static_cast<xcb_window_t>(m_window->internalWinId());
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            if (reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == window)
                m_mapped = true;
            break;
        case XCB_UNMAP_NOTIFY:
            if (reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == window)
                m_mapped = false;
            break;
        case XCB_PROPERTY_NOTIFY:
            if (reinterpret_cast<const xcb_property_notify_event_t*>(event)->window == m_root && window && !m_mapped
                && m_window->isVisible()) {
                mapIfWithdrawn(window);
                // A window manager may drop the requests it queued while starting after it has set
                // its last property: look again once it has settled.
                m_settled.start();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void mapIfWithdrawn(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool known = attributes != nullptr;
        const bool unmapped = known && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
        std::free(attributes);
        if (!unmapped) {
            m_mapped = known;
            return;
        }
        if (isIconic(m_connection, window))
            return;
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
    }

    QPointer<QWidget> m_window;
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    bool m_mapped = false;
    QTimer m_settled;
};

} // namespace

void mapAgainWhenWithdrawn(QWidget* window)
{
    xcb_connection_t* c = x11Connection();
    const QString name = QStringLiteral("mapAgainWhenWithdrawn");
    if (!window || !c || window->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    (new MapAgainFilter(window, c))->setObjectName(name);
}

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
