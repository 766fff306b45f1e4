#include "platform/capture/ScreenGrabber.h"

#include "platform/capture/CaptureClock.h"
#include "platform/capture/XcbConnection.h"
#include "platform/system/Memory.h"

#include <QImage>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace kelvara {

void OwnWindowList::add(std::uint32_t window)
{
    std::lock_guard lock(m_mutex);
    if (std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
        m_windows.push_back(window);
}

void OwnWindowList::remove(std::uint32_t window)
{
    std::lock_guard lock(m_mutex);
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
}

std::vector<std::uint32_t> OwnWindowList::windows() const
{
    std::lock_guard lock(m_mutex);
    return m_windows;
}

OwnWindowList& OwnWindowList::shared()
{
    static OwnWindowList list;
    return list;
}

std::uint64_t newScreenPictureNumber()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

namespace {

// A picture larger than this is not read (the X protocol allows 32767 x 32767).
constexpr std::size_t maximumPictureBytes = std::size_t(512) << 20;

Error connectionLost()
{
    return Error(ErrorKind::ioFailed, QStringLiteral("The connection to the X display was lost."));
}

Error windowGone()
{
    return Error(ErrorKind::notFound, QStringLiteral("The window being recorded was closed."));
}

// An X resource of ours (pixmap, graphics context, damage object), released when it goes.
class XcbResource {
public:
    using Release = void (*)(xcb_connection_t*, std::uint32_t);
    XcbResource() = default;
    XcbResource(xcb_connection_t* c, std::uint32_t id, Release release) : m_c(c), m_id(id), m_release(release) {}
    ~XcbResource() { reset(); }
    XcbResource(XcbResource&& other) noexcept { *this = std::move(other); }
    XcbResource& operator=(XcbResource&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_c = std::exchange(other.m_c, nullptr);
            m_id = std::exchange(other.m_id, 0);
            m_release = std::exchange(other.m_release, nullptr);
        }
        return *this;
    }
    std::uint32_t get() const { return m_id; }
    explicit operator bool() const { return m_id != 0; }
    void reset()
    {
        if (m_id && m_release)
            m_release(m_c, m_id);
        m_id = 0;
    }

private:
    xcb_connection_t* m_c = nullptr;
    std::uint32_t m_id = 0;
    Release m_release = nullptr;
};

void freePixmap(xcb_connection_t* c, std::uint32_t id) { xcb_free_pixmap(c, id); }
void freeGc(xcb_connection_t* c, std::uint32_t id) { xcb_free_gc(c, id); }
void destroyDamage(xcb_connection_t* c, std::uint32_t id) { xcb_damage_destroy(c, id); }

// A System V shared memory segment that the X server writes pictures into; marked for removal as
// soon as the server holds it, so it cannot outlive us.
class ShmSegment {
public:
    static std::unique_ptr<ShmSegment> attach(xcb_connection_t* c, std::size_t bytes)
    {
        const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return nullptr;
        void* data = ::shmat(id, nullptr, 0);
        if (data == reinterpret_cast<void*>(-1)) {
            ::shmctl(id, IPC_RMID, nullptr);
            return nullptr;
        }
        // Every page is made now: left to the first grab, thousands of page faults would make
        // that tick late.
        prefaultPages(data, bytes);
        const xcb_shm_seg_t segment = xcb_generate_id(c);
        XcbReply<xcb_generic_error_t> error(xcb_request_check(c, xcb_shm_attach_checked(c, segment, std::uint32_t(id), 0)));
        ::shmctl(id, IPC_RMID, nullptr);
        if (error) {
            ::shmdt(data);
            return nullptr;
        }
        return std::unique_ptr<ShmSegment>(new ShmSegment(c, segment, static_cast<std::uint8_t*>(data), bytes));
    }
    ~ShmSegment()
    {
        xcb_shm_detach(m_c, m_segment);
        xcb_flush(m_c);
        ::shmdt(m_data);
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    xcb_shm_seg_t id() const { return m_segment; }
    std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    ShmSegment(xcb_connection_t* c, xcb_shm_seg_t segment, std::uint8_t* data, std::size_t size)
        : m_c(c), m_segment(segment), m_data(data), m_size(size)
    {
    }
    xcb_connection_t* m_c;
    xcb_shm_seg_t m_segment;
    std::uint8_t* m_data;
    std::size_t m_size;
};

// Reads pixels of a drawable: through shared memory where the server offers it, else in the reply.
// A read is asked for and collected apart, so several can share one round trip.
class PixelReader {
public:
    PixelReader(xcb_connection_t* c, bool shm) : m_c(c), m_shm(shm) {}

    struct Pending {
        bool asked = false;
        bool shm = false;
        int width = 0;
        int height = 0;
        xcb_shm_get_image_cookie_t shmCookie{};
        xcb_get_image_cookie_t cookie{};
    };

    // Asks for `width` x `height` 32-bit pixels at (x, y) of `drawable`.
    Pending ask(xcb_drawable_t drawable, int x, int y, int width, int height)
    {
        Pending pending;
        const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
        if (bytes == 0 || bytes > maximumPictureBytes)
            return pending;
        if (m_shm && (!m_segment || m_segment->size() < bytes)) {
            m_segment.reset();
            m_segment = ShmSegment::attach(m_c, bytes);
            m_shm = m_segment != nullptr;
        }
        pending = {true, m_shm, width, height, {}, {}};
        if (m_shm)
            pending.shmCookie = xcb_shm_get_image(m_c, drawable, std::int16_t(x), std::int16_t(y), std::uint16_t(width),
                                                  std::uint16_t(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment->id(), 0);
        else
            pending.cookie = xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, std::int16_t(x), std::int16_t(y),
                                           std::uint16_t(width), std::uint16_t(height), ~0u);
        return pending;
    }

    // The pixels asked for, valid until the next collect; null when the server refused (the
    // drawable is gone or the rectangle lies outside it).
    const std::uint8_t* collect(const Pending& pending, std::int64_t& bytesPerLine)
    {
        if (!pending.asked)
            return nullptr;
        if (pending.shm) {
            xcb_generic_error_t* error = nullptr;
            XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(m_c, pending.shmCookie, &error));
            std::free(error);
            if (!reply)
                return nullptr;
            bytesPerLine = std::int64_t(pending.width) * 4;
            return m_segment->data();
        }
        m_reply.reset(xcb_get_image_reply(m_c, pending.cookie, nullptr));
        if (!m_reply)
            return nullptr;
        const std::size_t length = std::size_t(xcb_get_image_data_length(m_reply.get()));
        if (length < std::size_t(pending.width) * std::size_t(pending.height) * 4)
            return nullptr;
        bytesPerLine = std::int64_t(length / std::size_t(pending.height));
        return xcb_get_image_data(m_reply.get());
    }

    const std::uint8_t* read(xcb_drawable_t drawable, int x, int y, int width, int height, std::int64_t& bytesPerLine)
    {
        return collect(ask(drawable, x, y, width, height), bytesPerLine);
    }

private:
    xcb_connection_t* m_c;
    bool m_shm;
    std::unique_ptr<ShmSegment> m_segment;
    XcbReply<xcb_get_image_reply_t> m_reply;
};

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension)
{
    const auto* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

// Whether pictures of `depth` come as 32 bits a pixel (the BGRA we hand on).
bool isFourBytesPerPixel(const XcbConnection& x, std::uint8_t depth)
{
    const xcb_setup_t* setup = xcb_get_setup(x.get());
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel == 32;
    }
    return false;
}

