/*
 * Sorts the routes asked to stay outside the tunnel into kept and refused ones. Each is compared
 * with every link network of its address family, and one route may yield several kept entries, one
 * for each link network it covers. A route that yields none is refused with a reason.
 */
#include "platform/netext/netd/OutsideRoutes.h"

#include <QHostAddress>

#include <algorithm>
#include <utility>

#include "platform/netmon/LocalRanges.h"

namespace ravix::platform {

namespace {

std::string text(const QHostAddress& address, int prefixLength)
{
    return networkOf(address.toString().toStdString(), prefixLength);
}

} // namespace

OutsideRoutes outsideRoutes(const std::vector<IpRoute>& asked, const std::vector<LinkNetwork>& links,
        bool localNetworksAllowed)
{
    OutsideRoutes result;
    for (const IpRoute& route : asked) {
        const std::string name = text(route.destination, route.prefixLength);
        if (!localNetworksAllowed) {
            result.refused.push_back(name + ": the profile sends local networks through the tunnel");
            continue;
        }
        // Overwritten by a link that matches but is not local; with several of these, the last
        // one's reason is reported.
        std::string why = "on no network of the machine's links";
        bool kept = false;
        for (const LinkNetwork& link : links) {
            const auto [address, prefix] = QHostAddress::parseSubnet(QString::fromStdString(link.network));
            if (address.protocol() != route.destination.protocol())
                continue;
            // The smaller of the two where one holds the other.
            IpRoute candidate{route.destination, route.prefixLength, std::nullopt};
            if (route.prefixLength < prefix && address.isInSubnet(route.destination, route.prefixLength))
                candidate = IpRoute{address, prefix, std::nullopt};
            else if (route.prefixLength < prefix || !route.destination.isInSubnet(address, prefix))
                continue;
            // Only a link network that the block takes for a local one.
            if (const LocalNetworkCheck check = checkLocalNetwork(link.network); !check.local) {
                why = "the link's network " + link.network + " is not local: " + check.reason;
                continue;
            }
            const std::string network = text(candidate.destination, candidate.prefixLength);
            candidate.destination = QHostAddress::parseSubnet(QString::fromStdString(network)).first;
            // Two asked routes may narrow to the same link network; it is listed once, and both
            // count as kept.
            if (std::find(result.kept.begin(), result.kept.end(), candidate) == result.kept.end())
                result.kept.push_back(std::move(candidate));
            kept = true;
        }
        if (!kept)
            result.refused.push_back(name + ": " + why);
    }
    return result;
}

} // namespace ravix::platform
