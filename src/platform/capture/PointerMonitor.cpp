#include "platform/capture/PointerMonitor.h"

#include "core/FileDescriptor.h"
#include "core/SystemError.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/DisplaySession.h"
#include "platform/capture/PortalScreenGrabber.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/XcbConnection.h"

#include <xcb/randr.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <thread>
#include <unordered_map>

namespace kelvara {

void globalPointFromRoot(int rootX, int rootY, const QRect& primaryMonitor, double& x, double& y)
{
    x = double(rootX - primaryMonitor.x());
    y = double(primaryMonitor.y() + primaryMonitor.height() - rootY);
}

struct PointerMonitor::Impl {
    std::unique_ptr<XcbConnection> x;
    Handler handler;
    double period = 1.0 / 120;
    FileDescriptor wake;
    std::thread thread;
    std::uint8_t xinputOpcode = 0;
    std::uint8_t xfixesEventBase = 0;
    std::uint8_t randrEventBase = 0;
    bool buttons = false;
    bool cursors = false;
    bool randr = false;
    QRect primary;
    std::uint32_t cursorSerial = 0;
    QByteArray cursorName;
    std::unordered_map<xcb_atom_t, QByteArray> atomNames;
    std::uint32_t pressedButtons = 0;  // bit per button held, so a lost release cannot stick
    OwnWindowList* ownWindows = &OwnWindowList::shared();

    ~Impl()
    {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
            thread.join();
        }
    }

    void setUpExtensions();
    void runFromStream();
    void readPrimaryMonitor();
    void readCursor();
    void run();
    void handle(xcb_generic_event_t* event);
    void report(PointerObservation::Kind kind);
    bool pointerIsOverOwnWindow();
};

void PointerMonitor::Impl::setUpExtensions()
{
    xcb_connection_t* c = x->get();
    if (const auto* ext = xcb_get_extension_data(c, &xcb_input_id); ext && ext->present) {
        XcbReply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        if (version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2))) {
            struct {
                xcb_input_event_mask_t head;
                std::uint32_t mask;
            } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                        XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
            XcbReply<xcb_generic_error_t> error(
                xcb_request_check(c, xcb_input_xi_select_events_checked(c, x->root(), 1, &selection.head)));
            xinputOpcode = ext->major_opcode;
            buttons = !error;
        }
    }
    if (const auto* ext = xcb_get_extension_data(c, &xcb_xfixes_id); ext && ext->present) {
        XcbReply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        if (version && version->major_version >= 2) {
            XcbReply<xcb_generic_error_t> error(xcb_request_check(
                c, xcb_xfixes_select_cursor_input_checked(c, x->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR)));
            xfixesEventBase = ext->first_event;
            cursors = !error;
        }
    }
    if (const auto* ext = xcb_get_extension_data(c, &xcb_randr_id); ext && ext->present) {
        XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            randr = true;
            randrEventBase = ext->first_event;
            xcb_randr_select_input(c, x->root(), XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
        }
    }
    readPrimaryMonitor();
    if (cursors)
        readCursor();
}

// The primary monitor's rectangle in root pixels; the whole screen without RandR monitors.
void PointerMonitor::Impl::readPrimaryMonitor()
{
    primary = QRect(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    if (!randr)
        return;
    xcb_connection_t* c = x->get();
    XcbReply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x->root(), 1), nullptr));
    if (!monitors)
        return;
    std::optional<QRect> first;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const QRect rect(it.data->x, it.data->y, it.data->width, it.data->height);
        if (!first)
            first = rect;
        if (it.data->primary) {
            primary = rect;
            return;
        }
    }
    if (first)
        primary = *first;
}

void PointerMonitor::Impl::readCursor()
{
    xcb_connection_t* c = x->get();
    XcbReply<xcb_xfixes_get_cursor_image_and_name_reply_t> reply(
        xcb_xfixes_get_cursor_image_and_name_reply(c, xcb_xfixes_get_cursor_image_and_name(c), nullptr));
    if (!reply)
        return;
    cursorSerial = reply->cursor_serial;
    cursorName = QByteArray(xcb_xfixes_get_cursor_image_and_name_name(reply.get()),
                            xcb_xfixes_get_cursor_image_and_name_name_length(reply.get()));
}

void PointerMonitor::Impl::report(PointerObservation::Kind kind)
{
    xcb_connection_t* c = x->get();
    XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, x->root()), nullptr));
    if (!pointer)
        return;
    PointerObservation observation;
    observation.kind = kind;
    observation.hostTime = hostSeconds();
    globalPointFromRoot(pointer->root_x, pointer->root_y, primary, observation.x, observation.y);
    observation.cursorSerial = cursorSerial;
    observation.cursorName = cursorName;
    handler(observation);
}

// Down the window tree under the pointer from the root (the window manager's frame, then the
// client inside it), whether any of those windows is one of ours.
bool PointerMonitor::Impl::pointerIsOverOwnWindow()
{
    const std::vector<std::uint32_t> own = ownWindows->windows();
    if (own.empty())
        return false;
    xcb_connection_t* c = x->get();
    xcb_window_t window = x->root();
    for (int depth = 0; depth < 8 && window != XCB_NONE; ++depth) {
        XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr));
        if (!pointer || !pointer->same_screen)
            return false;
        window = pointer->child;
        if (std::find(own.begin(), own.end(), window) != own.end())
            return true;
    }
    return false;
}

