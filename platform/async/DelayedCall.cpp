#include "platform/async/DelayedCall.h"

#include "platform/async/CancelledError.h"

namespace ravix::platform {

namespace {

// Parameters by value: the caller's objects may be gone when the sleep ends.
QCoro::Task<> runAfter(Clock& clock, std::chrono::milliseconds delay, CancellationToken token,
        std::shared_ptr<bool> pending, std::function<void()> action)
{
    try {
        co_await clock.sleepFor(delay, token);
    } catch (const CancelledError&) {
        co_return; // replaced or cancelled: the action must not run
    }
    if (token.isCancelled())
        co_return;
    *pending = false;
    action();
}

} // namespace

DelayedCall::DelayedCall(Clock& clock)
    : m_clock(clock)
{
}

DelayedCall::~DelayedCall()
{
    cancel();
}

void DelayedCall::start(std::chrono::milliseconds delay, std::function<void()> action)
{
    cancel();
    m_source = std::make_unique<CancellationSource>();
    m_pending = std::make_shared<bool>(true);
    runAfter(m_clock, delay, m_source->token(), m_pending, std::move(action));
}

void DelayedCall::cancel()
{
    if (m_source)
        m_source->cancel();
    m_source.reset();
    if (m_pending)
        *m_pending = false;
    m_pending.reset();
}

bool DelayedCall::isPending() const
{
    return m_pending && *m_pending;
}

} // namespace ravix::platform
