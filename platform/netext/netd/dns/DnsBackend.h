#pragma once

#include <QString>

#include <memory>
#include <string>

#include "platform/netext/wire/TunnelNetworkSettings.h"
#include "platform/netext/netd/NetworkConfigError.h"

namespace ravix::platform {

// Puts a tunnel's resolver settings in place and takes them out again. ravix-netd's ResolvedDnsBackend
// (systemd-resolved over D-Bus, per link) and ResolvConfDnsBackend (backup and restore of a
// resolv.conf file) implement it; makeDnsBackend() picks one.
class DnsBackend
{
public:
    virtual ~DnsBackend() = default;

    // A first apply() may come soon: what it needs that takes time (a backup flushed to the disk) is
    // begun now, in the background, so that apply() itself is quick. Never throws.
    virtual void prepare() {}
    // Replaces what an earlier apply() set. Throws NetworkConfigError.
    virtual void apply(const DnsSettings& settings, const std::string& interfaceName) = 0;
    virtual void revert() = 0; // best effort; never throws
};

} // namespace ravix::platform
