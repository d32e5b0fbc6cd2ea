#pragma once

#include <string>

namespace ravix::platform {

// Whether a network may be taken for a local one (a LAN that traffic may reach outside a tunnel): only
// where it lies whole within one of the standard local ranges, whatever a link or a server says about
// it. The ranges:
//   10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16  private IPv4 networks
//   169.254.0.0/16                              IPv4 link-local (addresses a link gives itself)
//   fc00::/7                                    IPv6 unique local addresses
//   fe80::/10                                   IPv6 link-local
// No multicast range is among them: the one multicast a link needs, IPv6 neighbour discovery, passes
// by rules of its own, and discovery protocols' groups would announce the machine on any network it
// joins.
struct LocalNetworkCheck
{
    bool local = false;
    // Why it is not, for the log: "outside the local ranges", "wider than the local range 10.0.0.0/8",
    // "no network"; empty where it is.
    std::string reason;
};

// `network` as "address/prefix" (host bits may be set; they are ignored). A network that spans a local
// range and more (10.0.0.0/7, 0.0.0.0/0, ::/0) is not local, and neither is its part inside the range:
// a network wider than any LAN is not one, and the range alone would let a whole private space out.
LocalNetworkCheck checkLocalNetwork(const std::string& network);

inline bool isLocalNetwork(const std::string& network)
{
    return checkLocalNetwork(network).local;
}

} // namespace ravix::platform
