#include "platform/async/Clock.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <ctime>
#include <memory>
#include <type_traits>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/async/AwaiterRef.h"
#include "platform/async/CancelledError.h"

namespace ravix::platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// QTimer takes an int of milliseconds; longer waits re-arm until the deadline.
constexpr milliseconds kLongestTimer = std::chrono::hours(24);

// Deletes a timer or notifier on the next turn of the event loop: the awaiting coroutine resumes inside
// its own signal and may end (destroying its awaiter) before the signal returns.
struct LaterDeleter
{
    void operator()(QTimer* timer) const
    {
        timer->disconnect();
        timer->stop();
        timer->deleteLater();
    }
    void operator()(QSocketNotifier* notifier) const
    {
        notifier->disconnect();
        notifier->setEnabled(false);
        ::close(static_cast<int>(notifier->socket()));
        notifier->deleteLater();
    }
};

// Waits until the steady clock has reached the deadline. A timerfd on the steady clock's clock wakes the
// event loop at the deadline itself; Qt's timers work in whole milliseconds and round the loop's wait
// up, which ends a wait up to a millisecond late. Without a timerfd a precise QTimer waits instead. An
// early wake (the QTimer may) waits again for the rest. A cancellation resumes on the next turn of the
// event loop.
class PreciseSleep
{
public:
    PreciseSleep(steady_clock::time_point deadline, CancellationToken token)
        : m_deadline(deadline)
        , m_token(std::move(token))
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_handle = handle;
        if (!startTimerFd()) {
            m_timer.reset(new QTimer);
            m_timer->setSingleShot(true);
            m_timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(m_timer.get(), &QTimer::timeout, [this] { onTimeout(); });
            arm();
        }
        m_registration = m_token.onCancel([this] {
            m_cancelled = true;
            if (m_notifier)
                setTimerFd(0, {0, 1}); // due at once
            else
                m_timer->start(0);
        });
    }

    void await_resume()
    {
        m_registration.reset();
        if (m_cancelled)
            throw CancelledError();
    }

private:
    static_assert(std::is_same_v<steady_clock::duration, std::chrono::nanoseconds>);

    bool startTimerFd()
    {
        if (m_deadline.time_since_epoch().count() <= 0) // a zero time would disarm the timerfd
            return false;
        const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (fd < 0)
            return false;
        m_notifier.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
        if (!setTimerFd(TFD_TIMER_ABSTIME, deadlineTime())) {
            m_notifier.reset();
            return false;
        }
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { onTimerFd(); });
        return true;
    }

    // The deadline on CLOCK_MONOTONIC, which is steady_clock's clock.
    timespec deadlineTime() const
    {
        const auto since = m_deadline.time_since_epoch().count();
        return {static_cast<time_t>(since / 1'000'000'000), static_cast<long>(since % 1'000'000'000)};
    }

    bool setTimerFd(int flags, timespec due)
    {
        itimerspec value{};
        value.it_value = due;
        return ::timerfd_settime(static_cast<int>(m_notifier->socket()), flags, &value, nullptr) == 0;
    }

    void onTimerFd()
    {
        std::uint64_t expirations = 0;
        const ssize_t read = ::read(static_cast<int>(m_notifier->socket()), &expirations, sizeof expirations);
        if (read != static_cast<ssize_t>(sizeof expirations) && !m_cancelled)
            return; // woken with nothing due: the timer stays armed
        if (!m_cancelled && steady_clock::now() < m_deadline) {
            setTimerFd(TFD_TIMER_ABSTIME, deadlineTime()); // not yet due
            return;
        }
        m_handle.resume();
    }

    void arm()
    {
        const auto remaining = std::chrono::ceil<milliseconds>(m_deadline - steady_clock::now());
        m_timer->start(std::clamp(remaining, milliseconds(0), kLongestTimer));
    }

    void onTimeout()
    {
        if (!m_cancelled && steady_clock::now() < m_deadline) {
            arm();
            return;
        }
        m_handle.resume();
    }

    steady_clock::time_point m_deadline;
    CancellationToken m_token;
    std::coroutine_handle<> m_handle;
    std::unique_ptr<QSocketNotifier, LaterDeleter> m_notifier;
    std::unique_ptr<QTimer, LaterDeleter> m_timer;
    CancellationRegistration m_registration;
    bool m_cancelled = false;
};

class SystemClock final : public Clock
{
public:
    TimePoint now() const override { return steady_clock::now(); }

protected:
    QCoro::Task<> doSleepFor(milliseconds duration, CancellationToken token) override
    {
        return doSleepUntil(steady_clock::now() + duration, std::move(token));
    }

    QCoro::Task<> doSleepUntil(TimePoint deadline, CancellationToken token) override
    {
        PreciseSleep sleep(deadline, std::move(token));
        co_await detail::AwaiterRef<PreciseSleep>{&sleep};
    }
};

} // namespace

QCoro::Task<> Clock::sleepFor(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    if (duration <= std::chrono::milliseconds(0))
        co_return;
    co_await doSleepFor(duration, std::move(token));
}

QCoro::Task<> Clock::sleepUntil(TimePoint deadline, CancellationToken token)
{
    token.throwIfCancelled();
    if (now() >= deadline)
        co_return;
    co_await doSleepUntil(deadline, std::move(token));
}

QCoro::Task<> Clock::doSleepUntil(TimePoint deadline, CancellationToken token)
{
    while (now() < deadline)
        co_await sleepFor(std::chrono::ceil<milliseconds>(deadline - now()), token);
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace ravix::platform
