#pragma once

// Something shown on the test display by a process of its own, so no measured side's processor
// time includes drawing it.

#include "support/TestWindows.h"

#include <QRect>

#include <csignal>
#include <functional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvara::bench {

// Runs `body` in a child process and returns once the child has said whether it is on screen:
// `body` calls `ready(shown)` once, then keeps going for as long as it is wanted. The process is
// stopped when this goes.
class DisplayProcess {
public:
    using Ready = std::function<void(bool shown)>;

    explicit DisplayProcess(const std::function<void(const Ready& ready)>& body)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            body([&](bool shown) {
                const char byte = shown ? 1 : 0;
                [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
                ::close(ready[1]);
            });
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        m_pid = pid;
        char byte = 0;
        m_shown = pid > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
        ::close(ready[0]);
        if (!m_shown)
            stop();
    }
    ~DisplayProcess() { stop(); }
    DisplayProcess(const DisplayProcess&) = delete;
    DisplayProcess& operator=(const DisplayProcess&) = delete;

    bool isShown() const { return m_shown; }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
        m_shown = false;
    }

private:
    pid_t m_pid = -1;
    bool m_shown = false;
};

// The test display's full-screen animation over `area` at `rate` pictures a second.
class AnimationProcess : public DisplayProcess {
public:
    AnimationProcess(QRect area, int rate)
        : DisplayProcess([area, rate](const Ready& ready) {
            test::ScreenAnimation animation(area, rate);
            ready(animation.isReady());
            for (;;)
                ::pause();
        })
    {
    }
};

} // namespace kelvara::bench