bool hasComposite(xcb_connection_t* c)
{
    if (!hasExtension(c, &xcb_composite_id))
        return false;
    XcbReply<xcb_composite_query_version_reply_t> version(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    return version && (version->major_version > 0 || version->minor_version >= 2);
}

int evenAtLeastTwo(int value) { return std::max(2, value & ~1); }

struct ResolvedTarget {
    QRect rootRect;     // display and area: what is grabbed
    QSize windowSize;   // window: the window's outer size
    QSize frameSize;
};

Result<ResolvedTarget> resolve(const XcbConnection& x, const ScreenGrabTarget& target)
{
    ResolvedTarget resolved;
    if (target.kind == ScreenGrabTarget::Kind::window) {
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), target.window), nullptr));
        if (target.window == 0 || target.window == x.root() || !geometry)
            return Error(ErrorKind::notFound, QStringLiteral("The window to record no longer exists."));
        resolved.windowSize = QSize(geometry->width + 2 * geometry->border_width, geometry->height + 2 * geometry->border_width);
        resolved.frameSize = QSize(evenAtLeastTwo(resolved.windowSize.width()), evenAtLeastTwo(resolved.windowSize.height()));
        return resolved;
    }
    if (!target.rect.isValid() || target.rect.isEmpty())
        return Error(ErrorKind::invalidArgument, QStringLiteral("The area to record is empty."));
    const QRect screen(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels);
    const QRect clipped = target.rect.intersected(screen);
    if (clipped.isEmpty())
        return Error(ErrorKind::invalidArgument, QStringLiteral("The area to record lies outside the screen."));
    // Even sizes for the encoder; a one-pixel sliver at the screen's edge moves inwards.
    const int width = std::min(evenAtLeastTwo(clipped.width()), screen.width() & ~1);
    const int height = std::min(evenAtLeastTwo(clipped.height()), screen.height() & ~1);
    const int left = std::min(clipped.x(), screen.width() - width);
    const int top = std::min(clipped.y(), screen.height() - height);
    resolved.rootRect = QRect(left, top, width, height);
    resolved.frameSize = resolved.rootRect.size();
    return resolved;
}

