/*
 * Reads the kernel's addresses, links and group routes over rtnetlink and turns them into
 * "address/prefix" text. readAddresses() walks libnl caches, while readGroupRoutes() sends dump
 * requests on a raw socket and hands each datagram to parseGroupRoutes(). Both append to the
 * caller's lists, and readLinkState() then sorts and deduplicates the group destinations they
 * share. maskedText() does the formatting for both paths and for networkOf(), so that equal
 * networks compare equal as strings. Nothing is kept between calls: each read opens and closes its
 * own socket.
 */
#include "platform/netmon/LinkNetworks.h"

#include <arpa/inet.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/netmon/NetmonLog.h"

namespace ravix::platform {

namespace {

// Judges by the ARPHRD_* type alone; a type not listed counts as an ordinary link.
bool isTunnelOrLoopback(unsigned arpType)
{
    switch (arpType) {
    case ARPHRD_NONE: // tun, WireGuard
    case ARPHRD_PPP:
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

// `bytes` must hold 4 bytes for AF_INET and 16 for any other family, in network order. Returns an
// empty string when the prefix does not fit the family, which callers use as the sign to drop the
// entry.
std::string maskedText(int family, const unsigned char* bytes, int prefixLength)
{
    const int size = family == AF_INET ? 4 : 16;
    if (prefixLength < 0 || prefixLength > size * 8)
        return {};
    std::array<unsigned char, 16> masked{};
    std::memcpy(masked.data(), bytes, static_cast<std::size_t>(size));
    for (int bit = prefixLength; bit < size * 8; ++bit)
        masked[static_cast<std::size_t>(bit / 8)] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, masked.data(), text, sizeof text))
        return {};
    return std::string(text) + "/" + std::to_string(prefixLength);
}

// Owns a libnl socket for one scope. It must not be copied, since both copies would free the same
// handle; the same holds for Cache.
struct Socket
{
    nl_sock* sock = nl_socket_alloc();
    ~Socket() { nl_socket_free(sock); }
};

struct Cache
{
    nl_cache* cache = nullptr;
    ~Cache() { nl_cache_free(cache); }
};

} // namespace

std::string networkOf(const std::string& address, int prefixLength)
{
    std::array<unsigned char, 16> bytes{};
    // The buffer is sized for the longer family, so either attempt can write to it. IPv6 is tried
    // only after the text has failed as IPv4.
    for (const int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, address.c_str(), bytes.data()) == 1)
            return maskedText(family, bytes.data(), prefixLength);
    }
    return {};
}

