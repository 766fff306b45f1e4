#pragma once

// Cameras: what the system offers, and open cameras delivering frames. An open camera is shared:
// asking for a camera that is already open (the other camera slot, or a preview) gets the same
// stream, at the size it already runs at, because one device cannot stream to two readers.

#include "core/Result.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

struct CameraFormat {
    std::uint32_t pixelFormat = 0;  // V4L2 four-character code
    QSize size;

    bool operator==(const CameraFormat&) const = default;
};

struct CameraDeviceInfo {
    QString uniqueID;       // stable while the camera stays on the same port
    QString localizedName;  // the name people see
    std::vector<CameraFormat> formats;  // those we can decode

    bool operator==(const CameraDeviceInfo&) const = default;
};

struct CameraFrame {
    QImage image;         // Format_RGB32: BGRA bytes in memory
    double hostTime = 0;  // capture time, hostSeconds()
};

// The format to ask a camera for: the first of `wanted` that it offers exactly, else the offered
// size nearest to the first of `wanted`; at that size a compressed format before a raw one, since
// raw frames of large sizes do not fit through USB at full rate.
std::optional<CameraFormat> chooseCameraFormat(const std::vector<CameraFormat>& offered, const std::vector<QSize>& wanted);

class CameraStream : public std::enable_shared_from_this<CameraStream> {
public:
    using FrameHandler = std::function<void(const CameraFrame&)>;
    using EndHandler = std::function<void(const Error&)>;

    // Keeps the stream open and its handlers called; once it is gone (or reset) no handler of it
    // runs any more. Never destroyed from within one of its own handlers.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::shared_ptr<CameraStream> stream, std::uint64_t id) : m_stream(std::move(stream)), m_id(id) {}
        ~Subscription() { reset(); }
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        void reset();
        const std::shared_ptr<CameraStream>& stream() const { return m_stream; }

    private:
        std::shared_ptr<CameraStream> m_stream;
        std::uint64_t m_id = 0;
    };

    virtual ~CameraStream() = default;
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    const QString& deviceID() const { return m_deviceID; }
    const QString& deviceName() const { return m_deviceName; }
    QSize frameSize() const { return m_frameSize; }
    double frameRate() const { return m_frameRate; }

    // Handlers run on the stream's capture thread. A stream that has ended already calls `ended`
    // at once, on the caller's thread.
    [[nodiscard]] Subscription subscribe(FrameHandler frames, EndHandler ended);
    bool hasEnded() const;

protected:
    CameraStream(QString deviceID, QString deviceName, QSize frameSize, double frameRate);
    // From the capture thread.
    void publish(const CameraFrame& frame);
    // Once, when the camera stops delivering for good.
    void publishEnd(const Error& error);

private:
    struct Handlers {
        FrameHandler frames;
        EndHandler ended;
    };
    void unsubscribe(std::uint64_t id);

    QString m_deviceID;
    QString m_deviceName;
    QSize m_frameSize;
    double m_frameRate;
    mutable std::mutex m_mutex;  // held while handlers run, so unsubscribing waits for them
    std::map<std::uint64_t, Handlers> m_handlers;
    std::uint64_t m_nextID = 1;
    std::optional<Error> m_end;
};

// Lists and opens cameras; one stream per camera, shared by everyone who opens it.
class CameraBackend {
public:
    virtual ~CameraBackend() = default;

    // Quick: no camera is opened for streaming.
    virtual std::vector<CameraDeviceInfo> cameras() = 0;

    // Opens the camera (blocking: not on the main thread), asking for the format nearest to
    // `wanted` (see chooseCameraFormat), or returns the stream already open on it.
    Result<std::shared_ptr<CameraStream>> open(const QString& uniqueID, const std::vector<QSize>& wanted);

protected:
    virtual Result<std::shared_ptr<CameraStream>> openDevice(const CameraDeviceInfo& device, const std::vector<QSize>& wanted) = 0;

private:
    std::mutex m_mutex;
    std::map<QString, std::weak_ptr<CameraStream>> m_open;
};

// The system's cameras (V4L2), one backend per process.
std::shared_ptr<CameraBackend> systemCameraBackend();

} // namespace kelvara
