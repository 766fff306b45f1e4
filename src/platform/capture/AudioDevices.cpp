#include "platform/capture/AudioDevices.h"

#include "platform/capture/PulseConnection.h"

#include <mutex>

namespace kelvara {

std::vector<AudioInputDevice> AudioDeviceSnapshot::microphones() const
{
    std::vector<AudioInputDevice> result;
    for (const auto& device : inputs)
        if (!device.isMonitor)
            result.push_back(device);
    return result;
}

std::optional<AudioInputDevice> AudioDeviceSnapshot::defaultMicrophone() const
{
    if (auto chosen = find(defaultInputID); chosen && !chosen->isMonitor)
        return chosen;
    for (const auto& device : inputs)
        if (!device.isMonitor)
            return device;
    return std::nullopt;
}

std::optional<AudioInputDevice> AudioDeviceSnapshot::find(const QString& id) const
{
    for (const auto& device : inputs)
        if (device.id == id)
            return device;
    return std::nullopt;
}

namespace {

// Reads one snapshot with a chain of server requests, on the connection's thread; `done` runs
// there with the result, or with nothing when a request failed, and may destroy the read. The
// owner keeps the read until then or until the connection has stopped.
struct SnapshotRead {
    pa_context* context = nullptr;
    AudioDeviceSnapshot snapshot;
    QString defaultSink;
    std::function<void(std::optional<AudioDeviceSnapshot>)> done;

    static std::unique_ptr<SnapshotRead> begin(pa_context* context,
                                               std::function<void(std::optional<AudioDeviceSnapshot>)> done)
    {
        auto read = std::make_unique<SnapshotRead>(SnapshotRead{context, {}, {}, std::move(done)});
        SnapshotRead* raw = read.get();
        raw->request(pa_context_get_server_info(context, onServer, raw));
        return read;
    }

    void request(pa_operation* operation)
    {
        if (!operation) {
            finish(false);
            return;
        }
        pa_operation_unref(operation);
    }

    void finish(bool ok)
    {
        if (!done)
            return;
        auto callback = std::exchange(done, nullptr);
        auto result = ok ? std::optional(std::move(snapshot)) : std::nullopt;
        callback(std::move(result));
    }

    static void onServer(pa_context*, const pa_server_info* info, void* userdata)
    {
        auto* read = static_cast<SnapshotRead*>(userdata);
        if (!info) {
            read->finish(false);
            return;
        }
        read->snapshot.defaultInputID = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
        read->defaultSink = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
        read->request(pa_context_get_source_info_list(read->context, onSource, read));
    }

    static void onSource(pa_context* context, const pa_source_info* info, int eol, void* userdata)
    {
        auto* read = static_cast<SnapshotRead*>(userdata);
        if (eol < 0) {
            read->finish(false);
            return;
        }
        if (eol > 0) {
            if (read->defaultSink.isEmpty()) {
                read->finish(true);
                return;
            }
            const QByteArray sink = read->defaultSink.toUtf8();
            read->request(pa_context_get_sink_info_by_name(context, sink.constData(), onSink, read));
            return;
        }
        AudioInputDevice device;
        device.id = QString::fromUtf8(info->name);
        device.name = QString::fromUtf8(info->description ? info->description : info->name);
        device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        device.sampleRate = int(info->sample_spec.rate);
        device.channelCount = int(info->sample_spec.channels);
        read->snapshot.inputs.push_back(std::move(device));
    }

    static void onSink(pa_context*, const pa_sink_info* info, int eol, void* userdata)
    {
        auto* read = static_cast<SnapshotRead*>(userdata);
        if (eol != 0) {
            // A default output that has gone leaves no monitor; the list itself stands.
            read->finish(true);
            return;
        }
        if (info->monitor_source_name)
            read->snapshot.defaultOutputMonitorID = QString::fromUtf8(info->monitor_source_name);
    }
};

} // namespace

Result<AudioDeviceSnapshot> readAudioDevices()
{
    // Declared before the connection, so it goes only after the connection's thread has stopped.
    std::unique_ptr<SnapshotRead> read;
    auto connection = PulseConnection::connect("Kelvara device list");
    if (!connection)
        return connection.error();
    PulseConnection& pulse = *connection.value();
    bool finished = false;
    std::optional<AudioDeviceSnapshot> result;
    {
        PulseConnection::Lock lock(pulse);
        read = SnapshotRead::begin(pulse.context(), [&](std::optional<AudioDeviceSnapshot> snapshot) {
            result = std::move(snapshot);
            finished = true;
            pulse.signal();
        });
        if (!pulse.waitLocked([&] { return finished; }, 5)) {
            read->done = nullptr;
            return Error(ErrorKind::ioFailed, QStringLiteral("The sound server did not list its inputs."));
        }
    }
    if (!result)
        return Error(ErrorKind::ioFailed, QStringLiteral("The sound server did not list its inputs: %1").arg(pulse.lastError()));
    return std::move(*result);
}

struct AudioDeviceWatcher::Impl {
    std::unique_ptr<PulseConnection> pulse;
    Handler changed;
    mutable std::mutex mutex;
    AudioDeviceSnapshot current;
    std::unique_ptr<SnapshotRead> reading;  // the read under way (loop thread only)
    std::unique_ptr<SnapshotRead> finished; // kept until its callback has returned
    bool readAgain = false;                 // something changed while it ran

    // The loop thread stops first, so no read runs while the rest goes; it stops while `pulse` is
    // still set, since an event arriving meanwhile reads through it.
    ~Impl()
    {
        if (pulse)
            pulse->disconnect();
        pulse.reset();
    }

    // On the loop thread.
    void refresh()
    {
        if (reading) {
            readAgain = true;
            return;
        }
        finished.reset();
        reading = SnapshotRead::begin(pulse->context(), [this](std::optional<AudioDeviceSnapshot> read) {
            finished = std::move(reading);
            if (read) {
                bool differs = false;
                {
                    std::lock_guard lock(mutex);
                    differs = !(current == *read);
                    current = *read;
                }
                if (differs && changed)
                    changed(*read);
            }
            if (std::exchange(readAgain, false))
                refresh();
        });
    }
};

AudioDeviceWatcher::AudioDeviceWatcher(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

AudioDeviceWatcher::~AudioDeviceWatcher() = default;

AudioDeviceSnapshot AudioDeviceWatcher::snapshot() const
{
    std::lock_guard lock(d->mutex);
    return d->current;
}

Result<std::unique_ptr<AudioDeviceWatcher>> AudioDeviceWatcher::start(Handler changed)
{
    auto first = readAudioDevices();
    if (!first)
        return first.error();
    auto connection = PulseConnection::connect("Kelvara device watch");
    if (!connection)
        return connection.error();
    auto impl = std::make_unique<Impl>();
    impl->pulse = std::move(connection).value();
    impl->current = std::move(first).value();
    impl->changed = std::move(changed);
    PulseConnection::Lock lock(*impl->pulse);
    pa_context* context = impl->pulse->context();
    pa_context_set_subscribe_callback(context, [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
        static_cast<Impl*>(userdata)->refresh();
    }, impl.get());
    pa_operation* subscribed = pa_context_subscribe(
        context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr);
    if (!impl->pulse->runLocked(subscribed, 5))
        return Error(ErrorKind::ioFailed, QStringLiteral("The sound server does not report changes of its inputs."));
    // Whatever changed between the first reading and the subscription.
    impl->refresh();
    return std::unique_ptr<AudioDeviceWatcher>(new AudioDeviceWatcher(std::move(impl)));
}

} // namespace kelvara
