#pragma once

#include <functional>

namespace ravix {

// Reports changes of the network path outside the tunnel. EngineTunnelReachability watches
// rtnetlink; tests use a fake. The callback runs on the event-loop thread.
class TunnelReachability
{
public:
    virtual ~TunnelReachability() = default;

    // Starts (or restarts, replacing the callback) tracking; throws when the system cannot be watched.
    virtual void startTracking(std::function<void(int status)> callback) = 0;
    virtual void stopTracking() = 0;
    virtual bool isTracking() const = 0;
};

} // namespace ravix