void PointerMonitor::Impl::handle(xcb_generic_event_t* event)
{
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (ge->extension != xinputOpcode)
            return;
        if (ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS && ge->event_type != XCB_INPUT_RAW_BUTTON_RELEASE)
            return;
        const auto* raw = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
        // Left and right only: the middle button and the wheel (4 to 7) are not clicks.
        if (raw->detail != 1 && raw->detail != 3)
            return;
        const std::uint32_t bit = 1u << raw->detail;
        if (ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            // A press on one of our own windows (the bar's Stop, a camera bubble) is no click of
            // what is recorded; its release goes with it.
            if (pointerIsOverOwnWindow())
                return;
            pressedButtons |= bit;
            report(PointerObservation::Kind::buttonDown);
        } else if (pressedButtons & bit) {
            pressedButtons &= ~bit;
            report(PointerObservation::Kind::buttonUp);
        }
        return;
    }
    if (cursors && type == xfixesEventBase + XCB_XFIXES_CURSOR_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_xfixes_cursor_notify_event_t*>(event);
        cursorSerial = notify->cursor_serial;
        auto known = atomNames.find(notify->name);
        if (known == atomNames.end())
            known = atomNames.emplace(notify->name, x->atomName(notify->name)).first;
        cursorName = known->second;
        return;
    }
    if (randr && type == randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY)
        readPrimaryMonitor();
}

void PointerMonitor::Impl::run()
{
    xcb_connection_t* c = x->get();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    double next = hostSeconds();
    for (;;) {
        // Events that arrived with a reply are already queued and would not wake poll.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            handle(event);
            std::free(event);
        }
        if (x->hasError())
            return;
        double now = hostSeconds();
        if (now >= next) {
            report(PointerObservation::Kind::tick);
            next += period;
            if (next < now)
                next = now + period;  // behind by more than a tick: skip, do not burst
            continue;
        }
        const int timeout = std::max(0, int(std::ceil((next - now) * 1000)));
        const int rc = ::poll(fds, 2, timeout);
        if (rc < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
    }
}

// Wayland: the screen-cast stream's pointer data is all there is; buttons are never seen.
void PointerMonitor::Impl::runFromStream()
{
    pollfd wakeFd{wake.get(), POLLIN, 0};
    double next = hostSeconds();
    for (;;) {
        const double now = hostSeconds();
        if (now >= next) {
            const StreamPointerState state = latestStreamPointer();
            if (state.known && state.visible) {
                PointerObservation observation;
                observation.hostTime = now;
                globalPointFromRoot(state.position.x(), state.position.y(), state.monitor, observation.x, observation.y);
                observation.cursorSerial = std::uint32_t(state.shapeSerial);
                observation.cursorName = state.shapeName;
                handler(observation);
            }
            next += period;
            if (next < now)
                next = now + period;
            continue;
        }
        const int rc = ::poll(&wakeFd, 1, std::max(0, int(std::ceil((next - now) * 1000))));
        if (rc < 0 && errno != EINTR)
            return;
        if (wakeFd.revents & POLLIN)
            return;
    }
}

PointerMonitor::PointerMonitor(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

PointerMonitor::~PointerMonitor() = default;

bool PointerMonitor::reportsButtons() const
{
    return d->buttons;
}

bool PointerMonitor::reportsCursors() const
{
    return d->cursors;
}

Result<std::unique_ptr<PointerMonitor>> PointerMonitor::start(Handler handler, double rate, OwnWindowList* ownWindows)
{
    if (currentDisplaySessionKind() == DisplaySessionKind::wayland) {
        auto impl = std::make_unique<Impl>();
        impl->handler = std::move(handler);
        impl->period = rate > 0 ? 1.0 / rate : 1.0 / 120;
        impl->wake = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!impl->wake.valid())
            return systemError(errno, QStringLiteral("The pointer monitor cannot start"));
        impl->thread = std::thread([raw = impl.get()] { raw->runFromStream(); });
        pthread_setname_np(impl->thread.native_handle(), "kelvara-pointer");
        return std::unique_ptr<PointerMonitor>(new PointerMonitor(std::move(impl)));
    }
    auto connection = XcbConnection::open();
    if (!connection)
        return connection.error();
    auto impl = std::make_unique<Impl>();
    impl->x = std::move(connection).value();
    impl->handler = std::move(handler);
    if (ownWindows)
        impl->ownWindows = ownWindows;
    impl->period = rate > 0 ? 1.0 / rate : 1.0 / 120;
    impl->wake = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl->wake.valid())
        return systemError(errno, QStringLiteral("The pointer monitor cannot start"));
    impl->setUpExtensions();
    xcb_flush(impl->x->get());
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    pthread_setname_np(impl->thread.native_handle(), "kelvara-pointer");
    return std::unique_ptr<PointerMonitor>(new PointerMonitor(std::move(impl)));
}

} // namespace kelvara
