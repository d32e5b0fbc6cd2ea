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

// The links' networks, what the kernel takes for a group of hosts whatever the address's form (the
// broadcast address set on each IPv4 address of any link, and the destination of each broadcast,
// multicast and anycast route of any table: "192.0.2.9/32", "ff00::/8"), and the links themselves.
struct LinkState
{
    std::vector<LinkNetwork> networks;
    std::vector<std::string> groupDestinations; // sorted, each once
    bool complete = true;                       // false: some of it could not be read
    // The names of every link but loopback, up or not, tunnels too: sorted.
    std::vector<std::string> devices;

    bool operator==(const LinkState&) const = default;
};
// As the kernel has them now; one read of the addresses serves both. Where rtnetlink cannot be read, what
// could be read, not complete, with a warning.
LinkState readLinkState();

// `address` with every bit past `prefixLength` cleared, and the prefix: "10.8.0.0/24". Empty when the
// address is not an IPv4 or IPv6 address in text form or the prefix does not fit it.
std::string networkOf(const std::string& address, int prefixLength);

} // namespace ravix::platform
