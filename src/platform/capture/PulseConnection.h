#pragma once

// One connection to the PulseAudio server (PipeWire serves the same protocol) with its own event
// thread. Used by the audio device list and the record streams; every call into the context or a
// stream is made with the loop locked (`Lock`), and the connection's callbacks run on its thread
// with the loop locked already.

#include "core/Result.h"

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>

namespace kelvara {

class PulseConnection {
public:
    // Connects, waiting at most `timeoutSeconds`. Fails with notFound when no server answers.
    static Result<std::unique_ptr<PulseConnection>> connect(const char* clientName, double timeoutSeconds = 5);
    // Disconnects and ends the thread; no callback runs after it returns.
    ~PulseConnection();
    // The same while the connection's owner still holds it, for owners whose callbacks reach the
    // connection through that owner. Not on the connection's thread; later calls do nothing.
    void disconnect();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }

    class Lock {
    public:
        explicit Lock(const PulseConnection& connection) : m_loop(connection.m_loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    // With the loop locked: waits until `done` holds (callbacks wake the wait with `signal`) or
    // `timeoutSeconds` pass; returns `done()`.
    bool waitLocked(const std::function<bool()>& done, double timeoutSeconds) const;
    void signal() const { pa_threaded_mainloop_signal(m_loop, 0); }

    // With the loop locked: waits for a started operation to complete (or the timeout, which
    // cancels it) and releases it; returns whether it completed.
    bool runLocked(pa_operation* operation, double timeoutSeconds) const;

    // The server's last error as text.
    QString lastError() const;

private:
    PulseConnection() = default;

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_stopped = false;
};

} // namespace kelvara
