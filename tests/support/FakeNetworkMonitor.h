#pragma once

#include <vector>

#include "platform/netmon/NetworkMonitor.h"

namespace ravix::test {

// A NetworkMonitor whose networks the test sets; every set() announces a change.
class FakeNetworkMonitor final : public platform::NetworkMonitor
{
public:
    std::vector<platform::UsableNetwork> usableNetworks() const override
    {
        ++reads;
        return networks;
    }

    void set(std::vector<platform::UsableNetwork> now)
    {
        networks = std::move(now);
        emit changed();
    }

    std::vector<platform::UsableNetwork> networks;
    mutable int reads = 0;
};

} // namespace ravix::test
