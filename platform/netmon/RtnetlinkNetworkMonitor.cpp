/*
 * Watches links, addresses and routes through one long-lived netlink socket and answers
 * usableNetworks() from fresh dumps on short-lived ones, so that those answers never mix with
 * notifications. makeRtnetlinkNetworkMonitor() binds the long-lived socket, asks for a first link
 * dump and passes the descriptor and its port to the monitor. From then on the notifier calls
 * drain(), which parses each datagram, emits notified() for it and emits changed() at most once at
 * the end. No link or route state is cached between calls.
 */
#include <QByteArray>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <linux/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <optional>
#include <vector>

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
    // Looked at before the ARPHRD type, because Wi-Fi links commonly report ARPHRD_ETHER too and
    // would pass for Ethernet.
    if (QFileInfo::exists(sys + "/wireless") || QFileInfo::exists(sys + "/phy80211"))
        return NetworkInterfaceType::WiFi;
    return arpType == ARPHRD_ETHER ? NetworkInterfaceType::Ethernet : NetworkInterfaceType::Other;
}

constexpr int kDumpAttempts = 3; // a dump that the kernel marks interrupted is asked again

// Reads a struct from an unaligned position.
template <typename T>
T read(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The answers to one rtnetlink dump request (RTM_GETLINK or RTM_GETROUTE) of every family, on a
// socket of its own; nothing when the kernel refused it or its answer could not be read.
std::optional<std::vector<NetlinkChange>> dump(std::uint16_t type)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    struct Closer
    {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    // One zeroed buffer serves both requests; the zero family in either body is AF_UNSPEC, which
    // asks for every family.
    struct
    {
        nlmsghdr header;
        union {
            ifinfomsg link;
            rtmsg route;
        } body;
    } request{};
    // Only the body in use is sent: 16 + 16 = 32 bytes for links, 16 + 12 = 28 for routes.
    request.header.nlmsg_len = NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(rtmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
            < 0)
        return std::nullopt;

    std::vector<NetlinkChange> answers;
    QByteArray buffer(kReceiveBuffer, Qt::Uninitialized);
    bool interrupted = false;
    for (;;) {
        // MSG_TRUNC: the whole datagram's length, so that a cut one is seen.
        const ssize_t got = recv(fd, buffer.data(), static_cast<size_t>(buffer.size()), MSG_TRUNC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || got > buffer.size())
            return std::nullopt;
        bool done = false;
        // This pass looks only for the dump's end, errors and the interrupted flag, none of which
        // NetlinkChange::parse() reports.
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= static_cast<std::size_t>(got);) {
            const auto header = read<nlmsghdr>(buffer.constData() + offset);
            if (header.nlmsg_len < sizeof(nlmsghdr)
                    || offset + header.nlmsg_len > static_cast<std::size_t>(got))
                break;
            if (header.nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            done = done || header.nlmsg_type == NLMSG_DONE;
            // The kernel sets this flag when the table changed during the dump, so entries may be
            // missing or doubled. The whole result is then dropped below.
            interrupted = interrupted || (header.nlmsg_flags & NLM_F_DUMP_INTR) != 0;
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
        // `left(got)` keeps out bytes of an earlier, longer datagram. Port 0 leaves `fromDump`
        // false, which usableNetworks() does not look at.
        const auto part = NetlinkChange::parse(buffer.left(got), 0);
        answers.insert(answers.end(), part.begin(), part.end());
        if (done)
            break;
    }
    if (interrupted)
        return std::nullopt;
    return answers;
}

// Asks again after any failure of dump(), not just an interrupted one, and without a pause between
// attempts.
std::optional<std::vector<NetlinkChange>> consistentDump(std::uint16_t type)
{
    for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
        if (auto answers = dump(type))
            return answers;
    }
    return std::nullopt;
}

class RtnetlinkNetworkMonitor final : public NetworkMonitor
{
public:
    // Takes over `fd`, which the destructor closes. `port` must be the port the socket is bound
    // to, or the first dump's answers would pass for changes.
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
        const auto links = consistentDump(RTM_GETLINK);
        // Links and routes come from two separate dumps, so a route may name a link that the first
        // did not have; such a route is passed over below.
        const auto routes = links ? consistentDump(RTM_GETROUTE) : std::nullopt;
        if (!links || !routes) {
            qCWarning(lcNetmon) << "cannot read links and routes";
            return result;
        }
        for (const NetlinkChange& route : *routes) {
            // Keeps the default routes of the main table, IPv4 and IPv6 alike.
            if (route.kind != NetlinkChange::Kind::Route || route.routeTable != RT_TABLE_MAIN
                    || route.routeType != RTN_UNICAST || route.destinationLength != 0)
                continue;
            // A multipath route lists its interfaces per hop; any other has the one from RTA_OIF,
            // or 0 when it names none.
            const std::vector<int> hops = route.nextHopInterfaces.empty()
                    ? std::vector<int>{route.interfaceIndex}
                    : route.nextHopInterfaces;
            for (const int ifindex : hops) {
                const auto link =
                        std::find_if(links->begin(), links->end(), [ifindex](const NetlinkChange& c) {
                            return c.kind == NetlinkChange::Kind::Link && c.interfaceIndex == ifindex;
                        });
                if (ifindex == 0 || link == links->end())
                    continue;
                const unsigned flags = link->linkFlags;
                // IFF_UP says that the link was switched on, IFF_RUNNING that it is operational;
                // an Ethernet port without a cable can have the first alone.
                const bool usable = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)
                        && !isTunnelLinkType(link->linkType) && !link->interfaceName.isEmpty();
                if (usable) {
                    const std::string name = link->interfaceName.toStdString();
                    UsableNetwork network{ifindex, name, linkType(name, link->linkType)};
                    // A link often has both an IPv4 and an IPv6 default route but is listed once,
                    // at the place of the first.
                    if (std::find(result.begin(), result.end(), network) == result.end())
                        result.push_back(std::move(network));
                }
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
            // MSG_DONTWAIT lets the loop empty the socket and leave through the last branch once
            // nothing is waiting.
            const ssize_t got = recv(m_fd, buffer.data(), static_cast<size_t>(buffer.size()), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            std::vector<NetlinkChange> changes;
            // The overrun has `fromDump` false and so counts as a change. Reading goes on
            // afterwards, as later notifications may still be queued.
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
            // Answers to the monitor's own dump do not count, so the first link dump alone never
            // causes changed().
            any = any || std::any_of(changes.begin(), changes.end(), [](const NetlinkChange& c) {
                return !c.fromDump;
            });
            // Emitted for every datagram, even when parsing left the list empty. After it no
            // member may be touched until `self` has been checked.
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
    // nl_pid stays 0, so the kernel picks a free port at bind(); getsockname() then reads it back
    // into `local`.
    local.nl_family = AF_NETLINK;
    local.nl_groups =
            RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    socklen_t length = sizeof local;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        // errno is turned into text before close(), which could overwrite it.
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
    // Sent after bind(), so a change made while the dump runs is still notified. A failure is only
    // logged: the monitor works without the first list.
    if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        qCWarning(lcNetmon) << "link dump request failed:" << std::strerror(errno);

    // The dump's answers wait in the socket until the event loop runs drain(), which gives the
    // caller time to connect to notified() first.
    return std::make_unique<RtnetlinkNetworkMonitor>(fd, local.nl_pid);
}

} // namespace ravix::platform