// A top-level window as the capture thread last saw it, for rebuilding what lies under ours.
struct TopWindow {
    xcb_window_t id = 0;
    QRect rect;  // outer rectangle, border included: the named pixmap's extent
    XcbResource pixmap;
};

} // namespace

struct ScreenGrabber::Impl {
    ScreenGrabSettings settings;
    std::shared_ptr<OwnWindowList> ownHolder;
    const OwnWindowList* ownWindows = nullptr;
    FrameHandler onFrame;
    EndHandler onEnd;

    std::unique_ptr<XcbConnection> x;
    xcb_connection_t* c = nullptr;
    ResolvedTarget target;
    double period = 1.0 / 60;
    std::unique_ptr<PixelReader> reader;
    bool composite = false;

    // Damage: a picture is taken again only when something in it changed.
    bool damage = false;
    std::uint8_t damageEventBase = 0;
    XcbResource damageObject;
    bool damaged = true;
    int ticksSinceGrab = 0;
    const std::uint8_t* lastPicture = nullptr;
    std::int64_t lastBytesPerLine = 0;

    // Own windows: what to rebuild and from which windows' images. The top-level windows keep
    // images of their own (redirected) only while one of ours lies over the grabbed rectangle:
    // redirection costs the server dearly.
    bool excluding = false;
    bool redirected = false;
    bool treeDirty = true;
    std::vector<std::uint32_t> ownSeen;
    std::vector<TopWindow> windowsBelow;  // back to front, each with its named pixmap
    std::vector<QRect> ownRects;          // root pixels, inside the grabbed rectangle
    xcb_atom_t rootPixmapAtom = XCB_ATOM_NONE;
    xcb_pixmap_t rootBackground = XCB_NONE;  // the desktop's, never ours to free
    QSize rootBackgroundSize;
    XcbResource scratch;
    XcbResource scratchGc;
    QSize scratchSize;
    std::unique_ptr<PixelReader> scratchReader;

    // Window capture.
    XcbResource windowPixmap;
    QSize windowPixmapSize;
    bool windowMapped = true;
    bool windowPixmapStale = true;
    bool windowGoneSeen = false;
    bool windowMoved = true;
    std::vector<std::uint8_t> composed;  // scaled and letterboxed pictures
    mutable std::mutex placementsMutex;
    std::vector<WindowPlacement> placements;

    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;

    std::atomic<std::int64_t> delivered{0};
    std::atomic<std::int64_t> skipped{0};
    std::atomic<std::int64_t> missed{0};
    std::atomic<double> exclusionSeconds{0};
    mutable std::mutex warningsMutex;
    std::vector<QString> warnings;

    ~Impl()
    {
        if (thread.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            wake.notify_all();
            thread.join();
        }
    }

    void addWarning(QString text)
    {
        std::lock_guard lock(warningsMutex);
        warnings.push_back(std::move(text));
    }

    void setUp();
    void run();
    std::optional<Error> tick();
    std::optional<Error> tickScreen();
    std::optional<Error> tickWindow();
    bool readEvents();
    void refreshWindowsBelow();
    void collectWindowsBelow();
    void setRedirected(bool on);
    PixelReader::Pending askRebuiltRects();
    void pasteRebuiltRects(const PixelReader::Pending& pending, std::uint8_t* picture, std::int64_t bytesPerLine);
    bool nameWindowPixmap();
    void notePlacement(double hostTime);
    void deliver(const std::uint8_t* bgra, std::int64_t bytesPerLine, double hostTime);
};

