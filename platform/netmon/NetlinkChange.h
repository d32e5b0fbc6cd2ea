#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace ravix::platform {

// One rtnetlink notification about a link, an address or a route, reduced to what the network's watchers
// need.
struct NetlinkChange
{
    enum class Kind { Link, Route, Address, Overrun };
    Kind kind = Kind::Link;
    bool removed = false;      // RTM_DELLINK / RTM_DELROUTE / RTM_DELADDR
    int interfaceIndex = 0;    // the link, the address's link, or the route's output interface (0 = none)
    QString interfaceName;     // links only
    unsigned linkFlags = 0;    // IFF_* of a link
    unsigned linkType = 0;     // ARPHRD_* of a link
    int routeTable = 0;        // RT_TABLE_* of a route
    int routeType = 0;         // RTN_* of a route
    int family = 0;            // AF_INET / AF_INET6 of a route or an address
    int destinationLength = 0; // a route's prefix length (0: a default route)
    std::vector<int> nextHopInterfaces; // the output interfaces of a multipath route
    bool fromDump = false;              // an answer to our own dump request, not a change

    // Parses a buffer of rtnetlink messages as read from the socket; `ownPort` tells dump answers apart.
    // Malformed messages end the parse; what came before them is kept.
    static std::vector<NetlinkChange> parse(const QByteArray& data, unsigned ownPort);
};

} // namespace ravix::platform
