#include "platform/capture/PulseConnection.h"

namespace kelvara {

namespace {

void wakeOnStateChange(pa_context*, void* userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

} // namespace

Result<std::unique_ptr<PulseConnection>> PulseConnection::connect(const char* clientName, double timeoutSeconds)
{
    std::unique_ptr<PulseConnection> connection(new PulseConnection);
    connection->m_loop = pa_threaded_mainloop_new();
    if (!connection->m_loop)
        return Error(ErrorKind::outOfMemory, QStringLiteral("The sound server connection cannot be set up."));
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Kelvara");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "co.kelvara");
    connection->m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->m_loop), clientName, properties);
    pa_proplist_free(properties);
    if (!connection->m_context)
        return Error(ErrorKind::outOfMemory, QStringLiteral("The sound server connection cannot be set up."));
    pa_context_set_state_callback(connection->m_context, wakeOnStateChange, connection->m_loop);
    if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Error(ErrorKind::notFound, QStringLiteral("No sound server answers: %1").arg(connection->lastError()));
    if (pa_threaded_mainloop_start(connection->m_loop) < 0)
        return Error(ErrorKind::failed, QStringLiteral("The sound server connection cannot be started."));

    Lock lock(*connection);
    const bool ready = connection->waitLocked([&] {
        const pa_context_state_t state = pa_context_get_state(connection->m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    }, timeoutSeconds);
    if (!ready && PA_CONTEXT_IS_GOOD(pa_context_get_state(connection->m_context)))
        // Still connecting: the library has no error of its own for a server that is silent.
        return Error(ErrorKind::notFound, QStringLiteral("No sound server answered within %1 seconds.").arg(timeoutSeconds));
    if (pa_context_get_state(connection->m_context) != PA_CONTEXT_READY)
        return Error(ErrorKind::notFound, QStringLiteral("No sound server answers: %1").arg(connection->lastError()));
    return connection;
}

PulseConnection::~PulseConnection()
{
    disconnect();
    if (m_context)
        pa_context_unref(m_context);
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

void PulseConnection::disconnect()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_context && m_loop) {
        Lock lock(*this);
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
    }
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
}

bool PulseConnection::waitLocked(const std::function<bool()>& done, double timeoutSeconds) const
{
    if (done())
        return true;
    Deadline deadline{m_loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    pa_time_event* timer = pa_context_rttime_new(m_context, pa_rtclock_now() + pa_usec_t(timeoutSeconds * PA_USEC_PER_SEC),
                                                 deadlinePassed, &deadline);
    if (!timer)
        return done();
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(m_loop);
    if (timer)
        api->time_free(timer);
    return done();
}

bool PulseConnection::runLocked(pa_operation* operation, double timeoutSeconds) const
{
    if (!operation)
        return false;
    pa_operation_set_state_callback(operation, [](pa_operation*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }, m_loop);
    const bool finished = waitLocked([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeoutSeconds);
    if (!finished)
        pa_operation_cancel(operation);
    const bool completed = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return finished && completed;
}

QString PulseConnection::lastError() const
{
    return QString::fromUtf8(pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_UNKNOWN));
}

} // namespace kelvara
