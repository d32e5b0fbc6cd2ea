#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/async/CancellationToken.h"
#include "platform/async/Clock.h"

namespace ravix::platform {

// Runs one action after a delay on a platform Clock, unless cancelled first. start() replaces a pending
// action; destroying the object cancels it. Used on the event-loop thread; the clock must outlive it.
class DelayedCall
{
public:
    explicit DelayedCall(Clock& clock);
    ~DelayedCall();
    DelayedCall(const DelayedCall&) = delete;
    DelayedCall& operator=(const DelayedCall&) = delete;

    void start(std::chrono::milliseconds delay, std::function<void()> action);
    void cancel();
    bool isPending() const;

private:
    Clock& m_clock;
    std::unique_ptr<CancellationSource> m_source;
    std::shared_ptr<bool> m_pending;
};

} // namespace ravix::platform
