#pragma once

#include <QHostAddress>

#include <memory>
#include <string>
#include <vector>

#include "platform/netext/netd/NetworkConfigError.h"

namespace ravix::platform {

// What may still leave the machine while a profile asks for all networks: the tunnel device, the
// loopback device, the VPN server, and local networks when the profile excludes them.
struct KillSwitchRules
{
    std::string tunnelInterface;
    std::vector<QHostAddress> servers;
    bool allowLocalNetworks = false;
};

// Blocks all other outgoing traffic with an nftables table of its own (inet "ravix_killswitch").
class KillSwitch
{
public:
    virtual ~KillSwitch() = default;

    virtual void enable(const KillSwitchRules& rules) = 0; // replaces earlier rules; throws NetworkConfigError
    virtual void disable() = 0;                            // best effort; never throws
};

std::unique_ptr<KillSwitch> makeNftablesKillSwitch();

// Deletes the kill switch's table whoever made it (a daemon that died with a tunnel up). Never throws.
void removeKillSwitchTable();

// The nftables script enable() runs; every value in it was parsed and re-rendered, never copied.
std::string killSwitchScript(const KillSwitchRules& rules);

inline constexpr const char* kKillSwitchTable = "ravix_killswitch";

} // namespace ravix::platform
