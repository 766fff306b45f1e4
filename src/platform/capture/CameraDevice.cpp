#include "platform/capture/CameraDevice.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>

namespace kelvara {

namespace {

bool isCompressed(std::uint32_t pixelFormat)
{
    return pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG;
}

} // namespace

std::optional<CameraFormat> chooseCameraFormat(const std::vector<CameraFormat>& offered, const std::vector<QSize>& wanted)
{
    if (offered.empty())
        return std::nullopt;
    auto bestAt = [&](QSize size) -> std::optional<CameraFormat> {
        std::optional<CameraFormat> best;
        for (const auto& format : offered)
            if (format.size == size && (!best || (isCompressed(format.pixelFormat) && !isCompressed(best->pixelFormat))))
                best = format;
        return best;
    };
    for (const QSize& size : wanted)
        if (auto exact = bestAt(size))
            return exact;
    const QSize target = wanted.empty() ? QSize(1920, 1080) : wanted.front();
    const double targetArea = double(target.width()) * target.height();
    QSize nearest = offered.front().size;
    auto distance = [&](QSize size) { return std::abs(std::log(double(size.width()) * size.height() / targetArea)); };
    for (const auto& format : offered) {
        const double d = distance(format.size);
        const double n = distance(nearest);
        // Equally near: the larger picture.
        if (d < n - 1e-9 || (std::abs(d - n) <= 1e-9 && qint64(format.size.width()) * format.size.height() > qint64(nearest.width()) * nearest.height()))
            nearest = format.size;
    }
    return bestAt(nearest);
}

CameraStream::Subscription& CameraStream::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        reset();
        m_stream = std::move(other.m_stream);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void CameraStream::Subscription::reset()
{
    if (m_stream)
        m_stream->unsubscribe(m_id);
    m_stream.reset();
    m_id = 0;
}

CameraStream::CameraStream(QString deviceID, QString deviceName, QSize frameSize, double frameRate)
    : m_deviceID(std::move(deviceID)), m_deviceName(std::move(deviceName)), m_frameSize(frameSize), m_frameRate(frameRate)
{
}

CameraStream::Subscription CameraStream::subscribe(FrameHandler frames, EndHandler ended)
{
    std::optional<Error> end;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextID++;
        end = m_end;
        if (!end)
            m_handlers.emplace(id, Handlers{std::move(frames), ended});
    }
    if (end && ended)
        ended(*end);
    return Subscription(shared_from_this(), id);
}

bool CameraStream::hasEnded() const
{
    std::lock_guard lock(m_mutex);
    return m_end.has_value();
}

void CameraStream::unsubscribe(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    m_handlers.erase(id);
}

void CameraStream::publish(const CameraFrame& frame)
{
    std::lock_guard lock(m_mutex);
    for (auto& [id, handlers] : m_handlers)
        if (handlers.frames)
            handlers.frames(frame);
}

void CameraStream::publishEnd(const Error& error)
{
    std::lock_guard lock(m_mutex);
    if (m_end)
        return;
    m_end = error;
    for (auto& [id, handlers] : m_handlers)
        if (handlers.ended)
            handlers.ended(error);
    m_handlers.clear();
}

Result<std::shared_ptr<CameraStream>> CameraBackend::open(const QString& uniqueID, const std::vector<QSize>& wanted)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_open.find(uniqueID); it != m_open.end()) {
        if (auto running = it->second.lock(); running && !running->hasEnded())
            return running;
        m_open.erase(it);
    }
    const auto listed = cameras();
    const auto device = std::find_if(listed.begin(), listed.end(), [&](const CameraDeviceInfo& d) { return d.uniqueID == uniqueID; });
    if (device == listed.end())
        return Error(ErrorKind::notFound, QStringLiteral("The camera is no longer connected."));
    auto stream = openDevice(*device, wanted);
    if (!stream)
        return stream.error();
    m_open[uniqueID] = stream.value();
    return stream;
}

} // namespace kelvara
