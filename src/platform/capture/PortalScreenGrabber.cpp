#include "platform/capture/PortalScreenGrabber.h"

#include "platform/capture/CaptureClock.h"
#include "platform/capture/CursorTheme.h"

#include <QPainter>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/utils/result.h>

#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace kelvara {

namespace {

QString areaOffDisplayText()
{
    return QStringLiteral("The area to record is not on the display chosen in the screen-sharing dialog.");
}

constexpr int kMaximumSide = 16384;
// GNOME offers the pointer's metadata at the size of a 384x384 bitmap only.
constexpr int kCursorSide = 384;

constexpr std::size_t cursorMetaSize(int width, int height)
{
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t(width) * std::size_t(height) * 4;
}

void initialisePipeWire()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

std::optional<PortalScreenGrabber::PixelLayout> layoutOf(std::uint32_t format)
{
    using Layout = PortalScreenGrabber::PixelLayout;
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx: return Layout::bgrx;
    case SPA_VIDEO_FORMAT_RGBx: return Layout::rgbx;
    case SPA_VIDEO_FORMAT_xRGB: return Layout::xrgb;
    case SPA_VIDEO_FORMAT_xBGR: return Layout::xbgr;
    case SPA_VIDEO_FORMAT_BGRA: return Layout::bgra;
    case SPA_VIDEO_FORMAT_RGBA: return Layout::rgba;
    case SPA_VIDEO_FORMAT_ARGB: return Layout::argb;
    case SPA_VIDEO_FORMAT_ABGR: return Layout::abgr;
    default: return std::nullopt;
    }
}

bool hasAlpha(PortalScreenGrabber::PixelLayout layout)
{
    using Layout = PortalScreenGrabber::PixelLayout;
    return layout == Layout::bgra || layout == Layout::rgba || layout == Layout::argb || layout == Layout::abgr;
}

// A screen's picture is opaque whatever its fourth byte says.
PortalScreenGrabber::PixelLayout opaque(PortalScreenGrabber::PixelLayout layout)
{
    using Layout = PortalScreenGrabber::PixelLayout;
    switch (layout) {
    case Layout::bgra: return Layout::bgrx;
    case Layout::rgba: return Layout::rgbx;
    case Layout::argb: return Layout::xrgb;
    case Layout::abgr: return Layout::xbgr;
    default: return layout;
    }
}

std::mutex pointerMutex;
StreamPointerState pointerState;
std::deque<StreamPointerState> pointerChanges;
// Seconds of moves at a fast pointer's rate: room for a reader held up, not a leak without one.
constexpr std::size_t kKeptPointerChanges = 2048;

// A change of the pointer, or with `known` false: no stream tells it any more.
void publishPointer(const StreamPointerState& state)
{
    std::lock_guard lock(pointerMutex);
    pointerState = state;
    if (!state.known) {
        pointerChanges.clear();
        return;
    }
    pointerChanges.push_back(state);
    if (pointerChanges.size() > kKeptPointerChanges)
        pointerChanges.pop_front();
}

void publishPointerReadUntil(double hostTime)
{
    std::lock_guard lock(pointerMutex);
    if (pointerState.known)
        pointerState.readUntil = std::max(pointerState.readUntil, hostTime);
}

// An even size of at least 2x2, as the movie writer takes.
QSize evenSize(QSize size)
{
    return QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
}

// The picture goes into the movie as it is: the same size, or one odd pixel more that the even
// movie leaves out. Otherwise it is scaled to fit and centred on black.
bool fitsMovie(QSize picture, QSize movie)
{
    const int extraWidth = picture.width() - movie.width();
    const int extraHeight = picture.height() - movie.height();
    return extraWidth >= 0 && extraWidth <= 1 && extraHeight >= 0 && extraHeight <= 1;
}

// Where a picture of `picture`'s size lies in the movie when it does not fit.
QRect scaledIntoMovie(QSize picture, QSize movie)
{
    const QSize scaled = picture.scaled(movie, Qt::KeepAspectRatio);
    return QRect(QPoint((movie.width() - scaled.width()) / 2, (movie.height() - scaled.height()) / 2), scaled);
}

} // namespace

StreamPointerState latestStreamPointer()
{
    std::lock_guard lock(pointerMutex);
    return pointerState;
}

StreamPointerChanges takeStreamPointerChanges()
{
    std::lock_guard lock(pointerMutex);
    StreamPointerChanges taken{{pointerChanges.begin(), pointerChanges.end()}, pointerState};
    pointerChanges.clear();
    return taken;
}

