#include "platform/capture/V4L2Camera.h"

#include "core/FileDescriptor.h"
#include "core/SystemError.h"
#include "platform/media/CameraFrameDecoder.h"
#include "platform/capture/CaptureClock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <linux/videodev2.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kelvara {

namespace {

// A device path within the folder, opened for streaming; nothing for what is not a character
// device, without following a link.
FileDescriptor openNode(const QString& path)
{
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid())
        return fd;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISCHR(info.st_mode))
        return FileDescriptor();
    return fd;
}

int xioctl(int fd, unsigned long request, void* argument)
{
    int rc = 0;
    do
        rc = ::ioctl(fd, request, argument);
    while (rc < 0 && errno == EINTR);
    return rc;
}

QString fixedString(const __u8* text, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(text), int(strnlen(reinterpret_cast<const char*>(text), size)));
}

std::optional<CameraDeviceInfo> describe(const QString& path)
{
    const FileDescriptor fd = openNode(path);
    if (!fd.valid())
        return std::nullopt;
    v4l2_capability caps{};
    if (xioctl(fd.get(), VIDIOC_QUERYCAP, &caps) < 0)
        return std::nullopt;
    const std::uint32_t capabilities = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (!(capabilities & V4L2_CAP_VIDEO_CAPTURE) || !(capabilities & V4L2_CAP_STREAMING))
        return std::nullopt;
    CameraDeviceInfo info;
    info.localizedName = fixedString(caps.card, sizeof caps.card);
    info.uniqueID = info.localizedName + QLatin1Char('@') + fixedString(caps.bus_info, sizeof caps.bus_info);
    for (std::uint32_t index = 0; index < 64; ++index) {
        v4l2_fmtdesc format{};
        format.index = index;
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd.get(), VIDIOC_ENUM_FMT, &format) < 0)
            break;
        if (!CameraFrameDecoder::supports(format.pixelformat))
            continue;
        const auto ask = [&](v4l2_frmsizeenum& size) {
            size.pixel_format = format.pixelformat;
            return xioctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &size) == 0;
        };
        for (const QSize& size : offeredFrameSizes(ask))
            info.formats.push_back({format.pixelformat, size});
    }
    if (info.formats.empty())
        return std::nullopt;
    return info;
}

struct MappedBuffer {
    void* start = MAP_FAILED;
    std::size_t length = 0;
};

class V4L2Stream : public CameraStream {
public:
    V4L2Stream(QString id, QString name, QSize size, double rate, FileDescriptor fd, std::vector<MappedBuffer> buffers,
               std::unique_ptr<CameraFrameDecoder> decoder, FileDescriptor wake)
        : CameraStream(std::move(id), std::move(name), size, rate), m_fd(std::move(fd)), m_buffers(std::move(buffers)),
          m_decoder(std::move(decoder)), m_wake(std::move(wake))
    {
    }

    ~V4L2Stream() override
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(m_wake.get(), &one, sizeof one);
            m_thread.join();
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(m_fd.get(), VIDIOC_STREAMOFF, &type);
        for (auto& buffer : m_buffers)
            if (buffer.start != MAP_FAILED)
                ::munmap(buffer.start, buffer.length);
    }

    void start()
    {
        m_thread = std::thread([this] { run(); });
        pthread_setname_np(m_thread.native_handle(), "kelvara-camera");
    }

