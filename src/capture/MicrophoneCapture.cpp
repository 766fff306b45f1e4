#include "capture/MicrophoneCapture.h"

#include "core/MainThread.h"

namespace kelvara {

QString MicrophoneCaptureError::description() const
{
    switch (kind) {
    case Case::cannotOpenDevice:
        return deviceName + QStringLiteral(" couldn't be opened. It may be in use by another app.");
    case Case::cannotTapDevice:
        return deviceName + QStringLiteral(" couldn't be tapped for audio.");
    case Case::didNotStart:
        return deviceName + QStringLiteral(" didn't start delivering audio. It may be in use by another app.");
    case Case::noDevice:
        return QStringLiteral("no microphone was available.");
    }
    return {};
}

Error MicrophoneCaptureError::toError() const
{
    switch (kind) {
    case Case::cannotOpenDevice:
        return Error(ErrorKind::ioFailed, description());
    case Case::cannotTapDevice:
        return Error(ErrorKind::unsupported, description());
    case Case::didNotStart:
        return Error(ErrorKind::failed, description());
    case Case::noDevice:
        return Error(ErrorKind::notFound, description());
    }
    return Error(description());
}

MicrophoneCapture::MicrophoneCapture() = default;

MicrophoneCapture::~MicrophoneCapture()
{
    stop();
}

void MicrophoneCapture::stopOnQueue()
{
    {
        std::lock_guard lock(m_stateLock);
        m_onSample = nullptr;
        m_running = false;
    }
    m_stream.reset();
}

void MicrophoneCapture::stop()
{
    m_control.runAndWait([this] { stopOnQueue(); });
}

bool MicrophoneCapture::isRunning() const
{
    std::lock_guard lock(m_stateLock);
    return m_running;
}

void MicrophoneCapture::start(const AudioInputDevice& device, SampleHandler onSample, QObject* context, Completion done)
{
    // The running capture stops on the queue first; the main thread does not wait for either.
    m_control.post([this, device, onSample = std::move(onSample), context, done = std::move(done)]() mutable {
        stopOnQueue();
        auto deliver = [this](const AudioBuffer& buffer) {
            SampleHandler handler;
            {
                std::lock_guard lock(m_stateLock);
                handler = m_onSample;
            }
            if (handler)
                handler(buffer);
        };
        AudioRecordSettings settings;
        settings.deviceID = device.id;
        settings.streamName = QStringLiteral("Kelvara microphone");
        auto stream = AudioRecordStream::open(settings, deliver);
        std::optional<MicrophoneCaptureError> failure;
        if (!stream) {
            // Only the kind tells the steps apart: the device, the tap, the start.
            const ErrorKind kind = stream.error().kind;
            const auto which = kind == ErrorKind::unsupported ? MicrophoneCaptureError::Case::cannotTapDevice
                               : kind == ErrorKind::failed    ? MicrophoneCaptureError::Case::didNotStart
                                                              : MicrophoneCaptureError::Case::cannotOpenDevice;
            failure = MicrophoneCaptureError{which, device.name};
        } else {
            m_stream = std::move(stream).value();
            std::lock_guard lock(m_stateLock);
            m_onSample = std::move(onSample);
            m_running = true;
        }
        postToMainThread(context, [done = std::move(done), failure] {
            if (done)
                done(failure);
        });
    });
}

} // namespace kelvara
