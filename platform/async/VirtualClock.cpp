/*
 * Keeps virtual time and a map of suspended coroutines ordered by deadline, then by order of
 * arrival. A sleep puts an awaiter in its own coroutine frame and enters the awaiter's address in
 * the map. It leaves the map when advanceTo() reaches its deadline, when its token is cancelled or
 * when its frame is destroyed. Time moves only in advanceTo(), which resumes sleepers on the
 * caller's stack.
 */
#include "platform/async/VirtualClock.h"

#include <QObject>
#include <QTimer>

#include "platform/async/AwaiterRef.h"
#include "platform/async/CancelledError.h"

namespace ravix::platform {

// The part of an awaiter that the clock works on through its map. The clock doesn't own it: the
// pointer is valid only while the entry is registered.
struct VirtualClock::Sleeper
{
    VirtualClock* clock = nullptr; // null once the clock is gone
    std::coroutine_handle<> handle;
    Key key{};
    bool registered = false; // in the clock's list
    bool cancelled = false;
};

// Registers the awaiting coroutine with the clock until advance() or a cancellation wakes it.
struct VirtualClock::SleepAwaiter : Sleeper
{
    TimePoint deadline;
    CancellationToken token;
    CancellationRegistration registration;
    std::unique_ptr<QTimer> cancelTimer;

    SleepAwaiter(VirtualClock* owner, TimePoint due, CancellationToken cancellation)
        : deadline(due)
        , token(std::move(cancellation))
    {
        clock = owner;
    }

    SleepAwaiter(const SleepAwaiter&) = delete;
    SleepAwaiter& operator=(const SleepAwaiter&) = delete;

    ~SleepAwaiter() { unregister(); }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        handle = awaiting;
        key = {deadline, clock->m_nextSequence++};
        // The entry must be in place before the callback is set, because the callback removes it
        // through unregister().
        clock->m_sleepers.emplace(key, this);
        registered = true;
        registration = token.onCancel([this] {
            unregister();
            cancelled = true;
            // Resume from the event loop, not from inside cancel().
            cancelTimer = std::make_unique<QTimer>();
            cancelTimer->setSingleShot(true);
            QObject::connect(cancelTimer.get(), &QTimer::timeout, [this] {
                // The timer is still emitting its signal here, and resume() may destroy the frame
                // that holds this awaiter. So the timer is handed to the event loop first, and no
                // member is touched after resume().
                cancelTimer.release()->deleteLater();
                handle.resume();
            });
            cancelTimer->start(0);
        });
    }

    void await_resume()
    {
        registration.reset();
        if (cancelled)
            throw CancelledError();
    }

    // Harmless to repeat: the flag stops a second erase after a wake, and the null clock stops one
    // after the clock has gone.
    void unregister()
    {
        if (registered && clock)
            clock->m_sleepers.erase(key);
        registered = false;
    }
};

VirtualClock::VirtualClock(TimePoint start)
    : m_now(start)
{
}

VirtualClock::~VirtualClock()
{
    // Sleepers still pending stay suspended; they must not reach back into a dead clock.
    for (auto& [key, sleeper] : m_sleepers) {
        sleeper->registered = false;
        sleeper->clock = nullptr;
    }
    m_sleepers.clear();
}

void VirtualClock::advance(std::chrono::milliseconds duration)
{
    if (duration <= std::chrono::milliseconds(0))
        return;
    advanceTo(m_now + duration);
}

bool VirtualClock::advanceToNextDeadline()
{
    if (m_sleepers.empty())
        return false;
    advanceTo(std::max(m_now, m_sleepers.begin()->first.first));
    return true;
}

Clock::TimePoint VirtualClock::nextDeadline() const
{
    return m_sleepers.empty() ? TimePoint::max() : m_sleepers.begin()->first.first;
}

void VirtualClock::advanceTo(TimePoint target)
{
    // The first entry is looked up afresh each round, since a resumed coroutine may add or remove
    // sleepers. Advancing 100 ms with sleepers due at 30 and 60 wakes the first at 30; if it then
    // sleeps 20 ms more, it wakes at 50, before the one at 60.
    while (!m_sleepers.empty() && m_sleepers.begin()->first.first <= target) {
        const auto due = m_sleepers.begin();
        m_now = std::max(m_now, due->first.first);
        Sleeper* sleeper = due->second;
        // Removed before the resume, so that the awaiter's destructor finds nothing left to erase.
        m_sleepers.erase(due);
        sleeper->registered = false;
        sleeper->handle.resume();
    }
    // A resumed coroutine may itself have advanced the clock past the target; time must not go
    // back.
    m_now = std::max(m_now, target);
}

QCoro::Task<> VirtualClock::doSleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    return doSleepUntil(m_now + duration, std::move(token));
}

QCoro::Task<> VirtualClock::doSleepUntil(TimePoint deadline, CancellationToken token)
{
    SleepAwaiter awaiter(this, deadline, std::move(token));
    co_await detail::AwaiterRef<SleepAwaiter>{&awaiter};
}

} // namespace ravix::platform
