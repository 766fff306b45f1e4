#pragma once

// Test code that must run in another process: as an unprivileged user (CI runs as root, and
// root reads every file whatever its permissions), as a process that is killed mid-work, or as a
// fresh program.

#include "support/TempHome.h"

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <sys/types.h>

namespace kelvara::test {

// Runs `body` in a forked child and waits for it. The child drops to the user "nobody" first
// when the tests run as root. GoogleTest failures inside the child, and a child that crashes or
// dies, fail the calling test. The child shares nothing with the parent after the fork: only the
// files it leaves behind tell the parent what it did.
void runAsUnprivilegedUser(const std::function<void()>& body);

// Runs the current test again as a program of its own with `environment`, which tells the
// child it is one: nothing an earlier test of this process loaded or chose (fonts, the window
// system) carries over. The child's failures, a crash, or a child still running after five
// minutes fail the calling test.
void runCurrentTestAsProgram(const QProcessEnvironment& environment);

// Gives the folder tree at `path` to the user "nobody" when the tests run as root, so that a
// child of runAsUnprivilegedUser can work in it; does nothing otherwise.
void giveToUnprivilegedUser(const QString& path);

// A temporary home (see ScopedTempHome) for a child of runAsUnprivilegedUser. The run's own
// temporary folder may be closed to other users, so as root the home is made in the first
// temporary folder "nobody" can reach ($TMPDIR, else /tmp): still private (0700), and given to
// "nobody". Files added later as root are handed over with giveToUnprivilegedUser(home()).
class UnprivilegedTempHome : public ScopedTempHome {
public:
    UnprivilegedTempHome();
};

// A forked child that runs `setUp` and then waits, doing nothing, until it is killed: a process
// caught in the middle of its work. The constructor returns once `setUp` has finished.
class WaitingChild {
public:
    explicit WaitingChild(const std::function<bool()>& setUp);
    ~WaitingChild();
    WaitingChild(const WaitingChild&) = delete;
    WaitingChild& operator=(const WaitingChild&) = delete;

    // Whether `setUp` ran and returned true.
    bool isReady() const { return m_ready; }
    // Kills the child with SIGKILL and reaps it.
    void kill();

private:
    pid_t m_pid = -1;
    int m_hold = -1;  // the child waits until this end of its pipe closes
    bool m_ready = false;
};

} // namespace kelvara::test
