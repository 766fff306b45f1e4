#include "platform/capture/XcbConnection.h"

#include <QByteArray>

#include <xcb/record.h>

#include <cstring>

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

Result<std::uint32_t> createDeviceEventRecording(xcb_connection_t* c, std::uint8_t first, std::uint8_t last)
{
    const auto* ext = xcb_get_extension_data(c, &xcb_record_id);
    if (!ext || !ext->present)
        return Error(ErrorKind::unsupported, QStringLiteral("The X server offers no recording (RECORD)."));
    XcbReply<xcb_record_query_version_reply_t> version(
        xcb_record_query_version_reply(c, xcb_record_query_version(c, 1, 13), nullptr));
    if (!version)
        return Error(ErrorKind::unsupported, QStringLiteral("The X server offers no recording (RECORD)."));
    const xcb_record_context_t context = xcb_generate_id(c);
    xcb_record_range_t range{};
    range.device_events.first = first;
    range.device_events.last = last;
    const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_record_create_context_checked(c, context, 0, 1, 1, &clients, &range)));
    if (error)
        return Error(ErrorKind::failed, QStringLiteral("X error %1").arg(error->error_code));
    return context;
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

QByteArray propertyValue(const xcb_get_property_reply_t& reply, std::uint8_t format)
{
    if (reply.format != format || reply.type == XCB_ATOM_NONE || (format != 8 && format != 16 && format != 32))
        return {};
    // The reply carries `length` four-byte units after its 32-byte head.
    const std::uint64_t held = std::uint64_t(reply.length) * 4;
    const std::uint64_t claimed = std::uint64_t(reply.value_len) * (format / 8);
    if (claimed > held)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(&reply)), qsizetype(claimed));
}

std::vector<std::uint32_t> propertyLongs(const QByteArray& value)
{
    std::vector<std::uint32_t> longs(std::size_t(value.size()) / 4);
    if (!longs.empty())
        std::memcpy(longs.data(), value.constData(), longs.size() * 4);
    return longs;
}

std::optional<std::uint32_t> propertySingleLong(const xcb_get_property_reply_t& reply)
{
    // Through `propertyValue`, which weighs the claimed length against what the reply holds.
    const auto longs = propertyLongs(propertyValue(reply, 32));
    if (longs.size() != 1)
        return std::nullopt;
    return longs.front();
}

QString windowClassName(const QByteArray& value)
{
    const qsizetype split = value.indexOf('\0');
    if (split < 0)
        return {};
    QByteArray className = value.mid(split + 1);
    if (const qsizetype end = className.indexOf('\0'); end >= 0)
        className.truncate(end);
    return QString::fromLatin1(className);
}

} // namespace kelvara
