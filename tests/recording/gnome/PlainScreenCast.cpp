#include "PlainScreenCast.h"

#include "platform/capture/CaptureClock.h"

#include <QString>
#include <QtGlobal>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>

namespace kelvara::test {

struct PlainScreenCast::Impl {
    PictureReader readPicture;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    int syncWanted = -1;
    bool synced = false;
    std::set<std::uint32_t> videoNodes;  // loop thread
    spa_video_info_raw format{};

    mutable std::mutex mutex;
    std::vector<Sample> samples;
    std::vector<Shape> shapes;

    static void onDone(void* data, std::uint32_t id, int seq)
    {
        auto* self = static_cast<Impl*>(data);
        if (id == PW_ID_CORE && seq == self->syncWanted) {
            self->synced = true;
            pw_thread_loop_signal(self->loop, false);
        }
    }

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props)
    {
        auto* self = static_cast<Impl*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props)
            return;
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        // Mutter's casts are streams of their own (Stream/Output/Video); other producers' nodes may be sources.
        if (mediaClass && (std::strcmp(mediaClass, "Stream/Output/Video") == 0 || std::strcmp(mediaClass, "Video/Source") == 0))
            self->videoNodes.insert(id);
    }

    static void onGlobalRemove(void* data, std::uint32_t id) { static_cast<Impl*>(data)->videoNodes.erase(id); }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<Impl*>(data);
        if (!param || id != SPA_PARAM_Format)
            return;
        spa_video_info_raw format{};
        if (spa_format_video_raw_parse(param, &format) >= 0)
            self->format = format;
        // What a recorder asks for: pictures in shared memory, the pointer as metadata with room
        // for a bitmap.
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const auto cursorSize = [](int side) {
            return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t(side) * std::size_t(side) * 4);
        };
        const spa_pod* params[3] = {
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
                SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
                SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                                                   SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                                                   SPA_POD_Int(sizeof(spa_meta_header)))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(cursorSize(64), cursorSize(1), cursorSize(384))))};
        pw_stream_update_params(self->stream, params, 3);
    }

    // The bitmap of `cursor` as ARGB32, within the metadata's `size` bytes; nullopt when it does not fit.
    static std::optional<Shape> shapeOf(const spa_meta_cursor* cursor, std::uint32_t size)
    {
        if (std::uint64_t(cursor->bitmap_offset) + sizeof(spa_meta_bitmap) > size)
            return std::nullopt;
        const auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, const spa_meta_bitmap);
        Shape shape;
        shape.hotSpot = QPoint(cursor->hotspot.x, cursor->hotspot.y);
        const int width = int(bitmap->size.width), height = int(bitmap->size.height);
        if (width == 0 || height == 0)
            return shape;
        const std::uint64_t end = std::uint64_t(cursor->bitmap_offset) + bitmap->offset + std::uint64_t(bitmap->stride) * std::uint64_t(height);
        if (width > 384 || height > 384 || bitmap->stride < width * 4 || end > size)
            return std::nullopt;
        QImage::Format layout;
        switch (bitmap->format) {
        case SPA_VIDEO_FORMAT_RGBA: layout = QImage::Format_RGBA8888; break;
        case SPA_VIDEO_FORMAT_BGRA: layout = QImage::Format_ARGB32; break;
        default: return std::nullopt;
        }
        const QImage view(SPA_PTROFF(bitmap, bitmap->offset, const uchar), width, height, bitmap->stride, layout);
        shape.image = view.convertToFormat(QImage::Format_ARGB32);
        return shape;
    }

    static void onProcess(void* data)
    {
        auto* self = static_cast<Impl*>(data);
        while (pw_buffer* taken = pw_stream_dequeue_buffer(self->stream)) {
            spa_buffer* buffer = taken->buffer;
            Sample sample;
            sample.hostTime = hostSeconds();
            std::optional<Shape> shape;
            if (const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor); meta && meta->data && meta->size >= sizeof(spa_meta_cursor)) {
                const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
                sample.pointerValid = spa_meta_cursor_is_valid(cursor);
                sample.position = QPoint(cursor->position.x, cursor->position.y);
                if (sample.pointerValid && cursor->bitmap_offset >= sizeof(spa_meta_cursor))
                    shape = shapeOf(cursor, meta->size);
            }
            if (self->readPicture && buffer->n_datas > 0 && buffer->datas[0].data && buffer->datas[0].chunk
                && buffer->datas[0].chunk->size > 0 && self->format.size.width > 0) {
                const spa_data& plane = buffer->datas[0];
                const int stride = plane.chunk->stride > 0 ? plane.chunk->stride : int(self->format.size.width * 4);
                if (std::uint64_t(plane.chunk->offset) + std::uint64_t(stride) * self->format.size.height <= plane.maxsize)
                    sample.picture = self->readPicture(static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset,
                                                       int(self->format.size.width), int(self->format.size.height), stride);
            }
            {
                std::lock_guard lock(self->mutex);
                if (shape)
                    self->shapes.push_back(std::move(*shape));
                sample.shape = int(self->shapes.size()) - 1;
                self->samples.push_back(sample);
            }
            pw_stream_queue_buffer(self->stream, taken);
        }
    }
};