void ScreenGrabber::Impl::setUp()
{
    c = x->get();
    composite = hasComposite(c);
    bool shm = false;
    if (hasExtension(c, &xcb_shm_id)) {
        XcbReply<xcb_shm_query_version_reply_t> version(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        shm = version != nullptr;
    }
    reader = std::make_unique<PixelReader>(c, shm);
    if (settings.target.kind != ScreenGrabTarget::Kind::window) {
        // One picture before the clock starts: the shared memory is attached and the server has
        // written into every page of it, so the first ticks take no longer than the others.
        std::int64_t bytesPerLine = 0;
        const QRect& r = target.rootRect;
        (void)reader->read(x->root(), r.x(), r.y(), r.width(), r.height(), bytesPerLine);
    }

    if (settings.target.kind == ScreenGrabTarget::Kind::window) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, settings.target.window, XCB_CW_EVENT_MASK, &mask);
        if (composite)
            xcb_composite_redirect_window(c, settings.target.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        else
            addWarning(QStringLiteral("This X server cannot record a window on its own; windows in front of it are recorded too."));
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, settings.target.window), nullptr));
        windowMapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        composed.assign(std::size_t(target.frameSize.width()) * std::size_t(target.frameSize.height()) * 4, 0);
        for (std::size_t i = 3; i < composed.size(); i += 4)
            composed[i] = 0xff;
        lastPicture = composed.data();
        lastBytesPerLine = std::int64_t(target.frameSize.width()) * 4;
        xcb_flush(c);
        return;
    }

    if (hasExtension(c, &xcb_damage_id)) {
        XcbReply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        if (version) {
            damage = true;
            damageEventBase = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
            const xcb_damage_damage_t id = xcb_generate_id(c);
            xcb_damage_create(c, id, x->root(), XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
            damageObject = XcbResource(c, id, destroyDamage);
        }
    }

    if (settings.excludeOwnWindows) {
        if (composite) {
            excluding = true;
            const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, x->root(), XCB_CW_EVENT_MASK, &mask);
            XcbReply<xcb_intern_atom_reply_t> atom(
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 13, "_XROOTPMAP_ID"), nullptr));
            rootPixmapAtom = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
            scratchReader = std::make_unique<PixelReader>(c, shm);
            refreshWindowsBelow();
        } else {
            addWarning(QStringLiteral("This X server cannot leave Kelvara's own windows out of the recording; they may appear in it."));
        }
    }
    xcb_flush(c);
}

// Reads the events that arrived; false when the connection is gone.
bool ScreenGrabber::Impl::readEvents()
{
    const bool window = settings.target.kind == ScreenGrabTarget::Kind::window;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
        XcbReply<xcb_generic_event_t> event(raw);
        const std::uint8_t type = event->response_type & 0x7f;
        if (damage && type == damageEventBase + XCB_DAMAGE_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            const QRect area(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
            damaged = damaged || area.intersects(target.rootRect);
            // Emptied at once, so a later change always reports again.
            xcb_damage_subtract(c, damageObject.get(), XCB_NONE, XCB_NONE);
            continue;
        }
        if (window) {
            switch (type) {
            case XCB_CONFIGURE_NOTIFY: {
                const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get());
                if (configure->window == settings.target.window) {
                    const QSize size(configure->width + 2 * configure->border_width, configure->height + 2 * configure->border_width);
                    windowPixmapStale = windowPixmapStale || size != windowPixmapSize;
                    // Real or sent by a window manager that moved the frame around it.
                    windowMoved = true;
                }
                break;
            }
            case XCB_MAP_NOTIFY:
                windowMapped = true;
                windowMoved = true;
                windowPixmapStale = true;
                break;
            case XCB_UNMAP_NOTIFY:
                windowMapped = false;
                windowPixmap.reset();
                break;
            case XCB_DESTROY_NOTIFY:
                windowGoneSeen = true;
                break;
            default:
                break;
            }
        } else if (type == 0 || type == XCB_CONFIGURE_NOTIFY || type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY
                   || type == XCB_DESTROY_NOTIFY || type == XCB_CREATE_NOTIFY || type == XCB_REPARENT_NOTIFY
                   || type == XCB_CIRCULATE_NOTIFY || type == XCB_GRAVITY_NOTIFY) {
            treeDirty = true;
        }
    }
    return !x->hasError();
}