namespace {

// The links' networks into `state`, and with `groups` the broadcast addresses set on IPv4 addresses.
bool readAddresses(LinkState& state, bool groups)
{
    // Declared before the caches, so it is destroyed after them.
    Socket socket;
    Cache links;
    Cache addresses;
    // The steps run left to right and stop at the first failure, so no cache is requested on an
    // unconnected socket. Nothing has been added to `state` yet when this returns false.
    if (!socket.sock || nl_connect(socket.sock, NETLINK_ROUTE) < 0
            || rtnl_link_alloc_cache(socket.sock, AF_UNSPEC, &links.cache) < 0
            || rtnl_addr_alloc_cache(socket.sock, &addresses.cache) < 0) {
        qCWarning(lcNetmon) << "cannot read the links' addresses";
        return false;
    }
    for (nl_object* object = nl_cache_get_first(links.cache); object; object = nl_cache_get_next(object)) {
        auto* link = reinterpret_cast<rtnl_link*>(object);
        if (const char* name = rtnl_link_get_name(link); name && !(rtnl_link_get_flags(link) & IFF_LOOPBACK))
            state.devices.emplace_back(name);
    }
    // Sorted so that comparing two LinkStates does not depend on the order in which the kernel
    // lists the links.
    std::sort(state.devices.begin(), state.devices.end());
    for (nl_object* object = nl_cache_get_first(addresses.cache); object;
            object = nl_cache_get_next(object)) {
        auto* address = reinterpret_cast<rtnl_addr*>(object);
        const int family = rtnl_addr_get_family(address);
        // Set on any link, up or not: the kernel takes it for a broadcast once the link is up.
        if (nl_addr* broadcast = groups && family == AF_INET ? rtnl_addr_get_broadcast(address) : nullptr;
                broadcast && nl_addr_get_len(broadcast) == 4u) {
            state.groupDestinations.push_back(maskedText(AF_INET,
                    static_cast<const unsigned char*>(nl_addr_get_binary_addr(broadcast)), 32));
        }
        nl_addr* local = rtnl_addr_get_local(address);
        // The length must match the family before maskedText() copies 4 or 16 bytes out of the
        // address.
        if ((family != AF_INET && family != AF_INET6) || !local
                || rtnl_addr_get_scope(address) == RT_SCOPE_HOST
                || nl_addr_get_len(local) != (family == AF_INET ? 4u : 16u))
            continue;
        // The links were read before the addresses, so an address of a link that appeared in
        // between finds no entry here and is skipped. A link that is found comes with a reference
        // of its own.
        rtnl_link* link = rtnl_link_get(links.cache, rtnl_addr_get_ifindex(address));
        if (!link)
            continue;
        const unsigned flags = rtnl_link_get_flags(link);
        const char* name = rtnl_link_get_name(link);
        // The name is tested too because LinkNetwork builds a std::string from it, which a null
        // pointer would break.
        const bool own = (flags & IFF_UP) && !(flags & IFF_LOOPBACK) && !(flags & IFF_POINTOPOINT)
                && !isTunnelOrLoopback(rtnl_link_get_arptype(link)) && name;
        if (own) {
            LinkNetwork network{name, family == AF_INET6,
                    maskedText(family, static_cast<const unsigned char*>(nl_addr_get_binary_addr(local)),
                            rtnl_addr_get_prefixlen(address))};
            if (!network.network.empty()
                    && std::find(state.networks.begin(), state.networks.end(), network)
                            == state.networks.end())
                state.networks.push_back(std::move(network));
        }
        // Gives back the reference from rtnl_link_get(). `name` points into the link, so it must
        // not be used after this; the network holds its own copy.
        rtnl_link_put(link);
    }
    return true;
}

bool isGroupRouteType(unsigned type)
{
    return type == RTN_BROADCAST || type == RTN_MULTICAST || type == RTN_ANYCAST;
}

// The destination of each IPv4 and IPv6 route in `data` of a type that makes it a group of hosts; true once
// the dump's end is met.
bool parseGroupRoutes(const char* data, std::size_t size, std::vector<std::string>& destinations,
        bool& failed)
{
    // One datagram can carry several messages, each starting on an aligned offset.
    for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
        nlmsghdr header;
        std::memcpy(&header, data + offset, sizeof header);
        // A length below the header's would make the subtraction for `length` wrap around, and a
        // length of 0 would keep the loop at the same offset.
        if (header.nlmsg_len < sizeof(nlmsghdr) || offset + header.nlmsg_len > size)
            break;
        const char* payload = data + offset + NLMSG_HDRLEN;
        const std::size_t length = header.nlmsg_len - NLMSG_HDRLEN;
        // Moved on before the type is looked at, so that each `continue` below lands on the next
        // message.
        offset += NLMSG_ALIGN(header.nlmsg_len);
        if (header.nlmsg_type == NLMSG_DONE)
            return true;
        if (header.nlmsg_type == NLMSG_ERROR) {
            // An error ends the dump as well: returning true stops the caller's read loop, and
            // `failed` tells it why.
            failed = true;
            return true;
        }
        if (header.nlmsg_type != RTM_NEWROUTE || length < sizeof(rtmsg))
            continue;
        rtmsg route;
        std::memcpy(&route, payload, sizeof route);
        // The multicast routing families' entries are forwarding state, not destinations.
        if ((route.rtm_family != AF_INET && route.rtm_family != AF_INET6)
                || !isGroupRouteType(route.rtm_type))
            continue;
        const std::size_t bytes = route.rtm_family == AF_INET ? 4 : 16;
        // Stays all zero when the route has no RTA_DST attribute.
        std::array<unsigned char, 16> destination{};
        for (std::size_t at = NLMSG_ALIGN(sizeof(rtmsg)); at + sizeof(rtattr) <= length;) {
            rtattr attribute;
            std::memcpy(&attribute, payload + at, sizeof attribute);
            if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > length)
                break;
            // The length must fit the family exactly: 8 for IPv4 (a 4-byte attribute header and 4
            // bytes of address), 20 for IPv6.
            if (attribute.rta_type == RTA_DST && attribute.rta_len == RTA_LENGTH(bytes))
                std::memcpy(destination.data(), payload + at + RTA_LENGTH(0), bytes);
            at += RTA_ALIGN(attribute.rta_len);
        }
        std::string text = maskedText(route.rtm_family, destination.data(), route.rtm_dst_len);
        if (!text.empty())
            destinations.push_back(std::move(text));
    }
    return false;
}

