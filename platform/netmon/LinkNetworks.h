#pragma once

#include <string>
#include <vector>

namespace ravix::platform {

// A network the machine is on: the prefix of an address of one of its links, as "192.168.1.0/24" or
// "fd00:1::/64".
struct LinkNetwork
{
    std::string interfaceName;
    bool ipv6 = false;
    std::string network;

    bool operator==(const LinkNetwork&) const = default;
};

// The networks of the machine's up links that are neither loopback nor a tunnel (point-to-point and
// encapsulating link types), as the kernel has them now; host-scoped addresses left out. Empty, with a
// warning, when rtnetlink cannot be read.
std::vector<LinkNetwork> readLinkNetworks();

// `address` with every bit past `prefixLength` cleared, and the prefix: "10.8.0.0/24". Empty when the
// address is not an IPv4 or IPv6 address in text form or the prefix does not fit it.
std::string networkOf(const std::string& address, int prefixLength);

} // namespace ravix::platform