void ScreenGrabber::Impl::setRedirected(bool on)
{
    if (on == redirected)
        return;
    redirected = on;
    if (on)
        xcb_composite_redirect_subwindows(c, x->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    else
        xcb_composite_unredirect_subwindows(c, x->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
}

// The top-level windows (back to front) that can show under one of ours, with their own images.
void ScreenGrabber::Impl::refreshWindowsBelow()
{
    treeDirty = false;
    windowsBelow.clear();
    ownRects.clear();
    ownSeen = ownWindows->windows();
    collectWindowsBelow();
    if (ownRects.empty())
        setRedirected(false);
}

void ScreenGrabber::Impl::collectWindowsBelow()
{
    if (ownSeen.empty())
        return;
    const xcb_window_t root = x->root();

    // Each of our windows counts by the top-level window that holds it (a frame of a window manager).
    std::vector<xcb_window_t> ownTops;
    for (xcb_window_t window : ownSeen) {
        for (int depth = 0; depth < 64 && window != XCB_NONE; ++depth) {
            XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
            if (!tree)
                break;
            if (tree->parent == root) {
                ownTops.push_back(window);
                break;
            }
            window = tree->parent;
        }
    }
    if (ownTops.empty())
        return;

    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = 0; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
        geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    struct Shown {
        xcb_window_t id;
        QRect rect;
        bool own;
        bool sameDepth;
    };
    std::vector<Shown> shown;
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const int border = geometry->border_width;
        const QRect rect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
        const bool own = std::find(ownTops.begin(), ownTops.end(), children[i]) != ownTops.end();
        shown.push_back({children[i], rect, own, geometry->depth == x->screen()->root_depth});
        if (own) {
            const QRect inside = rect.intersected(target.rootRect);
            if (!inside.isEmpty())
                ownRects.push_back(inside);
        }
    }
    if (ownRects.empty())
        return;

    // Every top-level window keeps its own image from now on, also where ours covers it.
    const bool redirecting = !redirected;
    setRedirected(true);
    for (const Shown& window : shown) {
        if (window.own || !window.sameDepth)
            continue;
        if (std::none_of(ownRects.begin(), ownRects.end(), [&](const QRect& r) { return r.intersects(window.rect); }))
            continue;
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window.id, pixmap)));
        if (error)
            continue;
        windowsBelow.push_back({window.id, window.rect, XcbResource(c, pixmap, freePixmap)});
    }
    // What lay under our windows before the redirect was never drawn into the other windows'
    // images: have those windows draw it again.
    if (redirecting) {
        for (const TopWindow& window : windowsBelow) {
            for (const QRect& own : ownRects) {
                const QRect overlap = own.intersected(window.rect).translated(-window.rect.topLeft());
                if (!overlap.isEmpty())
                    xcb_clear_area(c, 1, window.id, std::int16_t(overlap.x()), std::int16_t(overlap.y()),
                                   std::uint16_t(overlap.width()), std::uint16_t(overlap.height()));
            }
        }
        xcb_flush(c);
    }

    rootBackground = XCB_NONE;
    if (rootPixmapAtom != XCB_ATOM_NONE) {
        XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, rootPixmapAtom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        const auto named = property ? propertySingleLong(*property) : std::nullopt;
        if (named) {
            const xcb_pixmap_t pixmap = *named;
            XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
            if (geometry && geometry->depth == x->screen()->root_depth) {
                rootBackground = pixmap;
                rootBackgroundSize = QSize(geometry->width, geometry->height);
            }
        }
    }

    // The rebuilt rectangles lie one under the other in one pixmap, read back in one go.
    QSize needed(0, 0);
    for (const QRect& r : ownRects)
        needed = QSize(std::max(needed.width(), r.width()), needed.height() + r.height());
    if (!scratch || needed.width() > scratchSize.width() || needed.height() > scratchSize.height()) {
        scratchGc.reset();
        scratch.reset();
        scratchSize = needed.expandedTo(scratchSize);
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, x->screen()->root_depth, pixmap, root, std::uint16_t(scratchSize.width()),
                          std::uint16_t(scratchSize.height()));
        scratch = XcbResource(c, pixmap, freePixmap);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const std::uint32_t values[] = {x->screen()->black_pixel, 0};
        xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
        scratchGc = XcbResource(c, gc, freeGc);
    }
}

