#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

#include "platform/async/CancellationToken.h"

namespace ravix::platform {

// Time for waits and time-outs. Components take a Clock& (default Clock::system()) so that tests can
// run their waits in virtual time with a VirtualClock. Used on the thread that runs the event loop.
class Clock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time; unrelated to the wall clock.
    virtual TimePoint now() const = 0;

    // Completes once `duration` has passed on this clock, never earlier. Throws CancelledError when
    // `token` is cancelled before or during the wait: a cancelled wait ends at once (on the next turn
    // of the event loop), without waiting for the rest of the duration. A zero or negative duration
    // completes without suspending (after the cancellation check).
    QCoro::Task<> sleepFor(std::chrono::milliseconds duration, CancellationToken token = {});

    // Completes once now() has reached `deadline`, never earlier; cancelled as sleepFor() is. A deadline
    // already reached completes without suspending (after the cancellation check).
    QCoro::Task<> sleepUntil(TimePoint deadline, CancellationToken token = {});

    // The process's real clock: steady_clock time, and waits that end at their deadline, never before.
    static Clock& system();

protected:
    // Called by sleepFor() with a positive duration and a token that is not yet cancelled.
    virtual QCoro::Task<> doSleepFor(std::chrono::milliseconds duration, CancellationToken token) = 0;
    // Called by sleepUntil() with a deadline ahead of now() and a token that is not yet cancelled. This
    // one sleeps whole milliseconds, rounded up, until the deadline has passed.
    virtual QCoro::Task<> doSleepUntil(TimePoint deadline, CancellationToken token);
};

} // namespace ravix::platform
