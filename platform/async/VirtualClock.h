#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "platform/async/Clock.h"

namespace ravix::platform {

// A clock for tests: time stands still until advance() moves it. Sleepers wake only inside advance(),
// synchronously and in order of their deadlines (ties in order of falling asleep); each runs until its
// next suspension before the next one wakes, and a sleep begun during advance() whose deadline falls
// within the advanced span also wakes in it. A cancelled sleep ends on the next turn of the event loop,
// as with the system clock.
class VirtualClock final : public Clock
{
public:
    explicit VirtualClock(TimePoint start = TimePoint{} + std::chrono::hours(1));
    ~VirtualClock() override;

    TimePoint now() const override { return m_now; }

    // Moves time forward by `duration` (a negative duration does nothing) and wakes every sleeper due.
    void advance(std::chrono::milliseconds duration);
    // Moves time to the earliest pending deadline and wakes what is due then; false when nobody sleeps.
    bool advanceToNextDeadline();

    std::size_t pendingSleeps() const { return m_sleepers.size(); }
    // The earliest pending deadline, or TimePoint::max() when nobody sleeps.
    TimePoint nextDeadline() const;

protected:
    QCoro::Task<> doSleepFor(std::chrono::milliseconds duration, CancellationToken token) override;
    QCoro::Task<> doSleepUntil(TimePoint deadline, CancellationToken token) override;

private:
    struct Sleeper;
    struct SleepAwaiter;
    using Key = std::pair<TimePoint, std::uint64_t>;

    void advanceTo(TimePoint target);

    TimePoint m_now;
    std::uint64_t m_nextSequence = 0;
    std::map<Key, Sleeper*> m_sleepers;
};

} // namespace ravix::platform
