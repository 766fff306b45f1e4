#include "platform/capture/ScreenContent.h"

#include "platform/capture/XcbConnection.h"

#include <xcb/randr.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kelvara {

namespace {

// More windows than any session has; a hostile property cannot make us read without bound.
constexpr std::uint32_t maximumWindows = 4096;
// 32-bit units of a text property read (4 KiB of text).
constexpr std::uint32_t maximumTextLongs = 1024;

enum Atom { netClientListStacking, netWmName, utf8String, netWmPid, netWmState, netWmStateHidden, netFrameExtents, atomCount };
constexpr std::array<const char*, atomCount> atomNames = {
    "_NET_CLIENT_LIST_STACKING", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID",
    "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_FRAME_EXTENTS",
};

std::array<xcb_atom_t, atomCount> internAtoms(xcb_connection_t* c)
{
    std::array<xcb_intern_atom_cookie_t, atomCount> cookies{};
    for (int i = 0; i < atomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 1, std::uint16_t(std::strlen(atomNames[i])), atomNames[i]);
    std::array<xcb_atom_t, atomCount> atoms{};
    for (int i = 0; i < atomCount; ++i) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return atoms;
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      std::uint32_t longs = maximumTextLongs)
{
    return xcb_get_property(c, 0, window, property, type, 0, longs);
}

// The property's value (items of `format` bits); empty when it is absent or of another type.
QByteArray propertyBytes(xcb_connection_t* c, xcb_get_property_cookie_t cookie, std::uint8_t format = 8)
{
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    return reply ? propertyValue(*reply, format) : QByteArray();
}

std::vector<std::uint32_t> propertyLongs(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    return kelvara::propertyLongs(propertyBytes(c, cookie, 32));
}

std::vector<ScreenDisplay> readDisplays(const XcbConnection& x)
{
    xcb_connection_t* c = x.get();
    std::vector<ScreenDisplay> displays;
    const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            XcbReply<xcb_randr_get_monitors_reply_t> monitors(
                xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x.root(), 1), nullptr));
            if (monitors) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                     xcb_randr_monitor_info_next(&it)) {
                    ScreenDisplay display;
                    const int outputs = xcb_randr_monitor_info_outputs_length(it.data);
                    if (outputs > 0)
                        display.id = xcb_randr_monitor_info_outputs(it.data)[0];
                    display.name = QString::fromUtf8(x.atomName(it.data->name));
                    display.geometry = QRect(it.data->x, it.data->y, it.data->width, it.data->height);
                    display.primary = it.data->primary != 0;
                    if (!display.geometry.isEmpty())
                        displays.push_back(std::move(display));
                }
            }
        }
    }
    if (displays.empty()) {
        const int width = x.screen()->width_in_pixels;
        const int height = x.screen()->height_in_pixels;
        displays.push_back({0, QStringLiteral("%1x%2").arg(width).arg(height), QRect(0, 0, width, height), true});
    }
    // Without a primary output the server treats the first one as primary.
    if (std::none_of(displays.begin(), displays.end(), [](const ScreenDisplay& d) { return d.primary; }))
        displays.front().primary = true;
    std::stable_partition(displays.begin(), displays.end(), [](const ScreenDisplay& d) { return d.primary; });
    return displays;
}

// Back to front: the window manager's stacking list, else the root's children as the server stacks them.
std::vector<xcb_window_t> stackedWindows(const XcbConnection& x, const std::array<xcb_atom_t, atomCount>& atoms)
{
    xcb_connection_t* c = x.get();
    if (atoms[netClientListStacking] != XCB_ATOM_NONE) {
        auto list = propertyLongs(c, askProperty(c, x.root(), atoms[netClientListStacking], XCB_ATOM_WINDOW, maximumWindows));
        if (!list.empty())
            return list;
    }
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = std::min<int>(xcb_query_tree_children_length(tree.get()), int(maximumWindows));
    std::vector<xcb_window_t> windows(children, children + count);
    // Without a window manager the root's children are the windows; input-only ones show nothing.
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t w : windows)
        cookies.push_back(xcb_get_window_attributes(c, w));
    std::vector<xcb_window_t> shown;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, cookies[i], nullptr));
        if (attributes && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            shown.push_back(windows[i]);
    }
    return shown;
}

struct WindowRequests {
    xcb_get_property_cookie_t netName, name, wmClass, pid, state, frameExtents;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
};

std::vector<ScreenWindow> readWindows(const XcbConnection& x)
{
    xcb_connection_t* c = x.get();
    const auto atoms = internAtoms(c);
    const std::vector<xcb_window_t> stacked = stackedWindows(x, atoms);

    // Every request first, then every reply: one round trip for the whole list.
    std::vector<WindowRequests> requests;
    requests.reserve(stacked.size());
    for (xcb_window_t w : stacked) {
        requests.push_back({askProperty(c, w, atoms[netWmName], atoms[utf8String]),
                            askProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY),
                            askProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
                            askProperty(c, w, atoms[netWmPid], XCB_ATOM_CARDINAL, 1),
                            askProperty(c, w, atoms[netWmState], XCB_ATOM_ATOM, 64),
                            askProperty(c, w, atoms[netFrameExtents], XCB_ATOM_CARDINAL, 4),
                            xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                            xcb_translate_coordinates(c, w, x.root(), 0, 0)});
    }

    std::vector<ScreenWindow> windows;
    windows.reserve(stacked.size());
    for (std::size_t i = 0; i < stacked.size(); ++i) {
        const WindowRequests& r = requests[i];
        ScreenWindow window;
        window.id = stacked[i];
        const QByteArray netName = propertyBytes(c, r.netName);
        window.title = !netName.isEmpty() ? QString::fromUtf8(netName) : QString::fromLatin1(propertyBytes(c, r.name));
        window.applicationName = windowClassName(propertyBytes(c, r.wmClass));
        if (const auto pid = propertyLongs(c, r.pid); !pid.empty())
            window.processID = pid.front();
        bool hidden = false;
        for (std::uint32_t atom : propertyLongs(c, r.state))
            hidden = hidden || (atom == atoms[netWmStateHidden] && atom != XCB_ATOM_NONE);
        const auto extents = propertyLongs(c, r.frameExtents);  // left, right, top, bottom

        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, r.attributes, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, r.geometry, nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(c, r.position, nullptr));
        if (!attributes || !geometry || !position)
            continue;  // gone while we asked
        const int border = geometry->border_width;
        QRect frame(position->dst_x - border, position->dst_y - border, geometry->width + 2 * border,
                    geometry->height + 2 * border);
        window.clientRect = frame;
        if (extents.size() == 4 && border == 0) {
            const auto bounded = [](std::uint32_t v) { return int(std::min<std::uint32_t>(v, 4096)); };
            frame.adjust(-bounded(extents[0]), -bounded(extents[2]), bounded(extents[1]), bounded(extents[3]));
        }
        window.frame = frame;
        window.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
        windows.push_back(std::move(window));
    }
    std::reverse(windows.begin(), windows.end());
    return windows;
}

} // namespace

Result<ScreenContent> fetchScreenContent()
{
    auto connection = XcbConnection::open();
    if (!connection)
        return connection.error();
    const XcbConnection& x = **connection;
    ScreenContent content;
    content.displays = readDisplays(x);
    content.windows = readWindows(x);
    if (x.hasError())
        return Error(ErrorKind::ioFailed, QStringLiteral("The connection to the X display was lost."));
    return content;
}

} // namespace kelvara
