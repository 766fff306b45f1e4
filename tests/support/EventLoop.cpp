#include "support/EventLoop.h"

#include "core/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace kelvara::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() >= timeout.count())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

bool waitForBackgroundWork(std::chrono::milliseconds timeout)
{
    return waitUntil([] { return backgroundTasksInFlight() == 0; }, timeout);
}

void drainEvents(std::chrono::milliseconds forAtLeast)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (timer.elapsed() < forAtLeast.count());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace kelvara::test
