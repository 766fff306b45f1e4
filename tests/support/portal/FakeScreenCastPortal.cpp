// A stand-in for the desktop's screen-cast portal, for the tests of the Wayland recording where
// the desktop's own portal offers less than the documented interface (no windows, no pointer as
// data). It owns org.freedesktop.portal.Desktop on the session bus, answers the ScreenCast
// interface with Request objects and their Response signals, and publishes each started cast as a
// PipeWire video source: numbered pictures in BGRx in shared memory, with the pointer beside them
// as cursor metadata. No program may read the compositor's pointer on this session (its seat has
// no pointer), so the tests place the pointer through the control interface (FakeScreenCast.h),
// which also ends, resizes, freezes and times the streams, picks the chooser's answer (a monitor,
// or a cancel) and revokes the restore tokens. It answers the Screenshot interface too. It sends
// what GNOME and KDE send: see FakeScreenCast.h. The theme's pointer shapes are read with the X
// cursor library, as those compositors read them.

#include "portal/FakeScreenCast.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRect>
#include <QUrl>
#include <QVariantMap>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

using namespace kelvara::test::fakecast;

struct StreamEntry {
    uint node = 0;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(StreamEntry)

struct IntPair {
    int first = 0;
    int second = 0;
};
Q_DECLARE_METATYPE(IntPair)

QDBusArgument& operator<<(QDBusArgument& argument, const StreamEntry& entry)
{
    argument.beginStructure();
    argument << entry.node << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StreamEntry& entry)
{
    argument.beginStructure();
    argument >> entry.node >> entry.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const IntPair& pair)
{
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, IntPair& pair)
{
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");

constexpr uint kSourceMonitor = 1;
constexpr uint kSourceWindow = 2;
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kCursorMetadata = 4;
// GNOME offers the cursor metadata at the size of a 384x384 bitmap, whatever the pointer's size.
constexpr int kCursorMetaSide = 384;

constexpr std::size_t cursorMetaSize(int side)
{
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t(side) * std::size_t(side) * 4;
}

// The pointer as the tests place it, in desktop pixels; the loop's lock guards it.
struct Pointer {
    QPoint position{-1, -1};
    uint shape = uint(Shape::arrow);
    std::uint64_t moves = 0;
};

// The two monitors side by side; the chooser picks the one the test names.
const QRect kMonitors[] = {QRect(QPoint(0, 0), kMonitorSize), QRect(QPoint(kMonitorSize.width(), 0), kMonitorSize)};

// A theme cursor's image as libXcursor loads it (its XcursorImage).
struct XcursorImage {
    std::uint32_t version, size, width, height, xhot, yhot, delay;
    std::uint32_t* pixels;
};

struct ThemeShape {
    std::vector<std::uint32_t> pixels;  // premultiplied ARGB
    int width = 0, height = 0;
    QPoint hotSpot;
};

ThemeShape loadThemeShape(const char* name)
{
    ThemeShape shape;
    static void* library = ::dlopen("libXcursor.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return shape;
    using Load = XcursorImage* (*)(const char*, int);
    using Destroy = void (*)(XcursorImage*);
    const auto load = reinterpret_cast<Load>(::dlsym(library, "XcursorFilenameLoadImage"));
    const auto destroy = reinterpret_cast<Destroy>(::dlsym(library, "XcursorImageDestroy"));
    if (!load || !destroy)
        return shape;
    const QByteArray path = QByteArrayLiteral("/usr/share/icons/Adwaita/cursors/") + name;
    XcursorImage* image = load(path.constData(), kThemeShapeSide);
    if (!image)
        return shape;
    shape.width = int(image->width);
    shape.height = int(image->height);
    shape.hotSpot = QPoint(int(image->xhot), int(image->yhot));
    shape.pixels.assign(image->pixels, image->pixels + std::size_t(image->width) * image->height);
    destroy(image);
    return shape;
}

const ThemeShape& themeShape(uint shape)
{
    static const ThemeShape text = loadThemeShape("xterm");
    static const ThemeShape hand = loadThemeShape("hand2");
    return shape == uint(Shape::text) ? text : hand;
}

class Cast;

struct PipeWire {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    Pointer pointer;
    bool firstPictureBlack = false;  // the streams started from now on send a wholly black first picture
    bool frozen = false;             // the streams started from now on begin still
    // GNOME's way with some new shapes: first the old bitmap with the new hot spot, the new bitmap
    // in the next pointer update.
    bool shapesInTwoSteps = false;
};

void fillRect(std::uint8_t* pixels, int stride, int left, int top, int width, int height, Colour colour)
{
    const std::uint8_t bgrx[4] = {std::uint8_t(colour.blue), std::uint8_t(colour.green), std::uint8_t(colour.red), 0xff};
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            std::memcpy(pixels + std::ptrdiff_t(y) * stride + std::ptrdiff_t(x) * 4, bgrx, 4);
}

// A premultiplied ARGB pixel as the four bytes of RGBA, the bitmap format GNOME sends.
void putRGBA(std::uint8_t* rgba, std::uint32_t argb)
{
    rgba[0] = std::uint8_t(argb >> 16);
    rgba[1] = std::uint8_t(argb >> 8);
    rgba[2] = std::uint8_t(argb);
    rgba[3] = std::uint8_t(argb >> 24);
}

// The buffer's time as GNOME stamps it: the monotonic clock in nanoseconds.
std::int64_t monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void drawShape(std::uint8_t* rgba, int side, uint shape)
{
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint32_t pixel = 0;
            if (shape == uint(Shape::cross)) {
                if (std::abs(x - side / 2) < 2 || std::abs(y - side / 2) < 2)
                    pixel = 0xffff0000;
            } else if (x < side / 2 && y < side / 2) {
                pixel = (x == 0 || y == 0 || x == side / 2 - 1 || y == side / 2 - 1) ? 0xff000000 : 0xffffffff;
            }
            putRGBA(rgba + (std::ptrdiff_t(y) * side + x) * 4, pixel);
        }
}

// One started source: a PipeWire stream that drives itself at its rate.
class Cast {
public:
    Cast(PipeWire& pipeWire, bool window, QRect monitor, uint cursorMode, int rate, int picturesPerStep)
        : m_pw(pipeWire), m_window(window), m_cursorMode(cursorMode), m_rate(rate),
          m_size(window ? kWindowSize : monitor.size()), m_origin(window ? kWindowPosition : monitor.topLeft()),
          m_picturesPerStep(std::max(1, picturesPerStep))
    {
    }

    ~Cast() { destroy(); }

    // With the loop locked; waits until the node is on the graph.
    bool connect()
    {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &Cast::onState;
            e.param_changed = &Cast::onParam;
            return e;
        }();
        m_stream = pw_stream_new(m_pw.core, m_window ? "Kelvara test window" : "Kelvara test monitor",
                                 pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
        if (!m_stream)
            return false;
        pw_stream_add_listener(m_stream, &m_listener, &events, this);
        m_timer = pw_loop_add_timer(pw_thread_loop_get_loop(m_pw.loop), &Cast::onTimer, this);
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* format = enumFormat(builder);
        if (pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1) < 0)
            return false;
        while (m_node == SPA_ID_INVALID && !m_failed)
            if (pw_thread_loop_timed_wait(m_pw.loop, 10) != 0)
                return false;
        return !m_failed;
    }

    std::uint32_t node() const { return m_node; }
    QSize size() const { return m_size; }
    // Read without the loop's lock, which a fast stream holds almost all the time.
    std::uint64_t pictures() const { return m_pictures.load(std::memory_order_relaxed); }
    bool isWindow() const { return m_window; }

    // With the loop locked: the node leaves the graph, as when the window closes.
    void destroy()
    {
        if (m_timer) {
            pw_loop_destroy_source(pw_thread_loop_get_loop(m_pw.loop), m_timer);
            m_timer = nullptr;
        }
        if (m_stream) {
            spa_hook_remove(&m_listener);
            pw_stream_disconnect(m_stream);
            pw_stream_destroy(m_stream);
            m_stream = nullptr;
        }
    }

    // With the loop locked: offers only the new size, so the stream is negotiated anew.
    void resize(QSize size)
    {
        if (!m_stream)
            return;
        m_size = size;
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* format = enumFormat(builder);
        pw_stream_update_params(m_stream, &format, 1);
    }

private:
    const spa_pod* enumFormat(spa_pod_builder& builder) const
    {
        const spa_rectangle size = SPA_RECTANGLE(std::uint32_t(m_size.width()), std::uint32_t(m_size.height()));
        const spa_fraction rate = SPA_FRACTION(std::uint32_t(m_rate), 1);
        return static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
    }

    static void onState(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<Cast*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            std::fprintf(stderr, "fake portal: stream error: %s\n", error ? error : "");
            self->m_failed = true;
        }
        if (state == PW_STREAM_STATE_PAUSED && self->m_node == SPA_ID_INVALID)
            self->m_node = pw_stream_get_node_id(self->m_stream);
        if (state == PW_STREAM_STATE_STREAMING) {
            timespec first{0, 1};
            timespec interval{0, long(1000000000L / (2 * self->m_rate))};
            pw_loop_update_timer(pw_thread_loop_get_loop(self->m_pw.loop), self->m_timer, &first, &interval, false);
        } else if (self->m_timer) {
            pw_loop_update_timer(pw_thread_loop_get_loop(self->m_pw.loop), self->m_timer, nullptr, nullptr, false);
        }
        pw_thread_loop_signal(self->m_pw.loop, false);
    }

