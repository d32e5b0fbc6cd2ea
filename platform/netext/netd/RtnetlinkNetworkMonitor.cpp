/*
 * Reports which networks carry a default route, and signals when links or routes change. The two
 * halves share no data: the long-lived socket only wakes drain(), which throws the messages away
 * and emits changed(), while usableNetworks() reads the kernel's current tables through a socket
 * of its own on each call. A listener that wants the new state therefore has to ask for it after
 * changed().
 */
#include <QFileInfo>
#include <QSocketNotifier>

#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <netlink/netlink.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/netext/NetextLog.h"
#include "platform/netext/netd/NetworkMonitor.h"

namespace ravix::platform {

namespace {

constexpr std::size_t kReceiveBuffer = 32 * 1024;

// Point-to-point and encapsulating link types: tunnels, never the network a tunnel runs over.
bool isTunnelLinkType(unsigned type)
{
    switch (type) {
    case ARPHRD_NONE: // tun, WireGuard
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_LOOPBACK:
        return true;
    default:
        return false;
    }
}

NetworkInterfaceType linkType(const std::string& name, unsigned arpType)
{
    const QString sys = QStringLiteral("/sys/class/net/") + QString::fromStdString(name);
    // Looked at before the ARP type, because Wi-Fi interfaces usually report ARPHRD_ETHER as well
    // and would pass for Ethernet.
    if (QFileInfo::exists(sys + "/wireless") || QFileInfo::exists(sys + "/phy80211"))
        return NetworkInterfaceType::WiFi;
    return arpType == ARPHRD_ETHER ? NetworkInterfaceType::Ethernet : NetworkInterfaceType::Other;
}

struct NlSocket
{
    nl_sock* sock = nl_socket_alloc();
    ~NlSocket() { nl_socket_free(sock); }
};

// Frees the cache on every way out of usableNetworks(), also when a later allocation failed;
// nl_cache_free() accepts null.
struct Cache
{
    nl_cache* cache = nullptr;
    ~Cache() { nl_cache_free(cache); }
};

class RtnetlinkNetworkMonitor final : public NetworkMonitor
{
public:
    explicit RtnetlinkNetworkMonitor(int fd)
        : m_fd(fd)
        , m_notifier(fd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &RtnetlinkNetworkMonitor::drain);
    }

    ~RtnetlinkNetworkMonitor() override { close(m_fd); }

    std::vector<UsableNetwork> usableNetworks() const override
    {
        std::vector<UsableNetwork> result;
        NlSocket socket;
        Cache links;
        Cache routes;
        if (!socket.sock || nl_connect(socket.sock, NETLINK_ROUTE) < 0
                || rtnl_link_alloc_cache(socket.sock, AF_UNSPEC, &links.cache) < 0
                || rtnl_route_alloc_cache(socket.sock, AF_UNSPEC, 0, &routes.cache) < 0) {
            qCWarning(lcNetd) << "cannot read links and routes";
            return result;
        }
        for (nl_object* object = nl_cache_get_first(routes.cache); object; object = nl_cache_get_next(object)) {
            auto* route = reinterpret_cast<rtnl_route*>(object);
            nl_addr* destination = rtnl_route_get_dst(route);
            if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_type(route) != RTN_UNICAST
                    || (destination && nl_addr_get_prefixlen(destination) != 0))
                continue;
            // A multipath route has several next hops, each perhaps on another interface, so each
            // is checked by itself.
            for (int i = 0; i < rtnl_route_get_nnexthops(route); ++i) {
                const int ifindex = rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(route, i));
                rtnl_link* link = rtnl_link_get(links.cache, ifindex);
                if (!link)
                    continue;
                const unsigned flags = rtnl_link_get_flags(link);
                const unsigned arpType = rtnl_link_get_arptype(link);
                const char* name = rtnl_link_get_name(link);
                // The interface must be enabled (IFF_UP) and operational (IFF_RUNNING); a cable
                // pulled out usually clears only the second.
                const bool usable = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)
                        && !isTunnelLinkType(arpType) && name;
                if (usable) {
                    UsableNetwork network{ifindex, name, linkType(name, arpType)};
                    // An interface with both an IPv4 and an IPv6 default route turns up twice but
                    // is listed once.
                    if (std::find(result.begin(), result.end(), network) == result.end())
                        result.push_back(std::move(network));
                }
                // Gives back the reference rtnl_link_get() took. `name` points into the link, so
                // it must not be used after this.
                rtnl_link_put(link);
            }
        }
        return result;
    }

private:
    void drain()
    {
        char buffer[kReceiveBuffer];
        bool any = false;
        // Reads until the socket is empty, so a burst of messages leads to one changed() and not
        // one for each. EAGAIN ends the loop, as do other errors; without MSG_DONTWAIT the last
        // recv() could block the event loop.
        for (;;) {
            const ssize_t got = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0 || (got < 0 && errno == ENOBUFS)) {
                any = true; // an overrun still means something changed
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        if (any)
            emit changed();
    }

    int m_fd;
    QSocketNotifier m_notifier;
};

} // namespace

std::unique_ptr<NetworkMonitor> makeRtnetlinkNetworkMonitor()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        qCWarning(lcNetd) << "no rtnetlink socket; on-demand tunnels do not follow the network:" << std::strerror(errno);
        return nullptr;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Joins the groups for link changes and for routes of both address families; a change of
    // addresses alone is not announced.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        qCWarning(lcNetd) << "cannot join rtnetlink's link and route groups; on-demand tunnels do not follow the network:"
                          << std::strerror(errno);
        close(fd);
        return nullptr;
    }
    // From here the monitor owns the descriptor and closes it in its destructor; the failure above
    // has to close it itself.
    return std::make_unique<RtnetlinkNetworkMonitor>(fd);
}

} // namespace ravix::platform
