/*
 * Keeps the tracker's callback, flag and counters in a Shared struct held by reference, so a test
 * can read them after the tracker is gone; the struct must outlive the tracker.
 */
#pragma once

#include <functional>
#include <utility>

#include "tunnel_provider/provider/TunnelReachability.h"

namespace ravix::test {

// A reachability tracker for provider tests: report() plays a network change to the callback.
class FakeTunnelReachability final : public TunnelReachability
{
public:
    struct Shared
    {
        std::function<void(int)> callback;
        bool tracking = false;
        int starts = 0;
        int stops = 0;
    };

    explicit FakeTunnelReachability(Shared& shared)
        : m_shared(shared)
    {
    }

    void startTracking(std::function<void(int status)> callback) override
    {
        m_shared.callback = std::move(callback);
        m_shared.tracking = true;
        ++m_shared.starts;
    }
    void stopTracking() override
    {
        // The callback is kept, so a test can still invoke it after tracking has stopped.
        m_shared.tracking = false;
        ++m_shared.stops;
    }
    bool isTracking() const override { return m_shared.tracking; }

private:
    Shared& m_shared;
};

} // namespace ravix::test