    static void onParam(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Cast*>(data);
        if (!param || id != SPA_PARAM_Format)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        self->m_format = info;
        self->m_stride = int(info.size.width) * 4;
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[3];
        std::uint32_t count = 0;
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(16, 2, 16),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(self->m_stride * int(info.size.height)),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(self->m_stride), SPA_PARAM_BUFFERS_align, SPA_POD_Int(16)));
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        if (self->m_cursorMode == kCursorMetadata)
            params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                SPA_PARAM_META_size, SPA_POD_Int(cursorMetaSize(kCursorMetaSide))));
        pw_stream_update_params(self->m_stream, params, count);
        // A new format comes with new buffers: the shape goes again with the next picture.
        self->m_sentShape = 0;
    }

    static void onTimer(void* data, std::uint64_t)
    {
        static_cast<Cast*>(data)->produce();
    }

    // The pointer as the buffer's cursor metadata; the shape's bitmap only with `shape`.
    void fillCursor(spa_buffer* spa, bool shape)
    {
        auto* cursor = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(spa, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        if (!cursor)
            return;
        const QPoint pointer = m_pw.pointer.position - m_origin;
        // A source's pointer lies on it; off it the source has none.
        const bool shown = m_pw.pointer.position.x() >= 0 && QRect(QPoint(0, 0), m_size).contains(pointer);
        cursor->id = shown ? 1 : 0;
        cursor->position = SPA_POINT(pointer.x(), pointer.y());
        cursor->hotspot = SPA_POINT(0, 0);
        cursor->bitmap_offset = 0;
        m_sentMoves = m_pw.pointer.moves;
        const spa_meta* meta = spa_buffer_find_meta(spa, SPA_META_Cursor);
        if (!shape || !shown || !meta || meta->size < cursorMetaSize(kShapeSide))
            return;
        const uint kind = m_pw.pointer.shape;
        cursor->bitmap_offset = sizeof(spa_meta_cursor);
        auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
        bitmap->format = SPA_VIDEO_FORMAT_RGBA;
        bitmap->offset = sizeof(spa_meta_bitmap);
        const bool oldDrawn = m_sentShape != 0 && m_sentShape != uint(Shape::hidden) && kind != uint(Shape::hidden);
        if (m_pw.shapesInTwoSteps && oldDrawn && m_halfSentShape != kind) {
            drawBitmap(cursor, bitmap, kind);
            const spa_point newHotSpot = cursor->hotspot;
            drawBitmap(cursor, bitmap, m_sentShape);
            cursor->hotspot = newHotSpot;
            // The shape still counts as unsent: its bitmap goes with the next update.
            m_halfSentShape = kind;
            return;
        }
        m_halfSentShape = 0;
        m_sentShape = kind;
        drawBitmap(cursor, bitmap, kind);
    }

    // `kind`'s bitmap and hot spot.
    static void drawBitmap(spa_meta_cursor* cursor, spa_meta_bitmap* bitmap, uint kind)
    {
        if (kind == uint(Shape::hidden)) {
            bitmap->size.width = 0;
            bitmap->size.height = 0;
            bitmap->stride = 0;
            return;
        }
        if (kind == uint(Shape::text) || kind == uint(Shape::hand)) {
            const ThemeShape& theme = themeShape(kind);
            if (theme.width > 0 && theme.width <= kShapeSide && theme.height <= kShapeSide) {
                bitmap->size.width = std::uint32_t(theme.width);
                bitmap->size.height = std::uint32_t(theme.height);
                bitmap->stride = theme.width * 4;
                auto* rgba = SPA_PTROFF(bitmap, bitmap->offset, std::uint8_t);
                for (std::size_t i = 0; i < theme.pixels.size(); ++i)
                    putRGBA(rgba + i * 4, theme.pixels[i]);
                cursor->hotspot = SPA_POINT(theme.hotSpot.x(), theme.hotSpot.y());
                return;
            }
        }
        bitmap->size.width = kShapeSide;
        bitmap->size.height = kShapeSide;
        bitmap->stride = kShapeSide * 4;
        cursor->hotspot = kind == uint(Shape::cross) ? SPA_POINT(kShapeSide / 2, kShapeSide / 2) : SPA_POINT(0, 0);
        drawShape(SPA_PTROFF(bitmap, bitmap->offset, std::uint8_t), kShapeSide, kind);
    }

    bool shapeChanged() const
    {
        const bool shown = m_pw.pointer.position.x() >= 0 && QRect(m_origin, m_size).contains(m_pw.pointer.position);
        return m_cursorMode == kCursorMetadata && shown && m_pw.pointer.shape != m_sentShape;
    }

    bool pointerMoved() const { return m_cursorMode == kCursorMetadata && m_pw.pointer.moves != m_sentMoves; }

    // Two cycles a picture: a picture in the first (a still screen sends none, but for one
    // change on the test's word), the pointer alone in the second when it moved or changed shape
    // since it was last sent. (One buffer a cycle: a second queued in the same cycle would
    // replace the first on the way.)
    void produce()
    {
        const bool pictureCycle = (m_cycle++ % 2) == 0;
        if (!pictureCycle || (m_frozen && !m_changeOnce)) {
            if (!shapeChanged() && !pointerMoved())
                return;
            if (pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream)) {
                // A new shape goes once, in the buffer where it changed, as GNOME sends it.
                fillCursor(buffer->buffer, shapeChanged());
                buffer->buffer->datas[0].chunk->size = 0;
                if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
                    header->flags = 0;
                    header->pts = monotonicNanoseconds();
                }
                pw_stream_queue_buffer(m_stream, buffer);
                ++m_pointerUpdates;
            }
            return;
        }
        pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream);
        if (!buffer)
            return;
        spa_buffer* spa = buffer->buffer;
        auto* pixels = static_cast<std::uint8_t*>(spa->datas[0].data);
        const int width = int(m_format.size.width);
        const int height = int(m_format.size.height);
        if (!pixels || width <= 0 || std::int64_t(m_stride) * height > std::int64_t(spa->datas[0].maxsize)) {
            pw_stream_queue_buffer(m_stream, buffer);
            return;
        }
        const int step = int(m_pictures / std::uint64_t(std::max(1, m_picturesPerStep)));
        fillRect(pixels, m_stride, 0, 0, width, height, kBackground);
        const int top = bandTop(height);
        for (int bit = 0; bit < kBars; ++bit) {
            const int left = bit * width / kBars;
            fillRect(pixels, m_stride, left, top, (bit + 1) * width / kBars - left, bandBottom(height) - top,
                     (step >> bit) & 1 ? kOne : kZero);
        }
        // As sway's portal now and then hands over its first picture: black, whole, not marked damaged.
        if (m_pictures == 0 && m_pw.firstPictureBlack)
            fillRect(pixels, m_stride, 0, 0, width, height, Colour{0, 0, 0});
        const QPoint pointer = m_pw.pointer.position - m_origin;
        if (m_cursorMode == kCursorEmbedded) {
            const QRect baked = QRect(pointer, QSize(16, 16)).intersected(QRect(0, 0, width, height));
            if (!baked.isEmpty())
                fillRect(pixels, m_stride, baked.x(), baked.y(), baked.width(), baked.height(), kBakedPointer);
        }
        if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->pts = monotonicNanoseconds();
            header->flags = 0;
            header->seq = m_pictures;
            header->dts_offset = 0;
        }
        fillCursor(spa, shapeChanged());
        spa->datas[0].chunk->offset = 0;
        spa->datas[0].chunk->size = std::uint32_t(m_stride * height);
        spa->datas[0].chunk->stride = m_stride;
        spa->datas[0].chunk->flags = 0;
        ++m_pictures;
        m_changeOnce = false;
        pw_stream_queue_buffer(m_stream, buffer);
    }

    PipeWire& m_pw;
    bool m_window;
    uint m_cursorMode;
    int m_rate;
    QSize m_size;
    QPoint m_origin;
    pw_stream* m_stream = nullptr;
    spa_hook m_listener{};
    spa_source* m_timer = nullptr;
    std::uint32_t m_node = SPA_ID_INVALID;
    bool m_failed = false;
    spa_video_info_raw m_format{};
    int m_stride = 0;
    std::atomic<std::uint64_t> m_pictures = 0;
    std::uint32_t m_sentShape = 0;
    std::uint32_t m_halfSentShape = 0;  // a shape whose hot spot went with the old bitmap
    std::uint64_t m_sentMoves = 0;
    std::uint64_t m_cycle = 0;
    std::atomic<std::uint64_t> m_pointerUpdates = 0;
    int m_picturesPerStep = 1;
    bool m_frozen = false;
    bool m_changeOnce = false;  // a still screen changes once: one picture

