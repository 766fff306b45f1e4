#include "platform/player/PulseAudioOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

namespace kelvara {

namespace {

// What the server is asked to hold of the stream at first. It keeps about half of it in the
// stream's own queue and lets its device hold the rest; a device that plays as it takes (a null
// sink, a network one) holds none, so a callback of ours that a busy machine runs up to half of
// this late (less one request) still finds sound there. Each time the server runs dry all the same
// it is asked to hold twice as much, up to the longest, whose queue a player has decoded ahead even
// from standing still (a start fills it at once). The time follows what is heard, so the picture
// keeps with the sound whatever is held, and a pause, a play or a seek drops what is held from
// before it, so it is heard at once.
constexpr pa_usec_t kTargetLatency = 300 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLongestLatency = 800 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestSize = 15 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLaterPieceSize = 4 * kRequestSize;
constexpr pa_usec_t kConnectTimeout = 3 * PA_USEC_PER_SEC;

const pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, mixerSampleRate, mixerChannels};

} // namespace

HeardPosition heardPosition(const ServerTiming& timing, std::int64_t written)
{
    // Counted back from what was written, not on from the stream's start: a server may move its
    // positions on over a run dry, and the mixer numbers frames from its own start.
    const double taken = double(written - (timing.writeFrames - timing.readFrames));
    HeardPosition position;
    position.frame = taken - timing.deviceSeconds * mixerSampleRate;
    if (!timing.playing)
        position.limit = taken;
    return position;
}