// Draws what the screen would show without our windows into the scratch pixmap, one rectangle
// under the other, and asks for it back.
PixelReader::Pending ScreenGrabber::Impl::askRebuiltRects()
{
    int top = 0;
    for (const QRect& own : ownRects) {
        const xcb_rectangle_t all{0, std::int16_t(top), std::uint16_t(own.width()), std::uint16_t(own.height())};
        xcb_poly_fill_rectangle(c, scratch.get(), scratchGc.get(), 1, &all);
        const auto copy = [&](xcb_drawable_t from, const QRect& fromRect) {
            const QRect part = own.intersected(fromRect);
            if (!part.isEmpty())
                xcb_copy_area(c, from, scratch.get(), scratchGc.get(), std::int16_t(part.x() - fromRect.x()),
                              std::int16_t(part.y() - fromRect.y()), std::int16_t(part.x() - own.x()),
                              std::int16_t(top + part.y() - own.y()), std::uint16_t(part.width()), std::uint16_t(part.height()));
        };
        if (rootBackground != XCB_NONE)
            copy(rootBackground, QRect(QPoint(0, 0), rootBackgroundSize));
        for (const TopWindow& window : windowsBelow)
            copy(window.pixmap.get(), window.rect);
        top += own.height();
    }
    return scratchReader->ask(scratch.get(), 0, 0, scratchSize.width(), top);
}

// Pastes the rebuilt rectangles over our windows in the picture.
void ScreenGrabber::Impl::pasteRebuiltRects(const PixelReader::Pending& pending, std::uint8_t* picture, std::int64_t bytesPerLine)
{
    std::int64_t rebuiltBytesPerLine = 0;
    const std::uint8_t* rebuilt = scratchReader->collect(pending, rebuiltBytesPerLine);
    if (!rebuilt) {
        treeDirty = true;
        return;
    }
    int top = 0;
    for (const QRect& own : ownRects) {
        const int left = own.x() - target.rootRect.x();
        const int above = own.y() - target.rootRect.y();
        for (int row = 0; row < own.height(); ++row)
            std::memcpy(picture + (above + row) * bytesPerLine + std::int64_t(left) * 4,
                        rebuilt + (top + row) * rebuiltBytesPerLine, std::size_t(own.width()) * 4);
        top += own.height();
    }
}

void ScreenGrabber::Impl::deliver(const std::uint8_t* bgra, std::int64_t bytesPerLine, double hostTime)
{
    lastPicture = bgra;
    lastBytesPerLine = bytesPerLine;
    onFrame(ScreenFrame{bgra, bytesPerLine, target.frameSize.width(), target.frameSize.height(), hostTime});
    delivered.fetch_add(1, std::memory_order_relaxed);
}