public:
    std::uint64_t pointerUpdates() const { return m_pointerUpdates.load(std::memory_order_relaxed); }
    // With the loop locked.
    void setFrozen(bool frozen) { m_frozen = frozen; }
    void changeOnce() { m_changeOnce = true; }
    void setPicturesPerStep(int count) { m_picturesPerStep = std::max(1, count); }
};

struct Session {
    uint types = kSourceMonitor;
    uint cursorMode = kCursorHidden;
    uint persistMode = 0;
    QString restoreToken;
    QVariantMap selection;  // the options of the last SelectSources, for the tests
    std::unique_ptr<Cast> cast;
};

QString senderPart(const QDBusMessage& message)
{
    QString sender = message.service();
    return sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
}

class Portal final : public QDBusVirtualObject {
public:
    explicit Portal(PipeWire& pipeWire) : m_pw(pipeWire) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        const QString interface = message.interface();
        const QString member = message.member();
        if (interface == kProperties && message.path() == kPortalPath)
            return properties(message);
        if (interface == kScreenCast && message.path() == kPortalPath)
            return screenCast(message);
        if (interface == kControlInterface && message.path() == kPortalPath)
            return control(message);
        if (interface == kScreenshot && message.path() == kPortalPath)
            return screenshot(message);
        if (interface == kSession && member == QLatin1String("Close")) {
            closeSession(message.path(), false);
            reply(message, {});
            return true;
        }
        if (interface == kRequest && member == QLatin1String("Close")) {
            reply(message, {});
            return true;
        }
        return false;
    }