void PortalScreenGrabber::convertToBGRA(PixelLayout layout, const std::uint8_t* source, std::int64_t sourceStride,
                                        std::uint8_t* target, std::int64_t targetStride, int width, int height)
{
    // Where blue, green, red and alpha lie in a source pixel; alpha -1: none, written opaque.
    int blue = 0, green = 1, red = 2, alpha = -1;
    switch (layout) {
    case PixelLayout::bgrx:
    case PixelLayout::bgra:
        for (int y = 0; y < height; ++y)
            std::memcpy(target + y * targetStride, source + y * sourceStride, std::size_t(width) * 4);
        return;
    case PixelLayout::rgbx: red = 0, green = 1, blue = 2; break;
    case PixelLayout::rgba: red = 0, green = 1, blue = 2, alpha = 3; break;
    case PixelLayout::xrgb: red = 1, green = 2, blue = 3; break;
    case PixelLayout::argb: alpha = 0, red = 1, green = 2, blue = 3; break;
    case PixelLayout::xbgr: blue = 1, green = 2, red = 3; break;
    case PixelLayout::abgr: alpha = 0, blue = 1, green = 2, red = 3; break;
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = source + y * sourceStride;
        std::uint8_t* out = target + y * targetStride;
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            out[0] = in[blue];
            out[1] = in[green];
            out[2] = in[red];
            out[3] = alpha < 0 ? 0xff : in[alpha];
        }
    }
}

struct PortalScreenGrabber::Impl {
    PortalGrabSettings settings;
    FrameHandler frames;
    EndHandler ended;
    PointerHandler pointer;
    std::unique_ptr<ScreenCastSession> session;
    // The monitor in the desktop: the display chosen, else as the portal tells it; empty size
    // when neither tells it (the stream's size then, one desktop pixel a stream pixel).
    QRect monitor;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook streamListener{};
    spa_hook registryListener{};
    spa_source* receivedEvent = nullptr;  // wakes the loop for what the data thread copied

    // What the data thread copies out of each buffer before it hands the buffer straight back.
    struct Received {
        std::int64_t pts = 0;              // the header's stamp, 0 without one
        std::vector<std::uint8_t> cursor;  // the pointer's metadata, with its bitmap only when it has one
    };
    // How the data thread reads a picture: the stream's format, as the loop last took it.
    struct Picturing {
        std::optional<PixelLayout> layout;
        QSize streamSize;
        QRect crop;  // the area's part of the stream
    };
    std::mutex receivedMutex;
    std::vector<Received> received;  // oldest first
    Picturing picturing;
    // The newest picture not yet taken, cut and converted. The pictures go round between the data
    // thread, this and `latest`; the data thread writes only into one nobody else holds.
    QImage staged;
    bool stagedNew = false;
    double receivedUntil = 0;        // host time when the data thread last read the stream
    QImage copying;                  // data thread only

    // Loop thread only.
    std::vector<Received> batch;
    QImage spent;  // the picture before `latest`, on its way back to the data thread
    spa_video_info_raw format{};
    std::optional<PixelLayout> layout;
    QImage latest;   // the newest picture, cut to the area, at the stream's size
    // A stream's first picture, when wholly black, waits a frame for the next: some portals hand
    // one over before the screen's own (sway's, now and then).
    QImage heldBlack;
    double heldBlackAt = 0;
    bool firstPictureTaken = false;
    QImage movie;    // what goes out, at the movie's size
    std::uint64_t moviePicture = 0;  // its number (`ScreenFrame::picture`)
    bool latestIsNew = false;
    bool streaming = false;
    QSize movieSize;  // `size`, for the loop thread
    QPoint lastPointer{-1, -1};
    bool lastPointerVisible = false;
    double lastPointerTime = 0;
    double lastTickAt = 0;
    bool pointerHidden = false;      // the last shape was a bitmap of no pixels
    QImage shape;                    // the last shape sent, and its hot spot and name
    QPoint hotSpot;
    QByteArray shapeName;
    std::uint64_t shapeSerial = 0;   // goes up with each new shape
    std::uint64_t lastShapeSent = 0;
    std::map<QByteArray, QByteArray> shapeNames;  // the names of the shapes seen so far
    std::optional<CursorTheme> cursorTheme;       // loaded before the stream starts

    mutable std::mutex mutex;
    std::condition_variable changed;
    QSize size;        // fixed at the first picture
    bool endedOnce = false;
    std::optional<Error> failure;
    ScreenGrabStatistics statistics;
    std::vector<QString> warnings;

    ~Impl()
    {
        {
            // Our own stop is no end of the source to report.
            std::lock_guard lock(mutex);
            endedOnce = true;
        }
        publishPointer({});
        if (loop) {
            pw_thread_loop_lock(loop);
            if (timer)
                pw_loop_destroy_source(pw_thread_loop_get_loop(loop), timer);
            if (stream) {
                spa_hook_remove(&streamListener);
                pw_stream_disconnect(stream);
                pw_stream_destroy(stream);
            }
            if (receivedEvent)
                pw_loop_destroy_source(pw_thread_loop_get_loop(loop), receivedEvent);
            if (registry) {
                spa_hook_remove(&registryListener);
                pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            }
            if (core) {
                spa_hook_remove(&coreListener);
                pw_core_disconnect(core);
            }
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
            if (context)
                pw_context_destroy(context);
            pw_thread_loop_destroy(loop);
        }
    }

