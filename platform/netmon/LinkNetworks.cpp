#include "platform/netmon/LinkNetworks.h"

#include <arpa/inet.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/netmon/NetmonLog.h"

namespace ravix::platform {

namespace {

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
    for (const int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, address.c_str(), bytes.data()) == 1)
            return maskedText(family, bytes.data(), prefixLength);
    }
    return {};
}

std::vector<LinkNetwork> readLinkNetworks()
{
    std::vector<LinkNetwork> result;
    Socket socket;
    Cache links;
    Cache addresses;
    if (!socket.sock || nl_connect(socket.sock, NETLINK_ROUTE) < 0
            || rtnl_link_alloc_cache(socket.sock, AF_UNSPEC, &links.cache) < 0
            || rtnl_addr_alloc_cache(socket.sock, &addresses.cache) < 0) {
        qCWarning(lcNetmon) << "cannot read the links' addresses";
        return result;
    }
    for (nl_object* object = nl_cache_get_first(addresses.cache); object;
            object = nl_cache_get_next(object)) {
        auto* address = reinterpret_cast<rtnl_addr*>(object);
        const int family = rtnl_addr_get_family(address);
        nl_addr* local = rtnl_addr_get_local(address);
        if ((family != AF_INET && family != AF_INET6) || !local
                || rtnl_addr_get_scope(address) == RT_SCOPE_HOST
                || nl_addr_get_len(local) != (family == AF_INET ? 4u : 16u))
            continue;
        rtnl_link* link = rtnl_link_get(links.cache, rtnl_addr_get_ifindex(address));
        if (!link)
            continue;
        const unsigned flags = rtnl_link_get_flags(link);
        const char* name = rtnl_link_get_name(link);
        const bool own = (flags & IFF_UP) && !(flags & IFF_LOOPBACK) && !(flags & IFF_POINTOPOINT)
                && !isTunnelOrLoopback(rtnl_link_get_arptype(link)) && name;
        if (own) {
            LinkNetwork network{name, family == AF_INET6,
                    maskedText(family, static_cast<const unsigned char*>(nl_addr_get_binary_addr(local)),
                            rtnl_addr_get_prefixlen(address))};
            if (!network.network.empty() && std::find(result.begin(), result.end(), network) == result.end())
                result.push_back(std::move(network));
        }
        rtnl_link_put(link);
    }
    return result;
}

} // namespace ravix::platform
