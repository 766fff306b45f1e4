#include "capture/MicLevelMonitor.h"

#include "core/MainThread.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvara {

std::optional<float> computeRMS(const void* data, std::size_t bytes, LevelSampleFormat format)
{
    if (!data)
        return std::nullopt;
    double sum = 0;
    std::size_t count = 0;
    if (format == LevelSampleFormat::float32) {
        if (bytes < sizeof(float))
            return std::nullopt;
        count = bytes / sizeof(float);
        const auto* samples = static_cast<const float*>(data);
        for (std::size_t i = 0; i < count; ++i)
            sum += double(samples[i]) * samples[i];
    } else if (format == LevelSampleFormat::int16) {
        if (bytes < sizeof(std::int16_t))
            return std::nullopt;
        count = bytes / sizeof(std::int16_t);
        const auto* samples = static_cast<const std::int16_t*>(data);
        for (std::size_t i = 0; i < count; ++i) {
            const double v = samples[i] / 32768.0;
            sum += v * v;
        }
    } else {
        return std::nullopt;
    }
    return float(std::sqrt(sum / double(count)));
}

float levelFromRMS(float rms)
{
    // Not-a-number counts as silence, so the meter stays within its range.
    const float r = (std::isnan(rms) || rms <= 1e-7f) ? 1e-7f : rms;
    const float db = std::max(20.0f * std::log10(r), -60.0f);
    return (db + 60.0f) / 60.0f;
}

double smoothedLevel(double current, double measured)
{
    const double target = measured <= 0 ? 0.0 : std::min(measured, 1.0);
    const double coefficient = current < target ? 0.5 : 0.15;
    return current + coefficient * (target - current);
}

MicLevelMonitor& MicLevelMonitor::shared()
{
    static MicLevelMonitor monitor;
    return monitor;
}

MicLevelMonitor::MicLevelMonitor() : m_alive(std::make_shared<MicLevelMonitor*>(this)) {}

MicLevelMonitor::~MicLevelMonitor()
{
    if (auto session = detachSession())
        m_queue.runAndWait([session] { session->stream.reset(); });
}

void MicLevelMonitor::updateLevel(double measured)
{
    level = smoothedLevel(level(), measured);
}

std::shared_ptr<MicLevelMonitor::Session> MicLevelMonitor::detachSession()
{
    level = 0.0;
    return std::exchange(m_session, nullptr);
}

void MicLevelMonitor::stopSession(std::shared_ptr<Session> session)
{
    if (session)
        m_queue.post([session] { session->stream.reset(); });
}

void MicLevelMonitor::start(const std::optional<AudioInputDevice>& device)
{
    stopSession(detachSession());
    if (!device)
        return;
    auto session = std::make_shared<Session>();
    m_session = session;
    std::weak_ptr<MicLevelMonitor*> alive = m_alive;
    m_queue.post([session, device = *device, alive] {
        AudioRecordSettings settings;
        settings.deviceID = device.id;
        settings.streamName = QStringLiteral("Kelvara level meter");
        auto stream = AudioRecordStream::open(settings, [alive](const AudioBuffer& buffer) {
            const auto rms = computeRMS(buffer.samples, std::size_t(buffer.frameCount) * std::size_t(buffer.channelCount) * sizeof(float),
                                        LevelSampleFormat::float32);
            if (!rms)
                return;
            const double measured = levelFromRMS(*rms);
            postToMainThread([alive, measured] {
                if (auto monitor = alive.lock())
                    (*monitor)->updateLevel(measured);
            });
        });
        if (stream) {
            session->stream = std::move(stream).value();
            return;
        }
        // A device that cannot be metered leaves the meter idle; it reports nothing.
        postToMainThread([alive, session] {
            if (auto monitor = alive.lock(); monitor && (*monitor)->m_session == session)
                (*monitor)->m_session.reset();
        });
    });
}

void MicLevelMonitor::stopAndWait(QObject* context, std::function<void()> done)
{
    auto session = detachSession();
    if (!session) {
        if (done)
            done();
        return;
    }
    m_queue.post([session, context, done = std::move(done)]() mutable {
        session->stream.reset();
        postToMainThread(context, [done = std::move(done)] {
            if (done)
                done();
        });
    });
}

} // namespace kelvara
