#include "platform/capture/AudioRecordStream.h"

#include "platform/capture/CaptureClock.h"
#include "platform/capture/PulseConnection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace kelvara {

double AudioBufferClock::stamp(std::int64_t frames, double measuredHostTime)
{
    const double nominal = 1.0 / m_sampleRate;
    if (!m_next) {
        m_next = measuredHostTime;
        m_framePeriod = nominal;
    } else {
        const double error = measuredHostTime - *m_next;
        if (std::abs(error) > jumpThreshold) {
            // A stall delays readings for a while and they come back; lost data keeps them late.
            if (m_oddCount == 0 || (error > 0) != (m_oddSmallest > 0)) {
                m_odd = 0;
                m_oddCount = 0;
                m_oddSmallest = error;
            }
            if (std::abs(error) < std::abs(m_oddSmallest))
                m_oddSmallest = error;
            ++m_oddCount;
            const bool confirmed = error > 0 ? m_odd >= lateConfirmation : m_oddCount >= earlyConfirmation;
            m_odd += double(frames) * m_framePeriod;
            if (confirmed) {
                *m_next += m_oddSmallest;
                ++m_jumps;
                m_oddCount = 0;
                m_odd = 0;
            }
        } else {
            m_oddCount = 0;
            m_odd = 0;
            // A second-order loop: the phase follows by a small step, the rate by a smaller one.
            // Arrival noise is mostly lateness, so late readings steer less than early ones.
            const double steer = error > 0 ? error * lateWeight : error;
            const double omega = 2.0 * std::numbers::pi * bandwidth * std::max(double(frames), 1.0) * nominal;
            *m_next += std::clamp(std::sqrt(2.0) * omega * steer, -maximumSlew, maximumSlew);
            m_framePeriod = std::clamp(m_framePeriod + omega * omega * steer / std::max<std::int64_t>(frames, 1),
                                       nominal * (1.0 - rateLimit), nominal * (1.0 + rateLimit));
        }
    }
    const double time = *m_next;
    *m_next += double(frames) * m_framePeriod;
    return time;
}

void AudioBufferClock::skip(std::int64_t frames)
{
    if (m_next)
        *m_next += double(frames) * m_framePeriod;
}

struct AudioRecordStream::Impl {
    std::unique_ptr<PulseConnection> pulse;
    pa_stream* stream = nullptr;
    BufferHandler buffers;
    EndHandler ended;
    QString deviceID;
    pa_sample_spec spec{};
    std::size_t frameBytes = 0;
    std::unique_ptr<AudioBufferClock> clock;
    std::atomic<std::int64_t> jumps{0};
    bool running = false;   // open has succeeded; an end is reported from then on
    bool stopping = false;  // loop thread and the locked owner only
    bool endReported = false;
    std::vector<std::uint8_t> carry;  // bytes of a frame split between two chunks
    std::vector<float> aligned;

