#pragma once

// The test display's full-screen animation in a process of its own, so no measured side's
// processor time includes it.

#include "support/TestWindows.h"

#include <QRect>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvara::bench {

// Starts the animation over `area` at `rate` pictures a second and returns once it is on screen
// or has failed to show; the process is stopped when this goes.
class AnimationProcess {
public:
    AnimationProcess(QRect area, int rate)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            test::ScreenAnimation animation(area, rate);
            const char byte = animation.isReady() ? 1 : 0;
            [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
            ::close(ready[1]);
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
    ~AnimationProcess() { stop(); }
    AnimationProcess(const AnimationProcess&) = delete;
    AnimationProcess& operator=(const AnimationProcess&) = delete;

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

} // namespace kelvara::bench