std::optional<Error> ScreenGrabber::Impl::tickScreen()
{
    if (excluding && ownWindows->windows() != ownSeen)
        treeDirty = true;
    if (excluding && treeDirty)
        refreshWindowsBelow();
    const bool rebuilding = excluding && !ownRects.empty();
    // A safety net for changes that report no damage: a real picture at least once a second.
    const bool unchanged = damage && !damaged && lastPicture && !rebuilding && ticksSinceGrab < int(std::lround(1.0 / period));
    const double now = hostSeconds();
    if (unchanged) {
        ++ticksSinceGrab;
        skipped.fetch_add(1, std::memory_order_relaxed);
        deliver(lastPicture, lastBytesPerLine, now);
        return std::nullopt;
    }
    damaged = false;
    ticksSinceGrab = 0;
    // The picture and what lies under our windows come back in one round trip.
    double rebuildSeconds = 0;
    PixelReader::Pending rebuilt;
    if (rebuilding) {
        const double started = hostSeconds();
        rebuilt = askRebuiltRects();
        rebuildSeconds += hostSeconds() - started;
    }
    const QRect& r = target.rootRect;
    std::int64_t bytesPerLine = 0;
    const std::uint8_t* picture = reader->collect(reader->ask(x->root(), r.x(), r.y(), r.width(), r.height()), bytesPerLine);
    if (rebuilding) {
        const double started = hostSeconds();
        if (picture)
            pasteRebuiltRects(rebuilt, const_cast<std::uint8_t*>(picture), bytesPerLine);
        else
            scratchReader->collect(rebuilt, bytesPerLine);
        rebuildSeconds += hostSeconds() - started;
        exclusionSeconds.store(exclusionSeconds.load(std::memory_order_relaxed) + rebuildSeconds, std::memory_order_relaxed);
    }
    if (!picture) {
        if (x->hasError())
            return connectionLost();
        missed.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    deliver(picture, bytesPerLine, now);
    return std::nullopt;
}

bool ScreenGrabber::Impl::nameWindowPixmap()
{
    // The next read may move the reader's buffer, which still holds the last picture.
    if (lastPicture && lastPicture != composed.data()) {
        const std::size_t line = std::size_t(target.frameSize.width()) * 4;
        for (int row = 0; row < target.frameSize.height(); ++row)
            std::memcpy(composed.data() + row * line, lastPicture + row * lastBytesPerLine, line);
        lastPicture = composed.data();
        lastBytesPerLine = std::int64_t(line);
    }
    windowPixmap.reset();
    windowPixmapStale = false;
    if (!composite)
        return true;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, settings.target.window, pixmap)));
    if (error)
        return false;  // not viewable (yet)
    windowPixmap = XcbResource(c, pixmap, freePixmap);
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
    if (!geometry) {
        windowPixmap.reset();
        return false;
    }
    windowPixmapSize = QSize(geometry->width, geometry->height);
    return true;
}

// Where the window lies now, when it may have moved since the last look.
void ScreenGrabber::Impl::notePlacement(double hostTime)
{
    if (!windowMoved)
        return;
    windowMoved = false;
    const xcb_window_t window = settings.target.window;
    const auto geometryCookie = xcb_get_geometry(c, window);
    const auto positionCookie = xcb_translate_coordinates(c, window, x->root(), 0, 0);
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(c, positionCookie, nullptr));
    if (!geometry || !position)
        return;
    const int border = geometry->border_width;
    const QRect rect(position->dst_x - border, position->dst_y - border, geometry->width + 2 * border,
                     geometry->height + 2 * border);
    std::lock_guard lock(placementsMutex);
    if (!placements.empty() && placements.back().rect == rect)
        return;
    if (placements.size() >= ScreenGrabber::maximumPlacements)
        placements.back().rect = rect;
    else
        placements.push_back({hostTime, rect});
}

std::optional<Error> ScreenGrabber::Impl::tickWindow()
{
    if (windowGoneSeen)
        return windowGone();
    const double now = hostSeconds();
    notePlacement(now);
    if (windowMapped && (windowPixmapStale || (composite && !windowPixmap)))
        nameWindowPixmap();
    const xcb_drawable_t drawable = composite ? windowPixmap.get() : settings.target.window;
    if (!composite) {
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, settings.target.window), nullptr));
        if (geometry)
            windowPixmapSize = QSize(geometry->width, geometry->height);
    }
    if (!windowMapped || drawable == XCB_NONE || windowPixmapSize.isEmpty()) {
        deliver(lastPicture, lastBytesPerLine, now);
        return std::nullopt;
    }
    const QSize frame = target.frameSize;
    const QSize evenSource(evenAtLeastTwo(windowPixmapSize.width()), evenAtLeastTwo(windowPixmapSize.height()));
    const bool sameSize = evenSource == frame && windowPixmapSize.width() >= frame.width() && windowPixmapSize.height() >= frame.height();
    const QSize readSize = sameSize ? frame : windowPixmapSize;
    std::int64_t bytesPerLine = 0;
    const std::uint8_t* picture = reader->read(drawable, 0, 0, readSize.width(), readSize.height(), bytesPerLine);
    if (!picture) {
        if (x->hasError())
            return connectionLost();
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            c, xcb_get_window_attributes(c, settings.target.window), nullptr));
        if (!attributes)
            return windowGone();
        windowPixmapStale = true;
        deliver(lastPicture, lastBytesPerLine, now);
        return std::nullopt;
    }
    if (sameSize) {
        deliver(picture, bytesPerLine, now);
        return std::nullopt;
    }
    // Resized: the new picture scaled to fit the first size, centred on black.
    const QImage resized(picture, readSize.width(), readSize.height(), bytesPerLine, QImage::Format_RGB32);
    const QImage scaled = resized.scaled(frame, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage canvas(composed.data(), frame.width(), frame.height(), frame.width() * 4, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    const int left = (frame.width() - scaled.width()) / 2;
    const int top = (frame.height() - scaled.height()) / 2;
    for (int row = 0; row < scaled.height(); ++row)
        std::memcpy(canvas.scanLine(top + row) + left * 4, scaled.constScanLine(row), std::size_t(scaled.width()) * 4);
    deliver(composed.data(), std::int64_t(frame.width()) * 4, now);
    return std::nullopt;
}

std::optional<Error> ScreenGrabber::Impl::tick()
{
    if (!readEvents())
        return connectionLost();
    return settings.target.kind == ScreenGrabTarget::Kind::window ? tickWindow() : tickScreen();
}

void ScreenGrabber::Impl::run()
{
    using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the clock of hostSeconds()
    const double start = hostSeconds();
    std::int64_t index = 0;  // the next tick to grab
    for (;;) {
        const auto due = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(start + double(index) * period)));
        {
            std::unique_lock lock(mutex);
            if (wake.wait_until(lock, due, [this] { return stopping; }))
                return;
        }
        // Ticks are counted from the start, so the rate never drifts. A tick whose period passed
        // before its grab could start (a slow grab before it, a late wake-up) is missed: the grab
        // goes at once to the tick due now, so no two pictures are taken in one tick's period.
        const auto current = std::int64_t(std::floor((hostSeconds() - start) / period));
        if (current > index) {
            missed.fetch_add(current - index, std::memory_order_relaxed);
            index = current;
        }
        if (auto error = tick()) {
            if (onEnd)
                onEnd(*error);
            return;
        }
        ++index;
    }
}