struct PulseAudioOutput::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    AudioMixer* mixer = nullptr;   // set while started; read and written under the loop's lock
    bool timedOut = false;
    pa_usec_t latency = kTargetLatency;   // what the server is asked to hold
    int writesSinceDrop = 2;              // a run dry right after a drop of ours is no sign of lateness
    size_t owedSinceDrop = 0;             // bytes still to go at once after a drop, asked for or not
    // Goes on writing once what was written has gone to the server: a timer due at once runs only on
    // a turn of the loop with no deferred work left, so after the library has sent what it holds.
    pa_time_event* writeMore = nullptr;

    std::mutex fallbackMutex;
    std::unique_ptr<NullAudioOutput> fallback;

    ~Impl()
    {
        if (loop)
            pa_threaded_mainloop_stop(loop);
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_threaded_mainloop_free(loop);
    }

    // From the server's own report (what it took, less what its device holds), not from the
    // library's interpolated clock: that clock runs on before the device has started on the
    // stream, then stands still until the sound catches up, and the player's time stood with it.
    void reportTime()
    {
        const pa_timing_info* info = mixer && stream ? pa_stream_get_timing_info(stream) : nullptr;
        if (!info || info->read_index_corrupt || info->write_index_corrupt)
            return;
        // The report was current when the server sent it: its age dates it on the monotonic clock.
        timeval now;
        pa_gettimeofday(&now);
        const pa_usec_t age = pa_timeval_cmp(&now, &info->timestamp) > 0
                                  ? std::min<pa_usec_t>(pa_timeval_diff(&now, &info->timestamp), PA_USEC_PER_SEC)
                                  : 0;
        const auto frameBytes = std::int64_t(pa_frame_size(&kSpec));
        const ServerTiming timing{info->read_index / frameBytes, info->write_index / frameBytes,
                                  double(info->sink_usec) / double(PA_USEC_PER_SEC), info->playing != 0};
        const HeardPosition position = heardPosition(timing, mixer->renderedFrames());
        mixer->reportPlayHead(position.frame, std::chrono::steady_clock::now() - std::chrono::microseconds(age), position.limit);
    }

    // The server went away: keep the clock running without it.
    void takeOver()
    {
        if (!mixer)
            return;
        AudioMixer* target = mixer;
        mixer = nullptr;
        std::lock_guard lock(fallbackMutex);
        if (!fallback) {
            fallback = std::make_unique<NullAudioOutput>();
            fallback->start(*target);
        }
    }

    static void contextState(pa_context* c, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            self->takeOver();
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void streamState(pa_stream* s, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            self->takeOver();
    }

    static void timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        self->timedOut = true;
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    pa_buffer_attr bufferAttributes() const
    {
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(pa_usec_to_bytes(latency, &kSpec));
        // Starts after a little sound is there; the server's default (the whole target) can
        // exceed what it asks for at first, and the stream would never start.
        attributes.prebuf = uint32_t(pa_usec_to_bytes(kRequestSize, &kSpec));
        attributes.minreq = uint32_t(pa_usec_to_bytes(kRequestSize, &kSpec));
        attributes.fragsize = uint32_t(-1);
        return attributes;
    }

    // The server ran dry: our callback came too late for what it held, so it holds more from now on.
    static void underflow(pa_stream* s, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (!self->mixer || self->writesSinceDrop < 2)
            return;
        if (self->latency >= kLongestLatency)
            return;
        self->latency = std::min(2 * self->latency, kLongestLatency);
        const pa_buffer_attr attributes = self->bufferAttributes();
        if (pa_operation* operation = pa_stream_set_buffer_attr(s, &attributes, nullptr, nullptr))
            pa_operation_unref(operation);
    }

    // The server asks for sound: a late callback is asked for all it missed at once.
    static void write(pa_stream* s, size_t, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (!self->mixer)
            return;
        self->writesSinceDrop = std::min(self->writesSinceDrop + 1, 2);
        self->writePiece(s, kRequestSize);
    }

    static void continueWriting(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        pa_context_rttime_restart(self->context, event, PA_USEC_INVALID);
        // The server has the first piece by now: the rest goes in fewer, longer ones, as each turn
        // of the loop may come late on a busy machine.
        if (self->mixer && self->stream)
            self->writePiece(self->stream, kLaterPieceSize);
    }

    // Renders and writes a piece of what is asked for, `pieceSize` at most, and the rest on later
    // turns: the library sends what was written only once the callback returns, so after a late
    // callback the server, about to run dry, has sound before all it missed is rendered. The reserve
    // owed after a drop goes before the callback returns, so a late next turn finds it there.
    void writePiece(pa_stream* s, pa_usec_t pieceSize)
    {
        while (writeOnce(s, pieceSize) && owedSinceDrop > 0 && mixer) {
        }
    }

    // False when nothing could be written.
    bool writeOnce(pa_stream* s, pa_usec_t pieceSize)
    {
        const size_t frameBytes = pa_frame_size(&kSpec);
        const size_t writable = pa_stream_writable_size(s);
        if (writable == size_t(-1))
            return false;
        const size_t wanted = std::max(writable, owedSinceDrop) / frameBytes * frameBytes;
        const size_t pieceBytes = pa_usec_to_bytes(pieceSize, &kSpec) / frameBytes * frameBytes;
        if (wanted == 0)
            return false;
        void* buffer = nullptr;
        size_t size = std::min(wanted, pieceBytes);
        if (pa_stream_begin_write(s, &buffer, &size) < 0 || !buffer)
            return false;
        const size_t frames = std::min({size, wanted, pieceBytes}) / frameBytes;
        if (frames == 0) {
            pa_stream_cancel_write(s);
            return false;
        }
        // After a drop the server holds only what follows it, and asks for the rest in a callback
        // of its own, which a busy machine runs late: what it is to hold goes at once instead.
        const size_t aheadBytes = pa_usec_to_bytes(latency, &kSpec) / frameBytes * frameBytes;
        if (mixer->render(static_cast<float*>(buffer), int(frames), std::int64_t(aheadBytes / frameBytes))) {
            // What the server holds from before these frames goes; they follow at once (the
            // server takes the two in order).
            if (pa_operation* operation = pa_stream_flush(s, nullptr, nullptr))
                pa_operation_unref(operation);
            writesSinceDrop = 0;
            owedSinceDrop = aheadBytes;
        }
        pa_stream_write(s, buffer, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        owedSinceDrop -= std::min(owedSinceDrop, frames * frameBytes);
        if (owedSinceDrop == 0 && wanted > frames * frameBytes && writeMore)
            pa_context_rttime_restart(context, writeMore, pa_rtclock_now());
        return true;
    }

    static void latencyUpdated(pa_stream*, void* data)
    {
        static_cast<Impl*>(data)->reportTime();
    }
};

PulseAudioOutput::PulseAudioOutput(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

PulseAudioOutput::~PulseAudioOutput()
{
    stop();
}

Result<std::unique_ptr<PulseAudioOutput>> PulseAudioOutput::connect(const QString& server)
{
    auto impl = std::make_unique<Impl>();
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop)
        return Error(ErrorKind::outOfMemory, QStringLiteral("The sound server connection could not be made."));
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "Kelvara");
    if (!impl->context)
        return Error(ErrorKind::outOfMemory, QStringLiteral("The sound server connection could not be made."));
    pa_context_set_state_callback(impl->context, &Impl::contextState, impl.get());
    const QByteArray name = server.toUtf8();
    if (pa_context_connect(impl->context, server.isEmpty() ? nullptr : name.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error(ErrorKind::notFound, QStringLiteral("No sound server answers: %1")
                                              .arg(QString::fromUtf8(pa_strerror(pa_context_errno(impl->context)))));
    pa_threaded_mainloop_lock(impl->loop);
    if (pa_threaded_mainloop_start(impl->loop) < 0) {
        pa_threaded_mainloop_unlock(impl->loop);
        return Error(QStringLiteral("The sound server connection could not be started."));
    }
    pa_time_event* timer = pa_context_rttime_new(impl->context, pa_rtclock_now() + kConnectTimeout, &Impl::timeout, impl.get());
    Status result = ok();
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(impl->context);
        if (state == PA_CONTEXT_READY)
            break;
        if (impl->timedOut) {
            // The library has no error of its own for a server that is silent.
            result = Error(ErrorKind::notFound, QStringLiteral("No sound server answered within %1 seconds.")
                                                    .arg(kConnectTimeout / PA_USEC_PER_SEC));
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            result = Error(ErrorKind::notFound, QStringLiteral("No sound server answers: %1")
                                                    .arg(QString::fromUtf8(pa_strerror(pa_context_errno(impl->context)))));
            break;
        }
        pa_threaded_mainloop_wait(impl->loop);
    }
    if (timer)
        pa_threaded_mainloop_get_api(impl->loop)->time_free(timer);
    pa_threaded_mainloop_unlock(impl->loop);
    if (!result)
        return result.error();
    return std::unique_ptr<PulseAudioOutput>(new PulseAudioOutput(std::move(impl)));
}

void PulseAudioOutput::start(AudioMixer& mixer)
{
    pa_threaded_mainloop_lock(d->loop);
    d->mixer = &mixer;
    // Nothing of the stream is heard until the server says so.
    const auto origin = double(mixer.renderedFrames());
    mixer.reportPlayHead(origin, std::chrono::steady_clock::now(), origin);
    d->stream = pa_stream_new(d->context, "Preview", &kSpec, nullptr);
    bool connected = false;
    if (d->stream) {
        pa_stream_set_write_callback(d->stream, &Impl::write, d.get());
        pa_stream_set_state_callback(d->stream, &Impl::streamState, d.get());
        pa_stream_set_latency_update_callback(d->stream, &Impl::latencyUpdated, d.get());
        pa_stream_set_underflow_callback(d->stream, &Impl::underflow, d.get());
        d->writeMore = pa_context_rttime_new(d->context, PA_USEC_INVALID, &Impl::continueWriting, d.get());
        const pa_buffer_attr attributes = d->bufferAttributes();
        const auto flags = pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        connected = pa_stream_connect_playback(d->stream, nullptr, &attributes, flags, nullptr, nullptr) >= 0;
    }
    if (!connected)
        d->takeOver();
    pa_threaded_mainloop_unlock(d->loop);
}

void PulseAudioOutput::stop()
{
    if (!d)
        return;
    pa_threaded_mainloop_lock(d->loop);
    d->mixer = nullptr;
    if (d->stream) {
        pa_stream_set_write_callback(d->stream, nullptr, nullptr);
        pa_stream_set_state_callback(d->stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(d->stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(d->stream, nullptr, nullptr);
        pa_stream_disconnect(d->stream);
        pa_stream_unref(d->stream);
        d->stream = nullptr;
    }
    if (d->writeMore) {
        pa_threaded_mainloop_get_api(d->loop)->time_free(d->writeMore);
        d->writeMore = nullptr;
    }
    pa_threaded_mainloop_unlock(d->loop);
    std::lock_guard lock(d->fallbackMutex);
    if (d->fallback) {
        d->fallback->stop();
        d->fallback.reset();
    }
}

} // namespace kelvara