private:
    void run()
    {
        pollfd fds[2] = {{m_fd.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        for (;;) {
            const int rc = ::poll(fds, 2, 2000);
            if (rc < 0 && errno == EINTR)
                continue;
            if (fds[1].revents & POLLIN)
                return;
            if (rc < 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
                lost(errno);
                return;
            }
            if (rc == 0)
                continue;  // a camera may pause; only an error ends the stream
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(m_fd.get(), VIDIOC_DQBUF, &buffer) < 0) {
                if (errno == EAGAIN)
                    continue;
                lost(errno);
                return;
            }
            const double hostTime = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC
                                        ? double(buffer.timestamp.tv_sec) + double(buffer.timestamp.tv_usec) * 1e-6
                                        : hostSeconds();
            if (buffer.index < m_buffers.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
                const auto& mapped = m_buffers[buffer.index];
                const std::size_t used = std::min<std::size_t>(buffer.bytesused, mapped.length);
                // A damaged frame is skipped; the next one may be whole.
                if (auto image = m_decoder->decode(static_cast<const std::uint8_t*>(mapped.start), used))
                    publish(CameraFrame{std::move(image).value(), hostTime});
            }
            if (xioctl(m_fd.get(), VIDIOC_QBUF, &buffer) < 0) {
                lost(errno);
                return;
            }
        }
    }

    void lost(int code)
    {
        publishEnd(Error(code == 0 || code == ENODEV ? ErrorKind::notFound : errorKindOfErrno(code),
                         QStringLiteral("The camera “%1” stopped delivering pictures.").arg(deviceName())));
    }

    FileDescriptor m_fd;
    std::vector<MappedBuffer> m_buffers;
    std::unique_ptr<CameraFrameDecoder> m_decoder;
    FileDescriptor m_wake;
    std::thread m_thread;
};

} // namespace

std::vector<QSize> offeredFrameSizes(const std::function<bool(v4l2_frmsizeenum&)>& ask)
{
    std::vector<QSize> sizes;
    static const QSize common[] = {{640, 480}, {1280, 720}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
    for (std::uint32_t index = 0; index < 256; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        if (!ask(size))
            break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            // Sizes no picture can have would only fail later, when the camera is opened.
            const auto usable = [](std::uint32_t side) { return side > 0 && side <= CameraFrameDecoder::maximumSide; };
            if (usable(size.discrete.width) && usable(size.discrete.height))
                sizes.emplace_back(int(size.discrete.width), int(size.discrete.height));
            continue;
        }
        const auto& range = size.stepwise;
        for (const QSize& candidate : common) {
            const auto w = std::uint32_t(candidate.width());
            const auto h = std::uint32_t(candidate.height());
            if (w >= range.min_width && w <= range.max_width && h >= range.min_height && h <= range.max_height
                && (range.step_width == 0 || (w - range.min_width) % range.step_width == 0)
                && (range.step_height == 0 || (h - range.min_height) % range.step_height == 0))
                sizes.push_back(candidate);
        }
        break;
    }
    return sizes;
}

std::vector<CameraDeviceInfo> listV4L2Cameras(const QString& folder)
{
    static const QRegularExpression deviceName(QStringLiteral("^video[0-9]+$"));
    std::vector<std::pair<int, CameraDeviceInfo>> found;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!deviceName.match(name).hasMatch())
            continue;
        if (auto info = describe(dir.filePath(name)))
            found.emplace_back(name.mid(5).toInt(), std::move(*info));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CameraDeviceInfo> result;
    for (auto& entry : found) {
        // One camera may offer several capture nodes; the first stands for it.
        CameraDeviceInfo& info = entry.second;
        if (std::none_of(result.begin(), result.end(), [&](const CameraDeviceInfo& r) { return r.uniqueID == info.uniqueID; }))
            result.push_back(std::move(info));
    }
    return result;
}