    void end(const Error& error)
    {
        bool report = false;
        {
            std::lock_guard lock(mutex);
            // Before the first picture the start reports it.
            report = !endedOnce && !size.isEmpty();
            endedOnce = true;
            if (!failure)
                failure = error;
        }
        changed.notify_all();
        if (report && ended)
            ended(error);
    }

    QRect cropIn(QSize streamSize) const
    {
        const QRect whole(QPoint(0, 0), streamSize);
        if (settings.target.kind != ScreenGrabTarget::Kind::area)
            return whole;
        const QRectF area = QRectF(settings.target.rect.translated(-monitor.topLeft()));
        const QPointF scale = desktopToStream(streamSize);
        const QRectF mapped(area.x() * scale.x(), area.y() * scale.y(), area.width() * scale.x(), area.height() * scale.y());
        return mapped.toAlignedRect().intersected(whole);
    }

    // Stream pixels per desktop pixel, across and down.
    QPointF desktopToStream(QSize streamSize) const
    {
        if (monitor.isEmpty() || streamSize.isEmpty())
            return QPointF(1, 1);
        return QPointF(double(streamSize.width()) / monitor.width(), double(streamSize.height()) / monitor.height());
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Impl*>(data);
        if (!param || id != SPA_PARAM_Format)
            return;
        std::uint32_t mediaType = 0;
        std::uint32_t mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        self->layout = layoutOf(info.format);
        if (self->layout)
            self->layout = opaque(*self->layout);
        if (!self->layout || info.size.width == 0 || info.size.height == 0 || info.size.width > kMaximumSide
            || info.size.height > kMaximumSide) {
            self->end(Error(ErrorKind::unsupported, QStringLiteral("The screen-sharing stream came in a picture format that cannot be recorded.")));
            return;
        }
        self->format = info;
        // The movie's size is the first format's; a compositor sends no picture of a screen on
        // which nothing changes, so the first picture may come much later.
        const QSize streamSize(int(info.size.width), int(info.size.height));
        const QRect crop = self->cropIn(streamSize);
        if (crop.isEmpty()) {
            self->end(Error(ErrorKind::invalidArgument, areaOffDisplayText()));
            return;
        }
        {
            std::lock_guard lock(self->receivedMutex);
            self->picturing = {self->layout, streamSize, crop};
        }
        bool first = false;
        {
            std::lock_guard lock(self->mutex);
            if (self->size.isEmpty()) {
                self->size = evenSize(crop.size());
                first = true;
            }
            self->movieSize = self->size;
        }
        if (first)
            self->changed.notify_all();

        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[3];
        std::uint32_t count = 0;
        // Shared memory only: a DMA-BUF is taken only where the producer hands one that maps.
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
            SPA_POD_Int(sizeof(spa_meta_header))));
        if (self->session->pointerAsMetadata())
            params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64, 64), cursorMetaSize(1, 1), cursorMetaSize(kCursorSide, kCursorSide))));
        pw_stream_update_params(self->stream, params, count);
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<Impl*>(data);
        if (state == PW_STREAM_STATE_STREAMING)
            self->streaming = true;
        if (state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && self->streaming)) {
            (void)error;
            self->end(Error(ErrorKind::notFound, streamEndedText()));
        }
    }

    static void onCoreError(void* data, std::uint32_t id, int, int result, const char*)
    {
        auto* self = static_cast<Impl*>(data);
        // The remote going away (EPIPE) ends the stream; errors of other objects are theirs.
        if (id == PW_ID_CORE || result == -EPIPE)
            self->end(Error(ErrorKind::notFound, streamEndedText()));
    }

    // The source's node going away (the window closed, the monitor unplugged, the sharing
    // stopped) is the end of the take's picture, whatever state the stream is left in.
    static void onGlobalRemoved(void* data, std::uint32_t id)
    {
        auto* self = static_cast<Impl*>(data);
        if (id == self->session->nodeID())
            self->end(Error(ErrorKind::notFound, streamEndedText()));
    }

    // When the buffer was made: GNOME and KDE stamp its header with the monotonic clock, so moves
    // that waited in the queue while this thread was busy keep their own times. A buffer without
    // a stamp, or with one on another clock (later than now, or long before), goes by now.
    double timeOf(std::int64_t pts) const
    {
        const double now = hostSeconds();
        if (pts <= 0)
            return now;
        const double stamped = double(pts) * 1e-9;
        if (stamped > now || stamped < now - 10.0)
            return now;
        // Never before the sample taken last.
        return std::max(stamped, lastPointerTime);
    }

    void takePointer(const Received& buffer)
    {
        if (buffer.cursor.size() < sizeof(spa_meta_cursor))
            return;
        const auto* cursor = reinterpret_cast<const spa_meta_cursor*>(buffer.cursor.data());
        StreamPointer sample;
        sample.hostTime = timeOf(buffer.pts);
        sample.visible = spa_meta_cursor_is_valid(cursor);
        // A window's pointer has no place but the window's picture, so it is given in the
        // movie's picture: where the window's picture is scaled into the movie, it goes along.
        const QSize streamSize(int(format.size.width), int(format.size.height));
        const QPointF scale = desktopToStream(streamSize);
        sample.position = monitor.topLeft()
                          + QPoint(int(std::lround(cursor->position.x / scale.x())), int(std::lround(cursor->position.y / scale.y())));
        QRect pointerSpace(monitor.topLeft(), monitor.isEmpty() ? streamSize : monitor.size());
        if (settings.target.kind == ScreenGrabTarget::Kind::window && !movieSize.isEmpty() && !streamSize.isEmpty()) {
            if (!fitsMovie(streamSize, movieSize)) {
                const QRect place = scaledIntoMovie(streamSize, movieSize);
                sample.position = place.topLeft()
                                  + QPoint(int(std::lround(double(cursor->position.x) * place.width() / streamSize.width())),
                                           int(std::lround(double(cursor->position.y) * place.height() / streamSize.height())));
            }
            pointerSpace = QRect(QPoint(0, 0), movieSize);
        }
        // A bitmap comes only with a new shape (its offset is 0 otherwise); the id stays the same
        // on GNOME and KDE, which send a bitmap of no pixels while the pointer is hidden.
        if (sample.visible && cursor->bitmap_offset >= sizeof(spa_meta_cursor)) {
            const std::uint64_t bitmapEnd = std::uint64_t(cursor->bitmap_offset) + sizeof(spa_meta_bitmap);
            if (bitmapEnd <= buffer.cursor.size())
                takeShape(*cursor, std::uint32_t(buffer.cursor.size()));
        }
        if (pointerHidden)
            sample.visible = false;
        if (shapeSerial != lastShapeSent) {
            lastShapeSent = shapeSerial;
            sample.shape = shape;
            sample.hotSpot = hotSpot;
            sample.shapeName = shapeName;
        }
        if (sample.position == lastPointer && sample.visible == lastPointerVisible && sample.shape.isNull())
            return;
        lastPointer = sample.position;
        lastPointerVisible = sample.visible;
        lastPointerTime = sample.hostTime;
        const bool inPicture = settings.target.kind == ScreenGrabTarget::Kind::window;
        publishPointer({true, sample.hostTime, sample.position, sample.visible, pointerSpace, inPicture, shapeSerial, shapeName,
                        sample.hostTime});
        if (pointer)
            pointer(sample);
    }

    // The bitmap of `cursor`, which lies within its `metaSize` bytes of metadata.
    void takeShape(const spa_meta_cursor& cursor, std::uint32_t metaSize)
    {
        const auto* bitmap = SPA_PTROFF(&cursor, cursor.bitmap_offset, const spa_meta_bitmap);
        if (bitmap->size.width == 0 || bitmap->size.height == 0) {
            pointerHidden = true;
            return;
        }
        const auto bitmapLayout = layoutOf(bitmap->format);
        const std::uint64_t end = std::uint64_t(cursor.bitmap_offset) + bitmap->offset
                                  + std::uint64_t(bitmap->stride) * (bitmap->size.height - 1) + std::uint64_t(bitmap->size.width) * 4;
        if (!bitmapLayout || bitmap->size.width > kCursorSide || bitmap->size.height > kCursorSide
            || bitmap->stride < std::int32_t(bitmap->size.width * 4) || end > metaSize)
            return;
        pointerHidden = false;
        QImage image(int(bitmap->size.width), int(bitmap->size.height), QImage::Format_ARGB32);
        convertToBGRA(*bitmapLayout, SPA_PTROFF(bitmap, bitmap->offset, const std::uint8_t), bitmap->stride, image.bits(),
                      image.bytesPerLine(), image.width(), image.height());
        // A format without alpha is opaque (BGRx is copied as it is).
        if (!hasAlpha(*bitmapLayout)) {
            image.reinterpretAsFormat(QImage::Format_RGB32);
            image = image.convertToFormat(QImage::Format_ARGB32);
        }
        const QPoint spot(cursor.hotspot.x, cursor.hotspot.y);
        // The same bitmap again (a producer may send it with every buffer) is no new shape.
        if (image == shape && spot == hotSpot)
            return;
        shape = image;
        hotSpot = spot;
        shapeName = nameOfShape(image, spot);
        ++shapeSerial;
    }

    QByteArray nameOfShape(const QImage& image, QPoint spot)
    {
        const QByteArray key = QByteArray::number(spot.x()) + ',' + QByteArray::number(spot.y()) + ','
                               + QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        if (auto known = shapeNames.find(key); known != shapeNames.end())
            return known->second;
        if (shapeNames.size() > 256)
            shapeNames.clear();
        const QByteArray name = cursorTheme ? cursorTheme->nameOf(image, spot) : QByteArray();
        shapeNames.emplace(key, name);
        return name;
    }

    static bool hasPicture(const spa_buffer* buffer)
    {
        const auto* header = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if ((header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) || buffer->n_datas < 1)
            return false;
        const spa_data& plane = buffer->datas[0];
        // A chunk of no bytes is a pointer-only update.
        return plane.chunk && plane.chunk->size > 0 && !(plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    }

    // The pointer's metadata of `buffer`: the cursor alone, or with its bitmap up to the bitmap's
    // last byte; empty without one.
    static void copyCursor(const spa_buffer* buffer, std::vector<std::uint8_t>& into)
    {
        into.clear();
        const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
        if (!meta || !meta->data || meta->size < sizeof(spa_meta_cursor))
            return;
        const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
        std::uint64_t length = sizeof(spa_meta_cursor);
        if (cursor->bitmap_offset >= sizeof(spa_meta_cursor)
            && std::uint64_t(cursor->bitmap_offset) + sizeof(spa_meta_bitmap) <= meta->size) {
            const auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, const spa_meta_bitmap);
            const std::uint64_t rows = bitmap->size.height;
            length = std::uint64_t(cursor->bitmap_offset) + bitmap->offset + std::uint64_t(std::max(bitmap->stride, 0)) * rows;
            length = std::clamp<std::uint64_t>(length, std::uint64_t(cursor->bitmap_offset) + sizeof(spa_meta_bitmap), meta->size);
        }
        const auto* bytes = static_cast<const std::uint8_t*>(meta->data);
        into.assign(bytes, bytes + length);
    }

    // The picture of `buffer` cut to the area and converted into `into`, which only the caller
    // holds (else it gets new pixels); false when none can be read.
    static bool copyPicture(const spa_buffer* buffer, const Picturing& picturing, QImage& into)
    {
        const spa_data& plane = buffer->datas[0];
        if (!picturing.layout || picturing.crop.isEmpty() || plane.chunk->offset > plane.maxsize)
            return false;
        const QSize streamSize = picturing.streamSize;
        const std::int64_t stride = plane.chunk->stride > 0 ? plane.chunk->stride : std::int64_t(streamSize.width()) * 4;
        const std::uint64_t needed = std::uint64_t(plane.chunk->offset) + std::uint64_t(stride) * (streamSize.height() - 1)
                                     + std::uint64_t(streamSize.width()) * 4;
        if (stride < std::int64_t(streamSize.width()) * 4 || needed > plane.maxsize)
            return false;
        const std::uint8_t* pixels = nullptr;
        void* mapped = nullptr;
        std::size_t mappedLength = 0;
        if (plane.data) {
            pixels = static_cast<const std::uint8_t*>(plane.data);
        } else if (plane.type == SPA_DATA_DmaBuf && plane.fd >= 0) {
            mappedLength = std::size_t(plane.mapoffset) + plane.maxsize;
            mapped = ::mmap(nullptr, mappedLength, PROT_READ, MAP_SHARED, int(plane.fd), 0);
            if (mapped == MAP_FAILED)
                return false;
            dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
            ::ioctl(int(plane.fd), DMA_BUF_IOCTL_SYNC, &sync);
            pixels = static_cast<const std::uint8_t*>(mapped) + plane.mapoffset;
        } else {
            return false;
        }
        const QRect crop = picturing.crop;
        if (into.size() != crop.size() || into.format() != QImage::Format_RGB32 || !into.isDetached())
            into = QImage(crop.size(), QImage::Format_RGB32);
        const bool made = !into.isNull();
        if (made) {
            const std::uint8_t* origin = pixels + plane.chunk->offset + std::int64_t(crop.y()) * stride + std::int64_t(crop.x()) * 4;
            convertToBGRA(*picturing.layout, origin, stride, into.bits(), into.bytesPerLine(), crop.width(), crop.height());
        }
        if (mapped) {
            dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
            ::ioctl(int(plane.fd), DMA_BUF_IOCTL_SYNC, &sync);
            ::munmap(mapped, mappedLength);
        }
        return made;
    }

    // On PipeWire's data thread, in the cycle the buffers came in: each is copied and handed back at
    // once, whatever the loop is doing. Buffers kept until a busy take frees the loop leave the
    // producer short of buffers for the pointer's moves, and a new shape, which GNOME sends once,
    // went missing with them. The loop takes the copies.
    static void onProcess(void* data)
    {
        auto* self = static_cast<Impl*>(data);
        bool any = false;
        Picturing picturing;
        {
            std::lock_guard lock(self->receivedMutex);
            picturing = self->picturing;
        }
        while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream)) {
            any = true;
            const spa_buffer* buffer = next->buffer;
            const auto* header = static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
            Received got;
            got.pts = header ? header->pts : 0;
            copyCursor(buffer, got.cursor);
            // The picture from the newest buffer that has one: GNOME and KDE send buffers with the
            // pointer alone on every move, and a picture only when the screen changes.
            const bool picture = hasPicture(buffer) && copyPicture(buffer, picturing, self->copying);
            pw_stream_queue_buffer(self->stream, next);
            std::lock_guard lock(self->receivedMutex);
            // A loop held up this long loses the oldest moves, not memory.
            if (self->received.size() >= kKeptPointerChanges)
                self->received.erase(self->received.begin());
            if (!got.cursor.empty())
                self->received.push_back(std::move(got));
            if (picture) {
                std::swap(self->staged, self->copying);
                self->stagedNew = true;
            }
        }
        {
            std::lock_guard lock(self->receivedMutex);
            self->receivedUntil = hostSeconds();
        }
        if (any)
            pw_loop_signal_event(pw_thread_loop_get_loop(self->loop), self->receivedEvent);
    }

    static void onReceived(void* data, std::uint64_t)
    {
        static_cast<Impl*>(data)->takeReceived();
    }

    // Loop thread: what the data thread copied, pointer first (a new shape comes once, in whichever
    // buffer it changed), then the newest picture.
    void takeReceived()
    {
        bool picture = false;
        double until = 0;
        batch.clear();
        {
            std::lock_guard lock(receivedMutex);
            batch.swap(received);
            if (stagedNew) {
                // The picture before goes back to the data thread a picture later, by when the
                // movie's frame no longer shares it, so that it is written into, not made anew.
                QImage incoming = std::exchange(staged, std::move(spent));
                spent = std::exchange(latest, std::move(incoming));
                stagedNew = false;
                picture = true;
            }
            until = receivedUntil;
        }
        for (const Received& buffer : batch)
            takePointer(buffer);
        if (until > 0)
            publishPointerReadUntil(until);
        if (picture)
            takeLatest();
    }

    // `latest` is a new picture.
    void takeLatest()
    {
        latestIsNew = true;
        if (!firstPictureTaken) {
            if (heldBlackAt == 0 && isBlack(latest)) {
                heldBlack = std::exchange(latest, QImage());
                heldBlackAt = hostSeconds();
                latestIsNew = false;
            } else {
                // The next picture, black or not, is the screen's.
                firstPictureTaken = true;
                heldBlack = QImage();
            }
        }
    }

    double blackHoldSeconds() const
    {
        const spa_fraction rate = format.framerate.num > 0 ? format.framerate : format.max_framerate;
        const double streamFrame = rate.num > 0 ? std::min(1.0, double(rate.denom) / rate.num) : 0;
        return std::max({0.1, 2.0 / settings.framesPerSecond, 2 * streamFrame});
    }

    static bool isBlack(const QImage& picture)
    {
        for (int y = 0; y < picture.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                if ((row[x] & 0xf8f8f8) != 0)
                    return false;
        }
        return true;
    }

    static void onTick(void* data, std::uint64_t expirations)
    {
        auto* self = static_cast<Impl*>(data);
        // The tick's time before what came before it goes into it (a picture takes a while to
        // convert): the frames keep the ticks' own times.
        const double tickAt = hostSeconds();
        self->takeReceived();
        // A black first picture with no other after it a couple of the stream's frames on is the screen's.
        if (!self->heldBlack.isNull() && hostSeconds() - self->heldBlackAt >= self->blackHoldSeconds()) {
            self->latest = std::exchange(self->heldBlack, QImage());
            self->latestIsNew = true;
            self->firstPictureTaken = true;
        }
        // A tick on time finds the loop idle, every buffer sent until now read: a pointer that sent
        // nothing stayed put. A late one may have buffers waiting behind it.
        if (self->lastTickAt == 0 || tickAt - self->lastTickAt < 1.5 / self->settings.framesPerSecond)
            publishPointerReadUntil(tickAt);
        self->lastTickAt = tickAt;
        QSize movieSize;
        {
            std::lock_guard lock(self->mutex);
            if (self->endedOnce || self->size.isEmpty() || self->latest.isNull())
                return;
            movieSize = self->size;
            if (expirations > 1)
                self->statistics.ticksMissed += std::int64_t(expirations - 1);
            if (self->latestIsNew)
                ++self->statistics.framesDelivered;
            else
                ++self->statistics.framesSkippedUnchanged;
        }
        const double now = tickAt;
        if (self->latestIsNew) {
            if (fitsMovie(self->latest.size(), movieSize)) {
                self->movie = self->latest;
            } else {
                // The source changed size: scaled to fit, centred on black.
                if (self->movie.size() != movieSize)
                    self->movie = QImage(movieSize, QImage::Format_RGB32);
                self->movie.fill(Qt::black);
                const QRect place = scaledIntoMovie(self->latest.size(), movieSize);
                QPainter painter(&self->movie);
                painter.drawImage(place.topLeft(), self->latest.scaled(place.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            }
            self->latestIsNew = false;
            self->moviePicture = newScreenPictureNumber();
        }
        ScreenFrame frame;
        frame.bgra = self->movie.constBits();
        frame.bytesPerLine = self->movie.bytesPerLine();
        frame.width = movieSize.width();
        frame.height = movieSize.height();
        frame.hostTime = now;
        frame.picture = self->moviePicture;
        self->frames(frame);
    }
};

PortalScreenGrabber::PortalScreenGrabber(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

PortalScreenGrabber::~PortalScreenGrabber() = default;

QString PortalScreenGrabber::streamEndedText()
{
    return QStringLiteral("The recorded screen or window is no longer shared (it was closed, unplugged or the sharing was stopped); "
                          "the recording so far is kept.");
}

QString PortalScreenGrabber::pointerUnavailableText()
{
    return QStringLiteral("This desktop does not tell where the pointer is while sharing the screen, so this recording has no pointer path; "
                          "some such desktops draw the pointer into the picture even when asked not to.");
}

QString PortalScreenGrabber::ownWindowsVisibleText()
{
    return QStringLiteral("On Wayland the recording bar, camera bubbles and teleprompter cannot be left out of a display or area recording: "
                          "they appear in the movie where they lie over it.");
}

Result<std::unique_ptr<PortalScreenGrabber>> PortalScreenGrabber::start(const PortalGrabSettings& settings, FrameHandler frames,
                                                                        EndHandler ended, PointerHandler pointer)
{
    if (settings.framesPerSecond < 1 || settings.framesPerSecond > 240)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The frame rate must be between 1 and 240."));
    if (settings.target.kind == ScreenGrabTarget::Kind::area && settings.target.rect.isEmpty())
        return Error(ErrorKind::invalidArgument, QStringLiteral("The area to record is empty."));

    ScreenCastRequest request;
    request.source = settings.target.kind == ScreenGrabTarget::Kind::window ? ScreenCastRequest::Source::window
                                                                            : ScreenCastRequest::Source::monitor;
    request.restoreToken = settings.restoreToken;
    request.abandoned = settings.abandoned;
    auto session = ScreenCastSession::open(request);
    if (!session)
        return session.error();
    return start(std::move(session).value(), settings, std::move(frames), std::move(ended), std::move(pointer));
}

Result<std::unique_ptr<PortalScreenGrabber>> PortalScreenGrabber::start(std::unique_ptr<ScreenCastSession> session,
                                                                        const PortalGrabSettings& settings, FrameHandler frames,
                                                                        EndHandler ended, PointerHandler pointer)
{
    if (settings.framesPerSecond < 1 || settings.framesPerSecond > 240)
        return Error(ErrorKind::invalidArgument, QStringLiteral("The frame rate must be between 1 and 240."));
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->frames = std::move(frames);
    impl->ended = std::move(ended);
    impl->pointer = std::move(pointer);
    impl->session = std::move(session);
    if (settings.target.kind != ScreenGrabTarget::Kind::window) {
        impl->monitor = settings.display.geometry;
        if (impl->monitor.isEmpty())
            impl->monitor = QRect(impl->session->position().value_or(QPoint(0, 0)), impl->session->size());
        // A display take records the monitor picked in the chooser, which may be another display
        // than the one chosen before. A place the portal tells names it, but for 0,0, which
        // wlroots says of every output.
        const std::optional<QPoint> told = impl->session->position();
        const QSize toldSize = impl->session->size();
        if (settings.target.kind == ScreenGrabTarget::Kind::display && told && *told != QPoint(0, 0)
            && *told != impl->monitor.topLeft() && !toldSize.isEmpty())
            impl->monitor = QRect(*told, toldSize);
    }
    if (settings.target.kind == ScreenGrabTarget::Kind::area && !impl->monitor.isEmpty()
        && !impl->monitor.intersects(settings.target.rect))
        return Error(ErrorKind::invalidArgument, areaOffDisplayText());
    if (impl->session->pointerAsMetadata())
        impl->cursorTheme = CursorTheme::load(runningCursorTheme());
    auto remote = impl->session->openPipeWireRemote();
    if (!remote)
        return remote.error();

    initialisePipeWire();
    impl->loop = pw_thread_loop_new("kelvara-screen", nullptr);
    if (!impl->loop) {
        ::close(remote.value());
        return Error(ErrorKind::failed, ScreenCastSession::unavailableText(QStringLiteral("PipeWire could not be started")));
    }
    impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
    if (!impl->context || pw_thread_loop_start(impl->loop) < 0) {
        ::close(remote.value());
        return Error(ErrorKind::failed, ScreenCastSession::unavailableText(QStringLiteral("PipeWire could not be started")));
    }

    static const pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.error = &Impl::onCoreError;
        return events;
    }();
    static const pw_stream_events streamEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &Impl::onStateChanged;
        events.param_changed = &Impl::onParamChanged;
        events.process = &Impl::onProcess;
        return events;
    }();

    static const pw_registry_events registryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global_remove = &Impl::onGlobalRemoved;
        return events;
    }();

    Impl* self = impl.get();
    pw_thread_loop_lock(self->loop);
    // The core owns the descriptor from here on.
    self->core = pw_context_connect_fd(self->context, remote.value(), nullptr, 0);
    int connected = self->core ? 0 : -errno;
    if (self->core) {
        pw_core_add_listener(self->core, &self->coreListener, &coreEvents, self);
        self->registry = pw_core_get_registry(self->core, PW_VERSION_REGISTRY, 0);
        if (self->registry)
            pw_registry_add_listener(self->registry, &self->registryListener, &registryEvents, self);
        self->stream = pw_stream_new(self->core, "Kelvara screen",
                                     pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Screen",
                                                       nullptr));
    }
    if (self->stream)
        self->receivedEvent = pw_loop_add_event(pw_thread_loop_get_loop(self->loop), &Impl::onReceived, self);
    if (self->stream && self->receivedEvent) {
        pw_stream_add_listener(self->stream, &self->streamListener, &streamEvents, self);
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
        const spa_rectangle smallest = SPA_RECTANGLE(1, 1);
        const spa_rectangle largest = SPA_RECTANGLE(kMaximumSide, kMaximumSide);
        const spa_fraction rate = SPA_FRACTION(std::uint32_t(settings.framesPerSecond), 1);
        const spa_fraction slowest = SPA_FRACTION(0, 1);
        const spa_fraction fastest = SPA_FRACTION(1000, 1);
        const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(7, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_xRGB,
                                   SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_ARGB),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
        connected = pw_stream_connect(self->stream, PW_DIRECTION_INPUT, self->session->nodeID(),
                                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT
                                                      | PW_STREAM_FLAG_RT_PROCESS), &format, 1);
        self->timer = pw_loop_add_timer(pw_thread_loop_get_loop(self->loop), &Impl::onTick, self);
        timespec first{0, 1};
        timespec interval{0, long(1000000000L / settings.framesPerSecond)};
        if (self->timer)
            pw_loop_update_timer(pw_thread_loop_get_loop(self->loop), self->timer, &first, &interval, false);
    }
    pw_thread_loop_unlock(self->loop);
    if (!self->stream || connected < 0)
        return Error(ErrorKind::failed, ScreenCastSession::unavailableText(QStringLiteral("the stream could not be connected: %1")
                                                                               .arg(QString::fromUtf8(spa_strerror(connected)))));

    {
        std::unique_lock lock(self->mutex);
        self->changed.wait_for(lock, settings.formatTimeout, [self] { return !self->size.isEmpty() || self->failure; });
        if (self->size.isEmpty())
            return self->failure ? *self->failure
                                 : Error(ErrorKind::failed, ScreenCastSession::unavailableText(QStringLiteral("the stream did not begin")));
        if (!self->session->pointerAsMetadata())
            self->warnings.push_back(pointerUnavailableText());
        if (settings.target.kind != ScreenGrabTarget::Kind::window)
            self->warnings.push_back(ownWindowsVisibleText());
    }
    return std::unique_ptr<PortalScreenGrabber>(new PortalScreenGrabber(std::move(impl)));
}

QSize PortalScreenGrabber::size() const
{
    std::lock_guard lock(d->mutex);
    return d->size;
}

ScreenGrabStatistics PortalScreenGrabber::statistics() const
{
    std::lock_guard lock(d->mutex);
    return d->statistics;
}

std::vector<QString> PortalScreenGrabber::warnings() const
{
    std::lock_guard lock(d->mutex);
    return d->warnings;
}

QString PortalScreenGrabber::restoreToken() const
{
    return d->session->restoreToken();
}

QRect PortalScreenGrabber::monitor() const
{
    return d->monitor;
}

bool PortalScreenGrabber::pointerAvailable() const
{
    return d->session->pointerAsMetadata();
}

} // namespace kelvara