namespace {
const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = &PlainScreenCast::Impl::onDone;
    return events;
}();
const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &PlainScreenCast::Impl::onGlobal;
    events.global_remove = &PlainScreenCast::Impl::onGlobalRemove;
    return events;
}();
const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.param_changed = &PlainScreenCast::Impl::onParamChanged;
    events.process = &PlainScreenCast::Impl::onProcess;
    return events;
}();

int pipeWireSocket()
{
    const QByteArray path = (qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pipewire-0")).toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

PlainScreenCast::PlainScreenCast(PictureReader readPicture) : m_impl(std::make_unique<Impl>())
{
    pw_init(nullptr, nullptr);
    m_impl->readPicture = std::move(readPicture);
    m_impl->loop = pw_thread_loop_new("plain-cast", nullptr);
    if (!m_impl->loop)
        return;
    m_impl->context = pw_context_new(pw_thread_loop_get_loop(m_impl->loop), nullptr, 0);
    const int fd = pipeWireSocket();
    if (!m_impl->context || fd < 0 || pw_thread_loop_start(m_impl->loop) < 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    pw_thread_loop_lock(m_impl->loop);
    m_impl->core = pw_context_connect_fd(m_impl->context, fd, nullptr, 0);
    if (m_impl->core) {
        pw_core_add_listener(m_impl->core, &m_impl->coreListener, &coreEvents, m_impl.get());
        m_impl->registry = pw_core_get_registry(m_impl->core, PW_VERSION_REGISTRY, 0);
        if (m_impl->registry)
            pw_registry_add_listener(m_impl->registry, &m_impl->registryListener, &registryEvents, m_impl.get());
    }
    pw_thread_loop_unlock(m_impl->loop);
}

PlainScreenCast::~PlainScreenCast()
{
    if (!m_impl->loop)
        return;
    pw_thread_loop_stop(m_impl->loop);
    if (m_impl->stream)
        pw_stream_destroy(m_impl->stream);
    if (m_impl->registry)
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_impl->registry));
    if (m_impl->core)
        pw_core_disconnect(m_impl->core);
    if (m_impl->context)
        pw_context_destroy(m_impl->context);
    pw_thread_loop_destroy(m_impl->loop);
}

bool PlainScreenCast::connected() const
{
    return m_impl->registry != nullptr;
}

std::set<std::uint32_t> PlainScreenCast::videoSources()
{
    if (!connected())
        return {};
    pw_thread_loop_lock(m_impl->loop);
    m_impl->synced = false;
    m_impl->syncWanted = pw_core_sync(m_impl->core, PW_ID_CORE, 0);
    while (!m_impl->synced)
        if (pw_thread_loop_timed_wait(m_impl->loop, 10) != 0)
            break;
    const std::set<std::uint32_t> nodes = m_impl->videoNodes;
    pw_thread_loop_unlock(m_impl->loop);
    return nodes;
}

bool PlainScreenCast::start(std::uint32_t node)
{
    if (!connected() || m_impl->stream)
        return false;
    pw_thread_loop_lock(m_impl->loop);
    m_impl->stream = pw_stream_new(m_impl->core, "plain screen-cast consumer",
                                   pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                                                     "Screen", nullptr));
    int connected = -1;
    if (m_impl->stream) {
        pw_stream_add_listener(m_impl->stream, &m_impl->streamListener, &streamEvents, m_impl.get());
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
        const spa_rectangle smallest = SPA_RECTANGLE(1, 1);
        const spa_rectangle largest = SPA_RECTANGLE(16384, 16384);
        const spa_fraction rate = SPA_FRACTION(60, 1);
        const spa_fraction slowest = SPA_FRACTION(0, 1);
        const spa_fraction fastest = SPA_FRACTION(1000, 1);
        const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size,
            SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
        connected = pw_stream_connect(m_impl->stream, PW_DIRECTION_INPUT, node,
                                      pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT),
                                      &format, 1);
    }
    pw_thread_loop_unlock(m_impl->loop);
    return connected >= 0;
}

std::vector<PlainScreenCast::Sample> PlainScreenCast::samples() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->samples;
}

std::vector<PlainScreenCast::Shape> PlainScreenCast::shapes() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->shapes;
}

std::size_t PlainScreenCast::count() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->samples.size();
}

} // namespace kelvara::test