Result<std::shared_ptr<CameraStream>> V4L2CameraBackend::openDevice(const CameraDeviceInfo& device, const std::vector<QSize>& wanted)
{
    // Find the node again: numbers change when cameras come and go.
    static const QRegularExpression deviceName(QStringLiteral("^video[0-9]+$"));
    const QDir dir(m_folder);
    FileDescriptor fd;
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!deviceName.match(name).hasMatch())
            continue;
        if (auto info = describe(dir.filePath(name)); info && info->uniqueID == device.uniqueID) {
            fd = openNode(dir.filePath(name));
            if (!fd.valid())
                return systemError(errno, QStringLiteral("The camera “%1” cannot be opened").arg(device.localizedName));
            break;
        }
    }
    if (!fd.valid())
        return Error(ErrorKind::notFound, QStringLiteral("The camera “%1” is no longer connected.").arg(device.localizedName));

    const auto chosen = chooseCameraFormat(device.formats, wanted);
    if (!chosen)
        return Error(ErrorKind::unsupported, QStringLiteral("The camera “%1” offers no picture format Kelvara can read.").arg(device.localizedName));
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = std::uint32_t(chosen->size.width());
    format.fmt.pix.height = std::uint32_t(chosen->size.height());
    format.fmt.pix.pixelformat = chosen->pixelFormat;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(fd.get(), VIDIOC_S_FMT, &format) < 0)
        return systemError(errno, QStringLiteral("The camera “%1” cannot be set up").arg(device.localizedName));
    const QSize size(int(format.fmt.pix.width), int(format.fmt.pix.height));
    // Raw rows lie bytesperline apart (a driver may pad them), and a frame fills at least sizeimage.
    auto decoder = CameraFrameDecoder::create(format.fmt.pix.pixelformat, size, format.fmt.pix.bytesperline);
    if (!decoder)
        return decoder.error();
    const std::size_t frameBytes = decoder.value()->frameBytes();
    if (format.fmt.pix.sizeimage < frameBytes)
        return Error(ErrorKind::unsupported, QStringLiteral("The camera “%1” describes frames too small for their pictures.").arg(device.localizedName));

    double rate = 30;
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe = {1, 30};
    if (xioctl(fd.get(), VIDIOC_S_PARM, &parameters) == 0 && parameters.parm.capture.timeperframe.numerator > 0)
        rate = double(parameters.parm.capture.timeperframe.denominator) / parameters.parm.capture.timeperframe.numerator;

    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd.get(), VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
        return systemError(errno, QStringLiteral("The camera “%1” is in use or cannot stream").arg(device.localizedName));
    std::vector<MappedBuffer> buffers(request.count);
    auto unmapAll = [&] {
        for (auto& b : buffers)
            if (b.start != MAP_FAILED)
                ::munmap(b.start, b.length);
    };
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(fd.get(), VIDIOC_QUERYBUF, &buffer) < 0) {
            const int code = errno;
            unmapAll();
            return systemError(code, QStringLiteral("The camera “%1” cannot stream").arg(device.localizedName));
        }
        if (buffer.length < frameBytes) {
            unmapAll();
            return Error(ErrorKind::unsupported, QStringLiteral("The camera “%1” offers buffers too small for its pictures.").arg(device.localizedName));
        }
        buffers[i].length = buffer.length;
        buffers[i].start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), buffer.m.offset);
        if (buffers[i].start == MAP_FAILED || xioctl(fd.get(), VIDIOC_QBUF, &buffer) < 0) {
            const int code = errno;
            unmapAll();
            return systemError(code, QStringLiteral("The camera “%1” cannot stream").arg(device.localizedName));
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd.get(), VIDIOC_STREAMON, &type) < 0) {
        const int code = errno;
        unmapAll();
        return systemError(code, QStringLiteral("The camera “%1” cannot stream").arg(device.localizedName));
    }
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        const int code = errno;
        xioctl(fd.get(), VIDIOC_STREAMOFF, &type);
        unmapAll();
        return systemError(code, QStringLiteral("The camera “%1” cannot stream").arg(device.localizedName));
    }
    auto stream = std::make_shared<V4L2Stream>(device.uniqueID, device.localizedName, size, rate, std::move(fd),
                                               std::move(buffers), std::move(decoder).value(), std::move(wake));
    stream->start();
    return std::shared_ptr<CameraStream>(std::move(stream));
}

std::shared_ptr<CameraBackend> systemCameraBackend()
{
    static const auto backend = std::make_shared<V4L2CameraBackend>();
    return backend;
}

} // namespace kelvara
