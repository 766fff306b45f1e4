#include "platform/capture/PointerMonitor.h"

#include "core/FileDescriptor.h"
#include "core/SystemError.h"
#include "platform/capture/CaptureClock.h"
#include "platform/capture/DisplaySession.h"
#include "platform/capture/PortalScreenGrabber.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/capture/XcbConnection.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <xcb/randr.h>
#include <xcb/record.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace kelvara {

namespace {

// The kinds of reply a recording context sends (the RECORD protocol).
constexpr std::uint8_t recordFromServer = 0;
constexpr std::uint8_t recordEndOfData = 5;

// How far two clocks may drift apart, in seconds a second: a server on another machine.
constexpr double clockDrift = 1e-4;
// Exchanges with the server's clock: at the start, and then one now and then to follow drift.
constexpr int firstClockExchanges = 5;
constexpr double clockExchangeInterval = 5;

} // namespace

std::vector<RecordedButton> recordedButtons(const std::uint8_t* data, std::size_t length)
{
    std::vector<RecordedButton> buttons;
    for (std::size_t offset = 0; data && offset + 32 <= length; offset += 32) {
        const std::uint8_t type = data[offset] & 0x7f;
        if (type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE)
            continue;
        xcb_button_press_event_t event;
        static_assert(sizeof event == 32);
        std::memcpy(&event, data + offset, sizeof event);
        buttons.push_back({type == XCB_BUTTON_PRESS, event.detail, event.root, event.root_x, event.root_y, event.time});
    }
    return buttons;
}

void ServerClock::calibrate(double hostAfter, std::uint32_t serverMs)
{
    if (m_anchor) {
        // Keep the anchor whose bound on the offset between the clocks is the tightest; an old
        // one's loosens with the drift since.
        const double age = hostAfter - m_anchor->hostAfter;
        const double serverElapsed = double(std::int32_t(serverMs - m_anchor->serverMs)) / 1000;
        if (age - serverElapsed >= std::abs(age) * clockDrift)
            return;
    }
    m_anchor = Anchor{hostAfter, serverMs};
}

std::optional<double> ServerClock::hostTime(std::uint32_t serverMs) const
{
    if (!m_anchor)
        return std::nullopt;
    // Unsigned difference read as signed: right across the 32-bit wrap.
    const auto elapsed = std::int32_t(serverMs - m_anchor->serverMs);
    return m_anchor->hostAfter + double(elapsed) / 1000 + stampLag;
}

namespace {

// Wayland tells programs of the displays only through the toolkit, whose screens belong to the
// main thread; empty elsewhere.
QRect primaryScreenGeometry()
{
    const auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application || QThread::currentThread() != application->thread())
        return {};
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

} // namespace

void globalPointFromRoot(int rootX, int rootY, const QRect& primaryMonitor, double& x, double& y)
{
    x = double(rootX - primaryMonitor.x());
    y = double(primaryMonitor.y() + primaryMonitor.height() - rootY);
}

struct PointerMonitor::Impl {
    std::unique_ptr<XcbConnection> x;
    // Buttons: `recordControl` owns the recording context and stamps the clock exchanges;
    // `recordData` receives the context's stream of recorded presses.
    std::unique_ptr<XcbConnection> recordControl;
    std::unique_ptr<XcbConnection> recordData;
    xcb_record_context_t context = 0;
    unsigned int recordSequence = 0;
    xcb_window_t clockWindow = XCB_NONE;
    ServerClock serverClock;
    std::optional<double> clockExchangeSent;  // host time the pending exchange went out
    double nextClockExchange = 0;
    double lastReported = 0;  // handed-over times never go back
    double started = 0;       // Wayland: when the monitor was started
    Handler handler;
    double period = 1.0 / 120;
    FileDescriptor wake;
    std::thread thread;
    std::uint8_t xfixesEventBase = 0;
    std::uint8_t randrEventBase = 0;
    bool buttons = false;    // set up before the thread starts
    bool recording = false;  // the monitor thread's: the recording still runs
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
        if (recordControl && !recordControl->hasError()) {
            if (context != 0)
                xcb_record_free_context(recordControl->get(), context);
            if (clockWindow != XCB_NONE)
                xcb_destroy_window(recordControl->get(), clockWindow);
            xcb_flush(recordControl->get());
        }
    }

    void setUpExtensions();
    void setUpButtons();
    void sendClockExchange();
    void takeClockEvent(xcb_generic_event_t* event);
    void readRecorded();
    void handleButton(const RecordedButton& button);
    void runFromStream();
    void readPrimaryMonitor();
    void readCursor();
    void run();
    void handle(xcb_generic_event_t* event);
    void tick();
    void report(PointerObservation::Kind kind, double hostTime, int rootX, int rootY);
    bool isOverOwnWindow(int rootX, int rootY);
};