Result<QSize> ScreenGrabber::frameSize(const ScreenGrabTarget& target)
{
    auto connection = XcbConnection::open();
    if (!connection)
        return connection.error();
    auto resolved = resolve(**connection, target);
    if (!resolved)
        return resolved.error();
    return resolved->frameSize;
}

Result<std::unique_ptr<ScreenGrabber>> ScreenGrabber::start(const ScreenGrabSettings& settings, FrameHandler frames, EndHandler ended)
{
    if (settings.framesPerSecond < 1 || settings.framesPerSecond > 240)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The frame rate must lie between 1 and 240 frames per second."));
    if (!frames)
        return Error(ErrorKind::invalidArgument, QStringLiteral("Screen pictures need somewhere to go."));
    auto connection = XcbConnection::open();
    if (!connection)
        return connection.error();
    auto resolved = resolve(**connection, settings.target);
    if (!resolved)
        return resolved.error();
    if (!isFourBytesPerPixel(**connection, (*connection)->screen()->root_depth))
        return Error(ErrorKind::unsupported, QStringLiteral("The X display's colour depth cannot be recorded."));

    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->ownHolder = settings.ownWindows;
    impl->ownWindows = impl->ownHolder ? impl->ownHolder.get() : &OwnWindowList::shared();
    impl->onFrame = std::move(frames);
    impl->onEnd = std::move(ended);
    impl->x = std::move(*connection);
    impl->target = *resolved;
    impl->period = 1.0 / settings.framesPerSecond;
    impl->setUp();
    if (impl->x->hasError())
        return connectionLost();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<ScreenGrabber>(new ScreenGrabber(std::move(impl)));
}

ScreenGrabber::ScreenGrabber(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

ScreenGrabber::~ScreenGrabber() = default;

QSize ScreenGrabber::size() const
{
    return d->target.frameSize;
}

ScreenGrabStatistics ScreenGrabber::statistics() const
{
    ScreenGrabStatistics s;
    s.framesDelivered = d->delivered.load();
    s.framesSkippedUnchanged = d->skipped.load();
    s.ticksMissed = d->missed.load();
    s.exclusionSeconds = d->exclusionSeconds.load();
    return s;
}

std::vector<QString> ScreenGrabber::warnings() const
{
    std::lock_guard lock(d->warningsMutex);
    return d->warnings;
}

std::vector<WindowPlacement> ScreenGrabber::windowPlacements() const
{
    std::lock_guard lock(d->placementsMutex);
    return d->placements;
}

} // namespace kelvara
