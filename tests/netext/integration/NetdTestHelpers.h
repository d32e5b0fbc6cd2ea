#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace ravix::test {

// Runs the event loop until `done` holds or `ms` pass; returns whether it holds.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for `ms` whatever happens.
inline void pump(int ms)
{
    waitUntil([] { return false; }, ms);
}

} // namespace ravix::test