void PointerMonitor::Impl::setUpExtensions()
{
    xcb_connection_t* c = x->get();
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

// The presses come through a recording context of their own (the key monitor has another) on two
// connections of their own: the stream's blocks the whole connection.
void PointerMonitor::Impl::setUpButtons()
{
    auto control = XcbConnection::open();
    auto data = XcbConnection::open();
    if (!control || !data)
        return;
    recordControl = std::move(control).value();
    recordData = std::move(data).value();
    xcb_connection_t* c = recordControl->get();
    const auto made = createDeviceEventRecording(c, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE);
    if (!made)
        return;
    context = *made;

    // The server's clock is read off the time of a property change on a window nobody sees.
    clockWindow = xcb_generate_id(c);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, clockWindow, recordControl->root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    xcb_flush(c);

    xcb_connection_t* d = recordData->get();
    recordSequence = xcb_record_enable_context(d, context).sequence;
    xcb_flush(d);
    // The first reply says the recording started; later ones are read on the monitor's thread.
    XcbReply<xcb_record_enable_context_reply_t> started(xcb_record_enable_context_reply(d, {recordSequence}, nullptr));
    buttons = started && started->category != recordEndOfData;
    recording = buttons;
}

void PointerMonitor::Impl::sendClockExchange()
{
    xcb_connection_t* c = recordControl->get();
    // An empty append changes nothing but is stamped all the same.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, clockWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    clockExchangeSent = hostSeconds();
    xcb_flush(c);
}

// Takes (and frees) an event of the control connection: the answer to a clock exchange, or the
// error that refused it.
void PointerMonitor::Impl::takeClockEvent(xcb_generic_event_t* event)
{
    const std::uint8_t type = event->response_type & 0x7f;
    if (clockExchangeSent && (type == XCB_PROPERTY_NOTIFY || type == 0)) {
        if (type == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            serverClock.calibrate(hostSeconds(), notify->time);
        }
        clockExchangeSent.reset();
    }
    std::free(event);
}

// Every block of the recording that has come in, in the order the server handled the presses.
void PointerMonitor::Impl::readRecorded()
{
    if (!recording)
        return;
    xcb_connection_t* d = recordData->get();
    for (;;) {
        void* raw = nullptr;
        xcb_generic_error_t* rawError = nullptr;
        if (!xcb_poll_for_reply(d, recordSequence, &raw, &rawError))
            return;
        XcbReply<xcb_record_enable_context_reply_t> reply(static_cast<xcb_record_enable_context_reply_t*>(raw));
        XcbReply<xcb_generic_error_t> error(rawError);
        if (!reply || reply->category == recordEndOfData) {
            recording = false;  // the recording ended: no more presses will come
            return;
        }
        if (reply->category != recordFromServer)
            continue;
        const int length = xcb_record_enable_context_data_length(reply.get());
        for (const RecordedButton& button :
             recordedButtons(xcb_record_enable_context_data(reply.get()), std::size_t(std::max(length, 0))))
            handleButton(button);
    }
}

void PointerMonitor::Impl::handleButton(const RecordedButton& button)
{
    // Left and right only: the middle button and the wheel (4 to 7) are not clicks.
    if (button.button != 1 && button.button != 3)
        return;
    const std::uint32_t bit = 1u << button.button;
    // When the server stamped it: never later than now.
    const double now = hostSeconds();
    const double at = std::min(serverClock.hostTime(button.serverTime).value_or(now), now);
    if (button.press) {
        // A press on another screen is none of the recorded one's (the server may leave the root
        // unset); a press on one of our own windows (the bar's Stop, a camera bubble) is no click
        // of what is recorded. Its release goes with it.
        if ((button.root != XCB_NONE && button.root != x->root()) || isOverOwnWindow(button.rootX, button.rootY))
            return;
        pressedButtons |= bit;
        report(PointerObservation::Kind::buttonDown, at, button.rootX, button.rootY);
    } else if (pressedButtons & bit) {
        pressedButtons &= ~bit;
        report(PointerObservation::Kind::buttonUp, at, button.rootX, button.rootY);
    }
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

void PointerMonitor::Impl::tick()
{
    xcb_connection_t* c = x->get();
    XcbReply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, xcb_query_pointer(c, x->root()), nullptr));
    if (!pointer)
        return;
    const double now = hostSeconds();
    // Presses the server handled before it answered were recorded before: they come first.
    readRecorded();
    report(PointerObservation::Kind::tick, now, pointer->root_x, pointer->root_y);
}

void PointerMonitor::Impl::report(PointerObservation::Kind kind, double hostTime, int rootX, int rootY)
{
    PointerObservation observation;
    observation.kind = kind;
    // A press read after a sample the server answered a moment after it goes with that sample's
    // time, so the observations stay in order.
    observation.hostTime = std::max(hostTime, lastReported);
    lastReported = observation.hostTime;
    globalPointFromRoot(rootX, rootY, primary, observation.x, observation.y);
    observation.cursorSerial = cursorSerial;
    observation.cursorName = cursorName;
    handler(observation);
}