private:
    static void reply(const QDBusMessage& message, const QVariantList& arguments)
    {
        QDBusConnection::sessionBus().send(message.createReply(arguments));
    }

    static void fail(const QDBusMessage& message, const QString& text)
    {
        QDBusConnection::sessionBus().send(message.createErrorReply(QDBusError::InvalidArgs, text));
    }

    // The handle comes back at once; the answer follows on it as a Response signal.
    static void respond(const QDBusMessage& message, const QVariantMap& options, uint code, const QVariantMap& results)
    {
        const QString path = QStringLiteral("%1/request/%2/%3")
                                 .arg(kPortalPath, senderPart(message), options.value(QStringLiteral("handle_token")).toString());
        reply(message, {QVariant::fromValue(QDBusObjectPath(path))});
        QDBusMessage signal = QDBusMessage::createTargetedSignal(message.service(), path, kRequest, QStringLiteral("Response"));
        signal.setArguments({code, results});
        QDBusConnection::sessionBus().send(signal);
    }

    bool properties(const QDBusMessage& message)
    {
        const QVariantMap all{{QStringLiteral("version"), uint(5)},
                              {QStringLiteral("AvailableSourceTypes"), kSourceMonitor | kSourceWindow},
                              {QStringLiteral("AvailableCursorModes"), kCursorHidden | kCursorEmbedded | kCursorMetadata}};
        const QVariantList arguments = message.arguments();
        if (m_absent) {
            // A desktop portal without its screen-cast back-end (which needs PipeWire) has no such interface.
            QDBusConnection::sessionBus().send(message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("No such interface")));
            return true;
        }
        if (!arguments.isEmpty() && arguments[0].toString() == kScreenshot) {
            if (m_screenshot == QLatin1String("absent")) {
                QDBusConnection::sessionBus().send(message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("No such interface")));
                return true;
            }
            const QVariantMap screenshot{{QStringLiteral("version"), uint(2)}};
            if (message.member() == QLatin1String("GetAll"))
                reply(message, {screenshot});
            else if (message.member() == QLatin1String("Get") && arguments.size() == 2 && screenshot.contains(arguments[1].toString()))
                reply(message, {QVariant::fromValue(QDBusVariant(screenshot.value(arguments[1].toString())))});
            else
                fail(message, QStringLiteral("no such property"));
            return true;
        }
        if (message.member() == QLatin1String("GetAll")) {
            reply(message, {all});
            return true;
        }
        if (message.member() == QLatin1String("Get") && arguments.size() == 2 && arguments[0].toString() == kScreenCast
            && all.contains(arguments[1].toString())) {
            reply(message, {QVariant::fromValue(QDBusVariant(all.value(arguments[1].toString())))});
            return true;
        }
        fail(message, QStringLiteral("no such property"));
        return true;
    }

    bool screenCast(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        const QString member = message.member();
        const QVariantMap options = arguments.isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(arguments.last());
        const QString sessionPath = arguments.size() >= 2 ? arguments.first().value<QDBusObjectPath>().path() : QString();
        if (member == QLatin1String("CreateSession") && arguments.size() == 1) {
            const QString path = QStringLiteral("%1/session/%2/%3")
                                     .arg(kPortalPath, senderPart(message), options.value(QStringLiteral("session_handle_token")).toString());
            m_sessions[path] = std::make_unique<Session>();
            respond(message, options, 0, {{QStringLiteral("session_handle"), path}});
            return true;
        }
        auto found = m_sessions.find(sessionPath);
        if (found == m_sessions.end()) {
            fail(message, QStringLiteral("no such session"));
            return true;
        }
        Session& session = *found->second;
        if (member == QLatin1String("SelectSources")) {
            session.types = options.value(QStringLiteral("types"), kSourceMonitor).toUInt();
            session.cursorMode = options.value(QStringLiteral("cursor_mode"), kCursorHidden).toUInt();
            session.persistMode = options.value(QStringLiteral("persist_mode"), 0u).toUInt();
            session.restoreToken = options.value(QStringLiteral("restore_token")).toString();
            session.selection = options;
            m_lastSelection = options;
            respond(message, options, 0, {});
            return true;
        }
        if (member == QLatin1String("Start")) {
            // A token the portal still knows gives its source without asking; one it does not
            // know (revoked, or never given) is ignored and the chooser asks, as the desktop
            // portal does. The chooser: a window when windows are asked for, else the monitor
            // the test named, or a cancel.
            const bool window = session.types & kSourceWindow;
            int monitor = m_chosenMonitor;
            const auto restored = m_tokens.find(session.restoreToken);
            if (restored != m_tokens.end() && restored->second.window == window) {
                monitor = restored->second.monitor;
            } else {
                ++m_choosersShown;
                if (m_cancelChooser) {
                    respond(message, options, 1, {});
                    return true;
                }
            }
            pw_thread_loop_lock(m_pw.loop);
            const QRect place = monitorPlace(monitor);
            session.cast = std::make_unique<Cast>(m_pw, window, place, session.cursorMode, m_rate, m_picturesPerStep);
            session.cast->setFrozen(m_pw.frozen);
            const bool connected = session.cast->connect();
            const std::uint32_t node = session.cast->node();
            pw_thread_loop_unlock(m_pw.loop);
            if (!connected) {
                respond(message, options, 2, {});
                return true;
            }
            m_lastMonitor = window ? -1 : monitor;
            const QSize size = window ? kWindowSize : place.size();
            QVariantMap properties{{QStringLiteral("source_type"), window ? kSourceWindow : kSourceMonitor},
                                   {QStringLiteral("size"), QVariant::fromValue(IntPair{size.width(), size.height()})}};
            // The position is optional: the portal of a desktop without a shared coordinate
            // space leaves it out, and the wlroots one says (0,0) for every output.
            if (!window && m_positions == QLatin1String("given"))
                properties.insert(QStringLiteral("position"),
                                  QVariant::fromValue(IntPair{place.x(), place.y()}));
            else if (!window && m_positions == QLatin1String("zero"))
                properties.insert(QStringLiteral("position"), QVariant::fromValue(IntPair{0, 0}));
            QVariantMap results{{QStringLiteral("streams"), QVariant::fromValue(QList<StreamEntry>{{node, properties}})}};
            if (session.persistMode != 0) {
                const QString token = QStringLiteral("fake%1").arg(QRandomGenerator::global()->generate());
                m_tokens[token] = {window, monitor};
                results.insert(QStringLiteral("restore_token"), token);
                results.insert(QStringLiteral("persist_mode"), session.persistMode);
            }
            respond(message, options, 0, results);
            return true;
        }
        if (member == QLatin1String("OpenPipeWireRemote")) {
            const int fd = connectToPipeWire();
            if (fd < 0) {
                fail(message, QStringLiteral("PipeWire cannot be reached"));
                return true;
            }
            reply(message, {QVariant::fromValue(QDBusUnixFileDescriptor(fd))});
            ::close(fd);
            return true;
        }
        fail(message, QStringLiteral("no such method"));
        return true;
    }

    // Screenshot(parent_window, options): a picture of the whole desktop, the session's one
    // output, in a PNG file of its own whose address the Response gives, as GNOME, KDE and
    // wlroots do; without a dialog when `interactive` is false. Declined (response 2) or absent
    // on the test's word.
    bool screenshot(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        if (m_screenshot == QLatin1String("absent") || message.member() != QLatin1String("Screenshot")) {
            QDBusConnection::sessionBus().send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
            return true;
        }
        if (arguments.size() != 2) {
            fail(message, QStringLiteral("Screenshot takes a parent window and options"));
            return true;
        }
        const QVariantMap options = qdbus_cast<QVariantMap>(arguments[1]);
        m_lastScreenshotOptions = options;
        if (m_screenshot == QLatin1String("declined")) {
            respond(message, options, 2, {});
            return true;
        }
        QImage desktop(kMonitorSize, QImage::Format_RGB32);
        desktop.fill(QColor(kBackground.red, kBackground.green, kBackground.blue));
        QPainter painter(&desktop);
        const int top = bandTop(desktop.height());
        for (int bit = 0; bit < kBars; ++bit) {
            const Colour colour = (kScreenshotStep >> bit) & 1 ? kOne : kZero;
            const int left = bit * desktop.width() / kBars;
            painter.fillRect(left, top, (bit + 1) * desktop.width() / kBars - left, bandBottom(desktop.height()) - top,
                             QColor(colour.red, colour.green, colour.blue));
        }
        painter.end();
        m_lastScreenshotPath = QStringLiteral("%1/Screenshot-%2.png").arg(qEnvironmentVariable("XDG_RUNTIME_DIR")).arg(++m_screenshots);
        if (!desktop.save(m_lastScreenshotPath, "PNG")) {
            respond(message, options, 2, {});
            return true;
        }
        respond(message, options, 0, {{QStringLiteral("uri"), QUrl::fromLocalFile(m_lastScreenshotPath).toString()}});
        return true;
    }

    bool control(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        const QString member = message.member();
        if (member == QLatin1String("SetPointer") && arguments.size() == 3) {
            pw_thread_loop_lock(m_pw.loop);
            m_pw.pointer.position = QPoint(arguments[0].toInt(), arguments[1].toInt());
            m_pw.pointer.shape = arguments[2].toUInt();
            ++m_pw.pointer.moves;
            pw_thread_loop_unlock(m_pw.loop);
            reply(message, {});
        } else if (member == QLatin1String("SetRate") && arguments.size() == 2) {
            // The rate of the streams started from now on, and how many pictures show one step.
            m_rate = std::clamp(arguments[0].toInt(), 1, 1000);
            m_picturesPerStep = std::clamp(arguments[1].toInt(), 1, 1000);
            reply(message, {});
        } else if (member == QLatin1String("SetFrozen") && arguments.size() == 1) {
            // A screen on which nothing changes: no pictures, the pointer's moves still go. The
            // streams started later begin so, until told otherwise.
            pw_thread_loop_lock(m_pw.loop);
            m_pw.frozen = arguments[0].toBool();
            for (auto& [path, session] : m_sessions)
                if (session->cast)
                    session->cast->setFrozen(arguments[0].toBool());
            pw_thread_loop_unlock(m_pw.loop);
            reply(message, {});
        } else if (member == QLatin1String("ChangeStillScreen")) {
            // One change of a still screen: one picture, the next step, then still again.
            pw_thread_loop_lock(m_pw.loop);
            for (auto& [path, session] : m_sessions)
                if (session->cast)
                    session->cast->changeOnce();
            pw_thread_loop_unlock(m_pw.loop);
            reply(message, {});
        } else if (member == QLatin1String("SetChooser") && arguments.size() == 2) {
            // The monitor the chooser picks (0 or 1), and whether it is cancelled instead.
            m_chosenMonitor = std::clamp(arguments[0].toInt(), 0, 1);
            m_cancelChooser = arguments[1].toBool();
            reply(message, {});
        } else if (member == QLatin1String("SetShapesInTwoSteps") && arguments.size() == 1) {
            pw_thread_loop_lock(m_pw.loop);
            m_pw.shapesInTwoSteps = arguments[0].toBool();
            pw_thread_loop_unlock(m_pw.loop);
            reply(message, {});
        } else if (member == QLatin1String("SetFirstPictureBlack") && arguments.size() == 1) {
            pw_thread_loop_lock(m_pw.loop);
            m_pw.firstPictureBlack = arguments[0].toBool();
            pw_thread_loop_unlock(m_pw.loop);
            reply(message, {});
        } else if (member == QLatin1String("SetSecondMonitorSize") && arguments.size() == 2) {
            // The second monitor's size, beside the first (two monitors of different sizes).
            m_secondMonitorSize = QSize(std::clamp(arguments[0].toInt(), 16, 4096), std::clamp(arguments[1].toInt(), 16, 4096));
            reply(message, {});
        } else if (member == QLatin1String("SetPositions") && arguments.size() == 1) {
            // "given", "zero" (every monitor at 0,0) or "none".
            m_positions = arguments[0].toString();
            reply(message, {});
        } else if (member == QLatin1String("SetAbsent") && arguments.size() == 1) {
            // Whether the screen-cast interface is gone, as when its back-end could not start.
            m_absent = arguments[0].toBool();
            reply(message, {});
        } else if (member == QLatin1String("SetScreenshot") && arguments.size() == 1) {
            // "given", "declined" or "absent".
            m_screenshot = arguments[0].toString();
            reply(message, {});
        } else if (member == QLatin1String("LastScreenshot")) {
            // The options of the last Screenshot call and the file it was given.
            reply(message, {m_lastScreenshotOptions, m_lastScreenshotPath});
        } else if (member == QLatin1String("RevokeTokens")) {
            m_tokens.clear();
            reply(message, {});
        } else if (member == QLatin1String("Choosers")) {
            // How often the chooser asked, and the monitor of the last monitor stream started.
            reply(message, {m_choosersShown, m_lastMonitor});
        } else if (member == QLatin1String("PointerUpdates")) {
            qulonglong updates = 0;
            for (auto& [path, session] : m_sessions)
                if (session->cast)
                    updates += session->cast->pointerUpdates();
            reply(message, {updates});
        } else if (member == QLatin1String("EndStreams")) {
            pw_thread_loop_lock(m_pw.loop);
            for (auto& [path, session] : m_sessions)
                if (session->cast)
                    session->cast->destroy();
            pw_thread_loop_unlock(m_pw.loop);
            reply(message, {});
        } else if (member == QLatin1String("ResizeStreams") && arguments.size() == 2) {
            pw_thread_loop_lock(m_pw.loop);
            for (auto& [path, session] : m_sessions)
                if (session->cast)
                    session->cast->resize(QSize(arguments[0].toInt(), arguments[1].toInt()));
            pw_thread_loop_unlock(m_pw.loop);
            reply(message, {});
        } else if (member == QLatin1String("LastSelection")) {
            reply(message, {m_lastSelection});
        } else if (member == QLatin1String("Pictures")) {
            // How many pictures the running casts have sent.
            // The sessions change only on this thread; the counts are read without the loop's
            // lock, which a stream faster than its reader holds for seconds on end.
            qulonglong pictures = 0;
            for (auto& [path, session] : m_sessions)
                if (session->cast)
                    pictures += session->cast->pictures();
            reply(message, {pictures});
        } else {
            fail(message, QStringLiteral("no such control"));
        }
        return true;
    }

    void closeSession(const QString& path, bool)
    {
        auto found = m_sessions.find(path);
        if (found == m_sessions.end())
            return;
        pw_thread_loop_lock(m_pw.loop);
        found->second->cast.reset();
        pw_thread_loop_unlock(m_pw.loop);
        m_sessions.erase(found);
    }

    static int connectToPipeWire()
    {
        QString directory = qEnvironmentVariable("PIPEWIRE_RUNTIME_DIR");
        if (directory.isEmpty())
            directory = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QByteArray path = (directory + QStringLiteral("/pipewire-0")).toLocal8Bit();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (std::size_t(path.size()) >= sizeof address.sun_path)
            return -1;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    QRect monitorPlace(int monitor) const
    {
        return monitor == 0 ? kMonitors[0] : QRect(kMonitors[1].topLeft(), m_secondMonitorSize);
    }

    PipeWire& m_pw;
    std::map<QString, std::unique_ptr<Session>> m_sessions;
    QVariantMap m_lastSelection;
    int m_rate = kDefaultRate;
    int m_picturesPerStep = 1;
    struct Restored {
        bool window = false;
        int monitor = 0;
    };
    std::map<QString, Restored> m_tokens;
    int m_chosenMonitor = 0;
    QSize m_secondMonitorSize = kMonitorSize;
    bool m_cancelChooser = false;
    QString m_positions = QStringLiteral("given");
    int m_choosersShown = 0;
    int m_lastMonitor = -1;
    bool m_absent = false;
    QString m_screenshot = QStringLiteral("given");
    QVariantMap m_lastScreenshotOptions;
    QString m_lastScreenshotPath;
    int m_screenshots = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qDBusRegisterMetaType<StreamEntry>();
    qDBusRegisterMetaType<QList<StreamEntry>>();
    qDBusRegisterMetaType<IntPair>();

    pw_init(&argc, &argv);
    PipeWire pipeWire;
    pipeWire.loop = pw_thread_loop_new("fake-portal", nullptr);
    pipeWire.context = pipeWire.loop ? pw_context_new(pw_thread_loop_get_loop(pipeWire.loop), nullptr, 0) : nullptr;
    if (!pipeWire.context || pw_thread_loop_start(pipeWire.loop) < 0) {
        std::fprintf(stderr, "fake portal: PipeWire cannot be started\n");
        return 1;
    }
    pw_thread_loop_lock(pipeWire.loop);
    pipeWire.core = pw_context_connect(pipeWire.context, nullptr, 0);
    pw_thread_loop_unlock(pipeWire.loop);
    if (!pipeWire.core) {
        std::fprintf(stderr, "fake portal: PipeWire cannot be reached\n");
        return 1;
    }

    Portal portal(pipeWire);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(kPortalPath, &portal, QDBusConnection::SubPath)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake portal: the portal's name cannot be had: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return application.exec();
}