// The destinations of the broadcast, multicast and anycast routes of every table. The kernel sends only
// those where it can filter by type (strict checking), so that a thousand pushed routes cost nothing here.
bool readGroupRoutes(std::vector<std::string>& destinations)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    // Closes the socket on every return below.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const int on = 1;
    const bool filtered = ::setsockopt(fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on) == 0;
    // A filtered dump takes one type per request, so three are sent; without the filter a single
    // request fetches all routes and parseGroupRoutes() picks out the group types.
    const std::vector<unsigned char> types = filtered
            ? std::vector<unsigned char>{RTN_BROADCAST, RTN_MULTICAST, RTN_ANYCAST}
            : std::vector<unsigned char>{RTN_UNSPEC}; // every route, judged here
    std::vector<char> buffer(65536);
    std::uint32_t sequence = 0;
    for (const unsigned char type : types) {
        struct
        {
            nlmsghdr header;
            rtmsg route;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = ++sequence;
        request.route.rtm_family = AF_UNSPEC;
        request.route.rtm_type = type;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel)
                < 0)
            return false;
        bool failed = false;
        // Each dump is read to its end before the next request goes out, because the kernel
        // refuses a second dump on a socket that is still busy with one.
        for (bool done = false; !done;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
            if (got < 0 && errno == EINTR)
                continue;
            // MSG_TRUNC makes recv() return the datagram's full length, so a value above the
            // buffer's size means that its tail was lost.
            if (got <= 0 || static_cast<std::size_t>(got) > buffer.size())
                return false;
            done = parseGroupRoutes(buffer.data(), static_cast<std::size_t>(got), destinations, failed);
        }
        // Destinations found before the failure stay in the list; readLinkState() returns them
        // with `complete` set to false.
        if (failed)
            return false;
    }
    return true;
}

} // namespace

std::vector<LinkNetwork> readLinkNetworks()
{
    LinkState state;
    // The result can be ignored: on failure no network has been added, and the warning is already
    // logged.
    readAddresses(state, false);
    return std::move(state.networks);
}

LinkState readLinkState()
{
    LinkState state;
    state.complete = readAddresses(state, true);
    // Runs even when the addresses could not be read, so that one failure does not cost the other
    // half.
    if (!readGroupRoutes(state.groupDestinations)) {
        qCWarning(lcNetmon) << "cannot read the routes to groups of hosts";
        state.complete = false;
    }
    // std::unique() only drops neighbours, so the sort must come first. A broadcast address can
    // come in twice, once from the address and once from its route.
    std::sort(state.groupDestinations.begin(), state.groupDestinations.end());
    state.groupDestinations.erase(std::unique(state.groupDestinations.begin(), state.groupDestinations.end()),
            state.groupDestinations.end());
    return state;
}

} // namespace ravix::platform