// Down the window tree at a root position (the window manager's frame, then the client inside
// it), whether any of those windows is one of ours.
bool PointerMonitor::Impl::isOverOwnWindow(int rootX, int rootY)
{
    const std::vector<std::uint32_t> own = ownWindows->windows();
    if (own.empty())
        return false;
    xcb_connection_t* c = x->get();
    xcb_window_t window = x->root();
    for (int depth = 0; depth < 8 && window != XCB_NONE; ++depth) {
        XcbReply<xcb_translate_coordinates_reply_t> child(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, x->root(), window, std::int16_t(rootX), std::int16_t(rootY)), nullptr));
        if (!child || !child->same_screen)
            return false;
        window = child->child;
        if (std::find(own.begin(), own.end(), window) != own.end())
            return true;
    }
    return false;
}

void PointerMonitor::Impl::handle(xcb_generic_event_t* event)
{
    const std::uint8_t type = event->response_type & 0x7f;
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
    // The first exchanges with the server's clock go on beside the sampling, so the pointer is
    // followed from the start; presses wait in the recording until the clock is known.
    int exchangesLeft = recording ? firstClockExchanges : 0;
    bool clockKnown = exchangesLeft == 0;
    pollfd fds[4] = {{xcb_get_file_descriptor(c), POLLIN, 0},
                     {-1, POLLIN, 0},
                     {recording ? xcb_get_file_descriptor(recordControl->get()) : -1, POLLIN, 0},
                     {wake.get(), POLLIN, 0}};
    double next = hostSeconds();
    for (;;) {
        if (fds[2].fd >= 0) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(recordControl->get()))
                takeClockEvent(event);
            if (recordControl->hasError()) {
                fds[2].fd = -1;
            } else if (!clockExchangeSent && exchangesLeft > 0) {
                sendClockExchange();
                --exchangesLeft;
            } else if (!clockExchangeSent && clockKnown && hostSeconds() >= nextClockExchange) {
                sendClockExchange();
                nextClockExchange = *clockExchangeSent + clockExchangeInterval;
            }
        }
        if (!clockKnown && (fds[2].fd < 0 || (exchangesLeft == 0 && !clockExchangeSent))) {
            clockKnown = true;
            nextClockExchange = hostSeconds() + clockExchangeInterval;
        }
        if (clockKnown) {
            readRecorded();
            fds[1].fd = recording ? xcb_get_file_descriptor(recordData->get()) : -1;
        }
        // Events that arrived with a reply are already queued and would not wake poll.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            handle(event);
            std::free(event);
        }
        if (x->hasError())
            return;
        double now = hostSeconds();
        if (now >= next) {
            tick();
            next += period;
            if (next < now)
                next = now + period;  // behind by more than a tick: skip, do not burst
            continue;
        }
        const int timeout = std::max(0, int(std::ceil((next - now) * 1000)));
        const int rc = ::poll(fds, 4, timeout);
        if (rc < 0 && errno != EINTR)
            return;
        if (fds[3].revents & POLLIN)
            return;
    }
}

// Wayland: the screen-cast stream's pointer data is all there is; buttons are never seen. Each
// change keeps its own buffer's time; between changes the pointer is where it was last, as long
// as the stream was read.
void PointerMonitor::Impl::runFromStream()
{
    pollfd wakeFd{wake.get(), POLLIN, 0};
    double next = hostSeconds();
    bool reportedLatest = false;
    const auto report = [&](const StreamPointerState& state, double time) {
        if (!state.known || !state.visible)
            return;
        PointerObservation observation;
        observation.hostTime = std::max({time, started, lastReported});
        lastReported = observation.hostTime;
        // Desktop pixels go by the primary monitor, as on X11; a window's by its picture.
        const QRect& space = state.window || primary.isEmpty() ? state.monitor : primary;
        globalPointFromRoot(state.position.x(), state.position.y(), space, observation.x, observation.y);
        observation.cursorSerial = std::uint32_t(state.shapeSerial);
        observation.cursorName = state.shapeName;
        handler(observation);
    };
    for (;;) {
        const double now = hostSeconds();
        if (now >= next) {
            const StreamPointerChanges taken = takeStreamPointerChanges();
            // What the stream told before the monitor started is only where the pointer is now.
            for (const StreamPointerState& change : taken.changes)
                if (change.hostTime >= started)
                    report(change, change.hostTime);
            if (!reportedLatest || taken.latest.readUntil > lastReported) {
                report(taken.latest, taken.latest.readUntil);
                reportedLatest = taken.latest.known;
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
        impl->primary = primaryScreenGeometry();
        impl->started = hostSeconds();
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
    impl->setUpButtons();
    xcb_flush(impl->x->get());
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    pthread_setname_np(impl->thread.native_handle(), "kelvara-pointer");
    return std::unique_ptr<PointerMonitor>(new PointerMonitor(std::move(impl)));
}

} // namespace kelvara
