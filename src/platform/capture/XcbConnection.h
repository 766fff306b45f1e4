#pragma once

// One connection to the X server (the display in DISPLAY), closed when it goes, and replies
// freed when they go.

#include "core/Result.h"

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

class XcbConnection {
public:
    // Fails with notFound when no display is set and ioFailed when it cannot be reached.
    static Result<std::unique_ptr<XcbConnection>> open();
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    xcb_screen_t* screen() const { return m_screen; }
    xcb_window_t root() const { return m_screen->root; }
    bool hasError() const { return xcb_connection_has_error(m_connection) != 0; }

    // The name of an atom, empty for none or on failure.
    QByteArray atomName(xcb_atom_t atom) const;

private:
    XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen);

    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen;
};

// A recording context (the X RECORD extension) made on `c` for every client's device events of
// the types `first` to `last` (XCB_KEY_PRESS, XCB_BUTTON_PRESS, ...): unsupported when the server
// offers no recording, failed with the X error otherwise.
Result<std::uint32_t> createDeviceEventRecording(xcb_connection_t* c, std::uint8_t first, std::uint8_t last);

// Property values as the server sends them; properties are set by any client, so nothing in one
// is taken on trust.

// The value of a property reply, items of `format` bits: empty when the property is absent, of
// another format, or claims more than the reply holds.
QByteArray propertyValue(const xcb_get_property_reply_t& reply, std::uint8_t format);
// The whole 32-bit items of a value.
std::vector<std::uint32_t> propertyLongs(const QByteArray& value);
// The one 32-bit item of a format-32 property (a pixmap, a window): none unless the reply holds
// exactly one.
std::optional<std::uint32_t> propertySingleLong(const xcb_get_property_reply_t& reply);
// The class part of a WM_CLASS value (the instance and the class, each ending in a zero byte);
// empty when the value holds no class.
QString windowClassName(const QByteArray& value);

} // namespace kelvara