    ~Impl()
    {
        if (pulse && stream) {
            PulseConnection::Lock lock(*pulse);
            stopping = true;
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        pulse.reset();
    }

    // How long the source holds a sample before the server sends it on, as last reported.
    double sourceLatency() const
    {
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (!timing)
            return 0;
        return std::min(double(timing->source_usec + timing->transport_usec) / PA_USEC_PER_SEC, 1.0);
    }

    void deliver(const float* samples, std::int64_t frames, double measuredHostTime)
    {
        AudioBuffer buffer;
        buffer.samples = samples;
        buffer.frameCount = frames;
        buffer.sampleRate = int(spec.rate);
        buffer.channelCount = int(spec.channels);
        buffer.hostTime = clock->stamp(frames, measuredHostTime);
        jumps.store(clock->jumps());
        buffers(buffer);
    }

    // Everything the server has sent is read at once. The last byte waiting arrived about now, so
    // a byte with `ahead` bytes behind it was captured that much earlier; a late callback finds
    // more waiting, which keeps the estimate steady. The server's own reading of the latency is
    // not used: it is interpolated from reports that can be a second old.
    void read()
    {
        const double now = hostSeconds();
        std::size_t pending = pa_stream_readable_size(stream);
        if (pending == std::size_t(-1))
            return;
        const double byteRate = double(spec.rate) * double(frameBytes);
        const double latency = sourceLatency();
        while (!stopping && pending > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            const double captured = now - double(pending) / byteRate - latency;
            if (!data) {
                clock->skip(std::int64_t(bytes / frameBytes));
            } else if (carry.empty() && bytes % frameBytes == 0
                       && reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0) {
                deliver(static_cast<const float*>(data), std::int64_t(bytes / frameBytes), captured);
            } else {
                const double carried = double(carry.size()) / byteRate;
                const auto* begin = static_cast<const std::uint8_t*>(data);
                carry.insert(carry.end(), begin, begin + bytes);
                const std::size_t whole = carry.size() / frameBytes * frameBytes;
                if (whole > 0) {
                    aligned.resize(whole / sizeof(float));
                    std::memcpy(aligned.data(), carry.data(), whole);
                    carry.erase(carry.begin(), carry.begin() + std::ptrdiff_t(whole));
                    deliver(aligned.data(), std::int64_t(whole / frameBytes), captured - carried);
                }
            }
            pending -= std::min(bytes, pending);
            pa_stream_drop(stream);
        }
    }

    void stateChanged()
    {
        pulse->signal();
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (!running || stopping || endReported || PA_STREAM_IS_GOOD(state))
            return;
        endReported = true;
        if (ended)
            ended(Error(ErrorKind::notFound, QStringLiteral("The sound input “%1” stopped delivering.").arg(deviceID)));
    }
};

namespace {

// The sample format of a source, from the server; `name` may be "@DEFAULT_SOURCE@".
std::optional<pa_sample_spec> sourceFormat(const PulseConnection& pulse, const QByteArray& name, QString& resolvedName)
{
    struct Found {
        std::optional<pa_sample_spec> spec;
        QString name;
    } found;
    pa_operation* operation = pa_context_get_source_info_by_name(
        pulse.context(), name.constData(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            if (eol == 0 && info) {
                auto* f = static_cast<Found*>(userdata);
                f->spec = info->sample_spec;
                f->name = QString::fromUtf8(info->name);
            }
        },
        &found);
    pulse.runLocked(operation, 5);
    resolvedName = found.name;
    return found.spec;
}

} // namespace

AudioRecordStream::AudioRecordStream(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

AudioRecordStream::~AudioRecordStream() = default;

int AudioRecordStream::sampleRate() const
{
    return int(d->spec.rate);
}

int AudioRecordStream::channelCount() const
{
    return int(d->spec.channels);
}

QString AudioRecordStream::deviceID() const
{
    return d->deviceID;
}

std::int64_t AudioRecordStream::clockJumps() const
{
    return d->jumps.load();
}

Result<std::unique_ptr<AudioRecordStream>> AudioRecordStream::open(const AudioRecordSettings& settings,
                                                                   BufferHandler buffers, EndHandler ended)
{
    auto connection = PulseConnection::connect(settings.streamName.toUtf8().constData());
    if (!connection)
        return connection.error();
    auto impl = std::make_unique<Impl>();
    impl->pulse = std::move(connection).value();
    impl->buffers = std::move(buffers);
    impl->ended = std::move(ended);
    PulseConnection& pulse = *impl->pulse;

    PulseConnection::Lock lock(pulse);
    const QByteArray requested = settings.deviceID.isEmpty() ? QByteArray("@DEFAULT_SOURCE@") : settings.deviceID.toUtf8();
    const auto own = sourceFormat(pulse, requested, impl->deviceID);
    if (!own)
        return Error(ErrorKind::notFound, QStringLiteral("The sound input “%1” is not there.").arg(QString::fromUtf8(requested)));
    impl->spec.format = PA_SAMPLE_FLOAT32NE;
    impl->spec.rate = settings.sampleRate > 0 ? std::uint32_t(settings.sampleRate) : own->rate;
    impl->spec.channels = settings.channelCount > 0 ? std::uint8_t(std::min(settings.channelCount, int(PA_CHANNELS_MAX)))
                                                    : own->channels;
    if (!pa_sample_spec_valid(&impl->spec))
        return Error(ErrorKind::unsupported, QStringLiteral("The sound input “%1” cannot be recorded in that format.").arg(impl->deviceID));
    impl->frameBytes = pa_frame_size(&impl->spec);
    impl->clock = std::make_unique<AudioBufferClock>(int(impl->spec.rate));

    impl->stream = pa_stream_new(pulse.context(), settings.streamName.toUtf8().constData(), &impl->spec, nullptr);
    if (!impl->stream)
        return Error(ErrorKind::unsupported, QStringLiteral("The sound input “%1” cannot be tapped: %2").arg(impl->deviceID, pulse.lastError()));
    Impl* raw = impl.get();
    pa_stream_set_state_callback(impl->stream, [](pa_stream*, void* userdata) { static_cast<Impl*>(userdata)->stateChanged(); }, raw);
    pa_stream_set_read_callback(impl->stream, [](pa_stream*, std::size_t, void* userdata) { static_cast<Impl*>(userdata)->read(); }, raw);

    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(settings.fragmentSeconds * PA_USEC_PER_SEC), &impl->spec));
    // A chosen microphone that goes away ends the stream rather than quietly recording another.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE
                                         | (settings.deviceID.isEmpty() ? 0 : PA_STREAM_DONT_MOVE));
    const QByteArray device = impl->deviceID.toUtf8();
    if (pa_stream_connect_record(impl->stream, device.constData(), &attributes, flags) < 0)
        return Error(ErrorKind::unsupported, QStringLiteral("The sound input “%1” cannot be tapped: %2").arg(impl->deviceID, pulse.lastError()));
    const bool ready = pulse.waitLocked([&] {
        const pa_stream_state_t state = pa_stream_get_state(raw->stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    }, 5);
    if (!ready || pa_stream_get_state(impl->stream) != PA_STREAM_READY) {
        impl->stopping = true;
        return Error(ErrorKind::failed, QStringLiteral("The sound input “%1” did not start: %2").arg(impl->deviceID, pulse.lastError()));
    }
    impl->running = true;
    return std::unique_ptr<AudioRecordStream>(new AudioRecordStream(std::move(impl)));
}

} // namespace kelvara
