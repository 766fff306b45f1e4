#include "platform/capture/SyntheticCamera.h"

#include "platform/capture/CaptureClock.h"

#include <QPainter>

#include <linux/videodev2.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace kelvara {

namespace {

class SyntheticStream : public CameraStream {
public:
    SyntheticStream(const SyntheticCameraSpec& spec)
        : CameraStream(spec.uniqueID, spec.name, spec.size, spec.frameRate > 0 ? spec.frameRate : 30)
    {
    }

    ~SyntheticStream() override { stop(); }

    void start()
    {
        m_thread = std::thread([this] { run(); });
        pthread_setname_np(m_thread.native_handle(), "kelvara-synthcam");
    }

    void unplug()
    {
        {
            std::lock_guard lock(m_mutex);
            m_unplugged = true;
        }
        m_wake.notify_all();
    }

private:
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void run()
    {
        const double period = 1.0 / frameRate();
        const double start = hostSeconds();
        for (std::int64_t n = 0;; ++n) {
            const double due = start + double(n) * period;
            {
                std::unique_lock lock(m_mutex);
                const auto wait = std::chrono::duration<double>(std::max(0.0, due - hostSeconds()));
                m_wake.wait_for(lock, wait, [&] { return m_stopping || m_unplugged; });
                if (m_stopping)
                    return;
                if (m_unplugged)
                    break;
            }
            publish(CameraFrame{picture(n), due});
        }
        publishEnd(Error(ErrorKind::notFound, QStringLiteral("The camera “%1” stopped delivering pictures.").arg(deviceName())));
    }

    QImage picture(std::int64_t n) const
    {
        const QSize size = frameSize();
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(int(n * 3 % 360), 160, 200));
        QPainter painter(&image);
        const int bar = std::max(8, size.width() / 16);
        painter.fillRect(int(n * 4 % std::max(1, size.width())), 0, bar, size.height(), Qt::white);
        return image;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_unplugged = false;
    std::thread m_thread;
};

} // namespace

SyntheticCameraBackend::SyntheticCameraBackend(std::vector<SyntheticCameraSpec> cameras) : m_specs(std::move(cameras)) {}

std::vector<CameraDeviceInfo> SyntheticCameraBackend::cameras()
{
    std::lock_guard lock(m_mutex);
    std::vector<CameraDeviceInfo> result;
    for (const auto& spec : m_specs)
        if (!m_unplugged.count(spec.uniqueID))
            result.push_back({spec.uniqueID, spec.name, {{V4L2_PIX_FMT_YUYV, spec.size}}});
    return result;
}

void SyntheticCameraBackend::unplug(const QString& uniqueID)
{
    std::shared_ptr<CameraStream> open;
    {
        std::lock_guard lock(m_mutex);
        m_unplugged.insert(uniqueID);
        if (auto it = m_streams.find(uniqueID); it != m_streams.end())
            open = it->second.lock();
    }
    if (open)
        static_cast<SyntheticStream*>(open.get())->unplug();
}

Result<std::shared_ptr<CameraStream>> SyntheticCameraBackend::openDevice(const CameraDeviceInfo& device, const std::vector<QSize>&)
{
    std::lock_guard lock(m_mutex);
    for (const auto& spec : m_specs) {
        if (spec.uniqueID != device.uniqueID || m_unplugged.count(spec.uniqueID))
            continue;
        auto stream = std::make_shared<SyntheticStream>(spec);
        stream->start();
        m_streams[spec.uniqueID] = stream;
        return std::shared_ptr<CameraStream>(std::move(stream));
    }
    return Error(ErrorKind::notFound, QStringLiteral("The camera is no longer connected."));
}

} // namespace kelvara
