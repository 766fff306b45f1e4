#include "platform/capture/XcbConnection.h"

#include <QByteArray>

namespace kelvara {

Result<std::unique_ptr<XcbConnection>> XcbConnection::open()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return Error(ErrorKind::notFound, QStringLiteral("No X display is set (DISPLAY is empty)."));
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return Error(ErrorKind::ioFailed, QStringLiteral("The X display %1 cannot be reached.").arg(QString::fromLocal8Bit(display)));
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(connection);
        return Error(ErrorKind::notFound, QStringLiteral("The X display %1 has no such screen.").arg(QString::fromLocal8Bit(display)));
    }
    return std::unique_ptr<XcbConnection>(new XcbConnection(connection, it.data));
}

XcbConnection::XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen)
    : m_connection(connection), m_screen(screen)
{
}

XcbConnection::~XcbConnection()
{
    xcb_disconnect(m_connection);
}

QByteArray XcbConnection::atomName(xcb_atom_t atom) const
{
    if (atom == XCB_ATOM_NONE)
        return {};
    XcbReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr));
    if (!reply)
        return {};
    return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

} // namespace kelvara
