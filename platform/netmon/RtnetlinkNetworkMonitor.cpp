#include <QByteArray>
#include <QFileInfo>
#include <QPointer>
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

#include "platform/netmon/NetmonLog.h"
#include "platform/netmon/NetworkMonitor.h"

namespace ravix::platform {

namespace {

constexpr std::size_t kReceiveBuffer = 65536;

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
    if (QFileInfo::exists(sys + "/wireless") || QFileInfo::exists(sys + "/phy80211"))
        return NetworkInterfaceType::WiFi;
    return arpType == ARPHRD_ETHER ? NetworkInterfaceType::Ethernet : NetworkInterfaceType::Other;
}

struct NlSocket
{
    nl_sock* sock = nl_socket_alloc();
    ~NlSocket() { nl_socket_free(sock); }
};

struct Cache
{
    nl_cache* cache = nullptr;
    ~Cache() { nl_cache_free(cache); }
};

class RtnetlinkNetworkMonitor final : public NetworkMonitor
{
public:
    RtnetlinkNetworkMonitor(int fd, unsigned port)
        : m_fd(fd)
        , m_port(port)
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
            qCWarning(lcNetmon) << "cannot read links and routes";
            return result;
        }
        for (nl_object* object = nl_cache_get_first(routes.cache); object;
                object = nl_cache_get_next(object)) {
            auto* route = reinterpret_cast<rtnl_route*>(object);
            nl_addr* destination = rtnl_route_get_dst(route);
            if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_type(route) != RTN_UNICAST
                    || (destination && nl_addr_get_prefixlen(destination) != 0))
                continue;
            for (int i = 0; i < rtnl_route_get_nnexthops(route); ++i) {
                const int ifindex = rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(route, i));
                rtnl_link* link = rtnl_link_get(links.cache, ifindex);
                if (!link)
                    continue;
                const unsigned flags = rtnl_link_get_flags(link);
                const unsigned arpType = rtnl_link_get_arptype(link);
                const char* name = rtnl_link_get_name(link);
                const bool usable = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)
                        && !isTunnelLinkType(arpType) && name;
                if (usable) {
                    UsableNetwork network{ifindex, name, linkType(name, arpType)};
                    if (std::find(result.begin(), result.end(), network) == result.end())
                        result.push_back(std::move(network));
                }
                rtnl_link_put(link);
            }
        }
        return result;
    }

private:
    void drain()
    {
        const QPointer self(this); // a receiver may destroy the monitor
        QByteArray buffer(kReceiveBuffer, Qt::Uninitialized);
        bool any = false;
        for (;;) {
            const ssize_t got = recv(m_fd, buffer.data(), static_cast<size_t>(buffer.size()), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            std::vector<NetlinkChange> changes;
            if (got < 0 && errno == ENOBUFS) {
                // The kernel dropped notifications: something changed that we did not see.
                NetlinkChange overrun;
                overrun.kind = NetlinkChange::Kind::Overrun;
                changes.push_back(overrun);
            } else if (got > 0) {
                changes = NetlinkChange::parse(buffer.left(got), m_port);
            } else {
                break;
            }
            any = any || std::any_of(changes.begin(), changes.end(), [](const NetlinkChange& c) {
                return !c.fromDump;
            });
            emit notified(changes);
            if (!self)
                return;
        }
        if (any)
            emit changed();
    }

    int m_fd;
    unsigned m_port;
    QSocketNotifier m_notifier;
};

} // namespace

std::unique_ptr<NetworkMonitor> makeRtnetlinkNetworkMonitor(QString& error)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups =
            RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    socklen_t length = sizeof local;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return nullptr;
    }

    // Learn the links as they are now; the answers come marked as the dump, so only real changes count.
    struct
    {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        qCWarning(lcNetmon) << "link dump request failed:" << std::strerror(errno);

    return std::make_unique<RtnetlinkNetworkMonitor>(fd, local.nl_pid);
}

} // namespace ravix::platform
