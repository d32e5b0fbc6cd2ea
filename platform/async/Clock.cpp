#include "platform/async/Clock.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>

#include "platform/async/AwaiterRef.h"
#include "platform/async/CancelledError.h"

namespace ravix::platform {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// QTimer takes an int of milliseconds; longer waits re-arm until the deadline.
constexpr milliseconds kLongestTimer = std::chrono::hours(24);

// Deletes a timer on the next turn of the event loop: the awaiting coroutine resumes inside the timer's
// own timeout signal and may end (destroying its awaiter) before the signal returns.
struct LaterDeleter
{
    void operator()(QTimer* timer) const
    {
        timer->disconnect();
        timer->stop();
        timer->deleteLater();
    }
};

// Waits on a precise QTimer until the steady clock has reached the deadline; Qt's timers work in whole
// milliseconds and may wake a little early, so an early wake re-arms for the rest. A cancellation stops
// the timer and resumes on the next turn of the event loop.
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
        m_timer.reset(new QTimer);
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { onTimeout(); });
        arm();
        m_registration = m_token.onCancel([this] {
            m_cancelled = true;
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
        PreciseSleep sleep(steady_clock::now() + duration, std::move(token));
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

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace ravix::platform
