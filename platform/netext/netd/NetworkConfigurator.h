#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/netext/wire/TunnelNetworkSettings.h"
#include "platform/netext/netd/NetworkConfigError.h"

namespace ravix::platform {

// Puts a tunnel's addresses, routes, MTU and link state in place and takes exactly those out again.
// Full tunnel: an included default route becomes the two halves 0.0.0.0/1 and 128.0.0.0/1 (::/1 and
// 8000::/1 for IPv6) on the tunnel device, so the main table's own default route stays untouched and
// wins again the moment ours are removed. The server (and every excluded route) gets a route through
// the gateway that reached it before the tunnel. The tunnel's own routes take their key (destination,
// prefix, metric) from whatever route of the links holds it, the kernel's route of an address included:
// that route is put back when the tunnel's goes.
class NetworkConfigurator
{
public:
    virtual ~NetworkConfigurator() = default;

    // Replaces what an earlier apply() put in place. On failure, whatever this call added is removed
    // again before NetworkConfigError is thrown.
    virtual void apply(const TunnelNetworkSettings& settings) = 0;
    virtual void revert() = 0; // best effort; never throws
    // The routes changed: puts back each of the tunnel's routes that went or that another route of its
    // key stands before. False when one is still not in place. Never throws.
    virtual bool reassert() { return true; }

    // What is in place now (routes and addresses with their devices), for a journal that a daemon
    // restarted after a crash can undo with undoNetworkJournal().
    virtual Json journal() const = 0;
};

// The rtnetlink (libnl-route) implementation.
std::unique_ptr<NetworkConfigurator> makeNetlinkConfigurator();

// Removes what a journal lists; entries already gone are fine. Never throws.
void undoNetworkJournal(const Json& journal);

} // namespace ravix::platform
