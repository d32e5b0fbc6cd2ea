/*
 * Puts a tunnel's link state, MTU, addresses and routes into the kernel over one rtnetlink socket,
 * and takes them out again from lists of what was really added. Applying first undoes the earlier
 * state, looks up how the server and excluded destinations are reached now, then sets up the link,
 * the addresses, the routes outside the tunnel and last the tunnel's own. What each successful
 * step adds is recorded at once, so a failure halfway can be undone by the same revert. The lists
 * can also be written as a JSON journal and adopted by another instance, which then removes the
 * entries.
 */
#include <QHostAddress>

#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/object.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/JsonRecord.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/netd/NetworkConfigurator.h"

namespace ravix::platform {

namespace {

// For IPv4, 0 is the lowest metric there is, so no other route of the same prefix can come before
// ours on metric.
constexpr int kRouteMetric = 0;
// IPv6 reads a metric of 0 as 1024, behind the kernel's own prefix routes (256): ours come first at 1.
constexpr int kIPv6RouteMetric = 1;

// The metric is part of a route's key, so it is chosen in one place by family: 0 for IPv4, 1 for
// the rest. The result is stored with the applied route, and later deletes and comparisons use the
// stored number.
int metricFor(const QHostAddress& destination)
{
    return destination.protocol() == QAbstractSocket::IPv4Protocol ? kRouteMetric : kIPv6RouteMetric;
}

// nl_socket_free also closes the connection, so dropping the pointer is all the teardown the
// socket needs.
struct SocketDeleter
{
    void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
// Drops one reference and does not necessarily free: the libnl setters take a reference of their
// own, so a temporary address may go at the end of its scope while the route or address object
// still uses it.
struct AddrDeleter
{
    void operator()(nl_addr* address) const { nl_addr_put(address); }
};
using NlAddr = std::unique_ptr<nl_addr, AddrDeleter>;
// Also one reference. Routes parsed from a dump, clones kept for later and routes built for a
// request are all owned this way.
struct RouteDeleter
{
    void operator()(rtnl_route* route) const { rtnl_route_put(route); }
};
using NlRoute = std::unique_ptr<rtnl_route, RouteDeleter>;

// Builds a libnl address that carries the prefix length. Throws when libnl has no memory for it.
// Whatever is not IPv4 is treated as IPv6.
NlAddr toNlAddr(const QHostAddress& address, int prefix)
{
    nl_addr* result = nullptr;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        // Qt gives the IPv4 address as a host-order number, while netlink wants the bytes in
        // network order; the IPv6 bytes below are in that order already.
        const quint32 raw = htonl(address.toIPv4Address());
        result = nl_addr_build(AF_INET, &raw, sizeof(raw));
    } else {
        const Q_IPV6ADDR raw = address.toIPv6Address();
        result = nl_addr_build(AF_INET6, raw.c, sizeof(raw.c));
    }
    if (!result)
        throw NetworkConfigError("nl_addr_build", ENOMEM, address.toString().toStdString());
    // nl_addr_build assumes a full-length prefix (32 or 128), so a network's shorter one has to be
    // set afterwards.
    nl_addr_set_prefixlen(result, prefix);
    return NlAddr(result);
}

// The reverse of toNlAddr, without the prefix. Null, another family or an unexpected length gives
// nullopt; a default route's destination, for one, may have a length of 0, and then there are no
// bytes to read. For a gateway, nullopt simply means that the route has none.
std::optional<QHostAddress> fromNlAddr(nl_addr* address)
{
    if (!address)
        return std::nullopt;
    const auto* bytes = static_cast<const quint8*>(nl_addr_get_binary_addr(address));
    if (nl_addr_get_family(address) == AF_INET && nl_addr_get_len(address) == 4)
        return QHostAddress(ntohl(*reinterpret_cast<const quint32*>(bytes)));
    if (nl_addr_get_family(address) == AF_INET6 && nl_addr_get_len(address) == 16)
        return QHostAddress(bytes);
    return std::nullopt;
}

// Text for logs and errors: destination/prefix, then " via " and " dev " only where there is
// something to name. addRoute passes the interface index as the device, so its errors end in
// something like "dev 3".
std::string describe(const IpRoute& route, const std::string& device)
{
    std::string text = route.destination.toString().toStdString() + "/" + std::to_string(route.prefixLength);
    if (route.gateway)
        text += " via " + route.gateway->toString().toStdString();
    if (!device.empty())
        text += " dev " + device;
    return text;
}

// A route we added, kept so that exactly it can be removed.
struct AppliedRoute
{
    IpRoute route;
    int ifindex = 0;
    // Kept with the route and not worked out again on removal: an entry adopted from a journal may
    // have been added with another metric than metricFor gives today, and the delete must name the
    // one it was added with.
    int metric = 0;
    bool tunnels = false; // the tunnel's own: no other route of its key stands in for it
};

// Holds only addresses that addAddress itself created; one that existed before never gets an entry
// and so is never removed.
struct AppliedAddress
{
    IpAddressAssignment address;
    int ifindex = 0;
};

// A journal member: missing reads as empty (0), null or another type fails the entry; numbers read as the
// JSON library converts them.
template <class R>
constexpr auto journalText(std::string_view key, std::string R::*member)
{
    return json::field(key, key, member).emptyWhenAbsent().nullRefused();
}
template <class R>
constexpr auto journalNumber(std::string_view key, int R::*member)
{
    return json::field(key, key, member)
            .emptyWhenAbsent()
            .nullRefused()
            .template codedBy<json::LibraryConversion<int>>();
}

// The journal's form of what we added, with its device, so that a later run can remove exactly that.
struct JournalRoute
{
    std::string destination;
    int prefixLength = 0;
    int ifindex = 0;
    // nullopt is a route straight onto the device.
    std::optional<std::string> gateway;
    int metric = 0; // absent: 0, as every route was added before IPv6's came first

    static constexpr std::string_view recordName = "JournalRoute";
    static constexpr auto fields()
    {
        using R = JournalRoute;
        return std::tuple{journalText("destination", &R::destination),
                journalNumber("prefixLength", &R::prefixLength), journalNumber("ifindex", &R::ifindex),
                json::field("gateway", "gateway", &R::gateway).nullRefused(),
                journalNumber("metric", &R::metric)};
    }
};

struct JournalAddress
{
    std::string address;
    int prefixLength = 0;
    int ifindex = 0;

    static constexpr std::string_view recordName = "JournalAddress";
    static constexpr auto fields()
    {
        using R = JournalAddress;
        return std::tuple{journalText("address", &R::address),
                journalNumber("prefixLength", &R::prefixLength), journalNumber("ifindex", &R::ifindex)};
    }
};

// The entries a journal lists: an entry that does not read is left out, the others still go.
template <class T>
struct ReadableEntries : json::ContainedValuesCodec<T>
{
    // Only DecodeError is contained here, one entry at a time: of three routes with a broken
    // second one, the first and third are returned and can still be removed. Any other exception
    // ends the whole decode.
    static std::vector<T> decode(const Json& value)
    {
        std::vector<T> result;
        for (const Json& element : value) {
            try {
                result.push_back(json::decode<T>(element));
            } catch (const json::DecodeError& error) {
                qCWarning(lcNetd) << "network journal: an entry that does not read is left:" << error.what();
            }
        }
        return result;
    }
};

// Either list may be absent and then reads as empty. The tunnels flag and the displaced routes are
// not part of it, so a journal can be used to remove entries, not to put replaced routes back.
struct NetworkJournal
{
    std::vector<JournalRoute> routes;
    std::vector<JournalAddress> addresses;

    static constexpr std::string_view recordName = "NetworkJournal";
    static constexpr auto fields()
    {
        using R = NetworkJournal;
        return std::tuple{json::field("routes", "routes", &R::routes)
                                  .emptyWhenAbsent()
                                  .codedBy<ReadableEntries<JournalRoute>>(),
                json::field("addresses", "addresses", &R::addresses)
                        .emptyWhenAbsent()
                        .codedBy<ReadableEntries<JournalAddress>>()};
    }
};

// Text that is no address gives a null QHostAddress, not an exception; adopt() tests destinations
// and addresses for that.
QHostAddress addressOf(const std::string& text)
{
    return QHostAddress(QString::fromStdString(text));
}

// Where a destination went before the tunnel: the gateway and device of the main table's best route.
struct PreTunnelPath
{
    // nullopt when the destination was reached directly on the link; the route added for it then
    // has no gateway either and gets link scope.
    std::optional<QHostAddress> gateway;
    int ifindex = 0;
};

class NetlinkConfigurator final : public NetworkConfigurator
{
public:
    // Throws when the socket cannot be allocated or connected. The destructor does not run in that
    // case, so revert() never meets a socket that is not connected.
    NetlinkConfigurator()
    {
        m_socket.reset(nl_socket_alloc());
        if (!m_socket)
            throw NetworkConfigError("nl_socket_alloc", ENOMEM, "no memory");
        if (const int error = nl_connect(m_socket.get(), NETLINK_ROUTE); error < 0)
            throw NetworkConfigError("nl_connect", -error, nl_geterror(error));
    }

    // Whatever is still applied goes with the object. After an explicit revert() the lists are
    // empty and this does nothing. The class is final, so the virtual call cannot be meant for a
    // derived class.
    ~NetlinkConfigurator() override { revert(); }

    void apply(const TunnelNetworkSettings& settings) override
    {
        revert();
        try {
            applyAll(settings);
        } catch (...) {
            // The lists hold just what got through before the failure, so this removes a
            // half-applied setup, and the caller still gets the original error.
            revert();
            throw;
        }
    }

    Json journal() const override
    {
        // Reads only the lists in memory and does not ask the kernel. Routes outside the tunnel
        // are listed along with the tunnel's own, since both have to be removed.
        NetworkJournal journal;
        for (const auto& applied : m_routes) {
            const IpRoute& route = applied.route;
            journal.routes.push_back({route.destination.toString().toStdString(), route.prefixLength,
                    applied.ifindex,
                    route.gateway ? std::optional(route.gateway->toString().toStdString()) : std::nullopt,
                    applied.metric});
        }
        for (const auto& applied : m_addresses)
            journal.addresses.push_back({applied.address.address.toString().toStdString(),
                    applied.address.prefixLength, applied.ifindex});
        return json::encode(journal);
    }

    // Adopts a journal's entries so that revert() removes them; throws when it is no journal at all.
    void adopt(const Json& document)
    {
        // Decoding comes before the lists are touched, so a document that is no journal throws
        // with nothing adopted. Entries are appended in the journal's order, which lets revert()
        // walk them backwards just as it would in the process that added them.
        const auto journal = json::decode<NetworkJournal>(document);
        for (const auto& entry : journal.routes) {
            IpRoute route{addressOf(entry.destination), entry.prefixLength, std::nullopt};
            if (entry.gateway)
                route.gateway = addressOf(*entry.gateway);
            // Adopted routes are marked as not the tunnel's: they are here to be deleted, and
            // reassert() must not put them back.
            if (!route.destination.isNull())
                m_routes.push_back({route, entry.ifindex, entry.metric, false});
        }
        for (const auto& entry : journal.addresses) {
            const QHostAddress address = addressOf(entry.address);
            if (!address.isNull())
                m_addresses.push_back({{address, entry.prefixLength}, entry.ifindex});
        }
    }

    void revert() override
    {
        // Newest first: the tunnel's own routes were added last and so go first, while the routes
        // to the server and the excluded networks still stand.
        for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it)
            deleteRoute(*it);
        m_routes.clear();
        // Only after our routes are gone, since a displaced route has the same key as one of ours
        // and would be refused as existing. And before the addresses go, since a displaced route
        // may depend on one of them.
        putBackDisplaced();
        for (auto it = m_addresses.rbegin(); it != m_addresses.rend(); ++it)
            deleteAddress(*it);
        m_addresses.clear();
    }

    // Works one family at a time in two passes: the first compares each of the tunnel's routes
    // with the kernel's table and repairs what is off, the second checks the result and decides
    // the return value. A repair that throws ends the check with false, as does a table that
    // cannot be read.
    bool reassert() override
    {
        bool whole = true;
        try {
            for (const int family : {AF_INET, AF_INET6}) {
                // A family without a tunnel route needs no dump. Routes outside the tunnel do not
                // count, as they are neither checked nor repaired here.
                if (std::none_of(m_routes.begin(), m_routes.end(), [family](const AppliedRoute& applied) {
                        return applied.tunnels && familyOf(applied.route.destination) == family;
                    }))
                    continue;
                // The table as last read, filled on first need and shared by both passes as long
                // as nothing was changed.
                std::optional<std::vector<NlRoute>> routes;
                for (const AppliedRoute& applied : m_routes) {
                    if (!applied.tunnels || familyOf(applied.route.destination) != family)
                        continue;
                    if (!routes)
                        routes = mainRoutes(family);
                    // Being somewhere in the table is not enough: if another route of the same key
                    // is listed before ours, the kernel uses that one, so the first of the key has
                    // to be ours.
                    const rtnl_route* first = firstOfKey(*routes, applied);
                    if (first && isApplied(first, applied))
                        continue;
                    qCWarning(lcNetd).noquote()
                            << "the tunnel's route" << QString::fromStdString(describe(applied.route, {}))
                            << (first ? "stood behind another route of its key; put back"
                                      : "was gone; put back");
                    putInPlace(applied);
                    // The repair changed the table, so the next look, in this pass or the second,
                    // has to read it anew.
                    routes.reset();
                }
                if (!routes)
                    routes = mainRoutes(family);
                for (const AppliedRoute& applied : m_routes) {
                    if (!applied.tunnels || familyOf(applied.route.destination) != family)
                        continue;
                    const rtnl_route* first = firstOfKey(*routes, applied);
                    if (first && isApplied(first, applied))
                        continue;
                    qCCritical(lcNetd).noquote()
                            << "the tunnel's route" << QString::fromStdString(describe(applied.route, {}))
                            << "is not in place";
                    whole = false;
                }
            }
        } catch (const std::exception& error) {
            qCCritical(lcNetd) << "the tunnel's routes could not be checked:" << error.what();
            return false;
        }
        return whole;
    }

private:
    static int familyOf(const QHostAddress& address)
    {
        return address.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET : AF_INET6;
    }

    // The main table's routes of `family` in the kernel's order: of the routes of one key, the first is
    // the one used.
    std::vector<NlRoute> mainRoutes(int family)
    {
        // The table field stays 0, so the dump may bring routes of other tables too; the callback
        // below keeps those of the main one.
        rtmsg request = {};
        request.rtm_family = static_cast<unsigned char>(family);
        if (const int error =
                        nl_send_simple(m_socket.get(), RTM_GETROUTE, NLM_F_DUMP, &request, sizeof request);
                error < 0)
            throw NetworkConfigError("RTM_GETROUTE", -error, nl_geterror(error));
        std::vector<NlRoute> routes;
        nl_cb* base = nl_socket_get_cb(m_socket.get());
        // The handler goes on a copy of the socket's callbacks, so that later requests on the same
        // socket do not run it with a pointer to this call's vector. nl_socket_get_cb gave us a
        // reference, which the put returns.
        nl_cb* callbacks = nl_cb_clone(base);
        nl_cb_put(base);
        if (!callbacks)
            throw NetworkConfigError("nl_cb_clone", ENOMEM, "no memory");
        nl_cb_set(
                callbacks, NL_CB_VALID, NL_CB_CUSTOM,
                [](nl_msg* message, void* list) {
                    rtnl_route* route = nullptr;
                    // Parsing hands us one reference: a route of the main table passes it to the
                    // vector, another table's route has to drop it here. A message that does not
                    // parse is skipped and the dump goes on.
                    if (rtnl_route_parse(nlmsg_hdr(message), &route) >= 0 && route) {
                        if (rtnl_route_get_table(route) == RT_TABLE_MAIN)
                            static_cast<std::vector<NlRoute>*>(list)->emplace_back(route);
                        else
                            rtnl_route_put(route);
                    }
                    return static_cast<int>(NL_OK);
                },
                &routes);
        const int error = nl_recvmsgs(m_socket.get(), callbacks);
        nl_cb_put(callbacks);
        if (error < 0)
            throw NetworkConfigError("RTM_GETROUTE", -error, nl_geterror(error));
        return routes;
    }

    // Tells whether a route has the same destination, prefix and metric as ours; device and
    // gateway are left to isApplied.
    static bool hasKey(const rtnl_route* route, const AppliedRoute& applied)
    {
        auto* mutableRoute = const_cast<rtnl_route*>(route);
        nl_addr* dst = rtnl_route_get_dst(mutableRoute);
        const int prefix = dst ? static_cast<int>(nl_addr_get_prefixlen(dst)) : 0;
        if (prefix != applied.route.prefixLength
                || rtnl_route_get_priority(mutableRoute) != static_cast<uint32_t>(applied.metric))
            return false;
        // For a default route the prefix says it all: the destination may be missing or have no
        // bytes, and comparing it would then fail.
        return prefix == 0 || fromNlAddr(dst) == applied.route.destination;
    }

    // Relies on mainRoutes keeping the kernel's order. The pointer belongs to `routes` and ends
    // with that vector.
    static const rtnl_route* firstOfKey(const std::vector<NlRoute>& routes, const AppliedRoute& applied)
    {
        for (const NlRoute& route : routes) {
            if (hasKey(route.get(), applied))
                return route.get();
        }
        return nullptr;
    }

    // Separates our route from another with its key: it must be a plain unicast route with a
    // single next hop, on our device and with our gateway. Two missing gateways compare as equal.
    static bool isApplied(const rtnl_route* route, const AppliedRoute& applied)
    {
        auto* mutableRoute = const_cast<rtnl_route*>(route);
        if (rtnl_route_get_type(mutableRoute) != RTN_UNICAST || rtnl_route_get_nnexthops(mutableRoute) != 1)
            return false;
        rtnl_nexthop* nexthop = rtnl_route_nexthop_n(mutableRoute, 0);
        return rtnl_route_nh_get_ifindex(nexthop) == applied.ifindex
                && fromNlAddr(rtnl_route_nh_get_gateway(nexthop)) == applied.route.gateway;
    }

    // The tunnel's route back in place, first of its key: ours behind another goes, the other is
    // replaced (and kept to be put back).
    void putInPlace(const AppliedRoute& applied)
    {
        // Ours goes first, as it may still stand behind the other route; when it is already gone,
        // the delete quietly finds nothing.
        deleteRoute(applied);
        // Not recorded again: the route has its entry in m_routes already, and reassert() is
        // looping over that vector, so a push_back could leave its iterators dangling.
        addRoute(applied.route, applied.ifindex, true, false);
    }

    // Keeps the first route of `applied`'s key, which ours replaces, to put it back when ours goes.
    void displace(const AppliedRoute& applied)
    {
        // Has to run before the replacing request, after which the kernel no longer has the old
        // route to read.
        const std::vector<NlRoute> routes = mainRoutes(familyOf(applied.route.destination));
        const rtnl_route* first = firstOfKey(routes, applied);
        if (!first)
            return;
        // A copy, because the dump's routes are released when this function returns.
        auto* copy = reinterpret_cast<rtnl_route*>(
                nl_object_clone(reinterpret_cast<nl_object*>(const_cast<rtnl_route*>(first))));
        if (!copy)
            throw NetworkConfigError("nl_object_clone", ENOMEM, "no memory");
        qCInfo(lcNetd).noquote() << "the tunnel's route"
                                 << QString::fromStdString(describe(applied.route, {}))
                                 << "takes the place of a route of the links with its key until it ends";
        m_displaced.emplace_back(copy);
    }

    // What the tunnel's routes replaced, back where it stood; a route whose device or address went with
    // it stays gone.
    void putBackDisplaced()
    {
        for (auto it = m_displaced.rbegin(); it != m_displaced.rend(); ++it) {
            // With NLM_F_EXCL a route that has meanwhile taken the key is kept. Going backwards,
            // of two displaced routes with one key the one replaced last comes back and the older
            // meets NLE_EXIST, which is no failure.
            const int error = rtnl_route_add(m_socket.get(), it->get(), NLM_F_CREATE | NLM_F_EXCL);
            if (error < 0 && error != -NLE_EXIST)
                qCInfo(lcNetd) << "a route the tunnel's had replaced is not put back:" << nl_geterror(error);
        }
        m_displaced.clear();
    }

    // The order matters: paths are looked up while the table is still without our routes, the link
    // is up before anything is routed onto it, and the routes outside the tunnel stand before the
    // tunnel's own start to draw traffic.
    void applyAll(const TunnelNetworkSettings& settings)
    {
        // Throws for an unknown interface before anything is changed.
        const int ifindex = linkIndex(settings.interfaceName);
        // Look up the outside paths before our routes change the answer.
        std::vector<std::pair<IpRoute, std::optional<PreTunnelPath>>> outside;
        auto addOutside = [&](const IpRoute& route) {
            outside.emplace_back(route, preTunnelPath(route.destination, ifindex));
        };
        // The full length, a route for the server's address alone: 32 bits for IPv4, 128 for IPv6.
        const int serverPrefix =
                settings.tunnelRemoteAddress.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        addOutside(IpRoute{settings.tunnelRemoteAddress, serverPrefix, std::nullopt});
        for (const auto& route : settings.ipv4ExcludedRoutes)
            addOutside(route);
        for (const auto& route : settings.ipv6ExcludedRoutes)
            addOutside(route);

        configureLink(ifindex, settings.mtu);
        for (const auto& address : settings.ipv4Addresses)
            addAddress(ifindex, address);
        for (const auto& address : settings.ipv6Addresses)
            addAddress(ifindex, address);
        for (const auto& [route, path] : outside) {
            // Nothing led there before the tunnel, as with an excluded IPv6 network on a machine
            // without IPv6 routes. That is no reason to fail the whole setup.
            if (!path) {
                qCInfo(lcNetd).noquote() << "no route outside the tunnel to"
                                         << QString::fromStdString(describe(route, {})) << "; none added";
                continue;
            }
            // The path found for the route's own address serves its whole prefix. These routes are
            // not the tunnel's, so one of the same key that is already there stays.
            addRoute(IpRoute{route.destination, route.prefixLength, path->gateway}, path->ifindex, false);
        }
        for (const auto& route : settings.ipv4IncludedRoutes)
            addTunnelRoute(route, ifindex, QHostAddress(QStringLiteral("128.0.0.0")));
        for (const auto& route : settings.ipv6IncludedRoutes)
            addTunnelRoute(route, ifindex, QHostAddress(QStringLiteral("8000::")));
    }

    // Adds a route onto the tunnel device. A default route becomes two entries of prefix length 1
    // with the same gateway, each recorded, checked and removed on its own; `upperHalf` also tells
    // the family, from which the lower half's zero address follows.
    void addTunnelRoute(const IpRoute& route, int ifindex, const QHostAddress& upperHalf)
    {
        if (!route.isDefault()) {
            addRoute(route, ifindex, true);
            return;
        }
        const QHostAddress zero = upperHalf.protocol() == QAbstractSocket::IPv4Protocol
                ? QHostAddress(QStringLiteral("0.0.0.0"))
                : QHostAddress(QStringLiteral("::"));
        addRoute(IpRoute{zero, 1, route.gateway}, ifindex, true);
        addRoute(IpRoute{upperHalf, 1, route.gateway}, ifindex, true);
    }

    int linkIndex(const std::string& name)
    {
        const unsigned int index = if_nametoindex(name.c_str());
        if (index == 0)
            throw NetworkConfigError("if_nametoindex", errno, "no interface " + name);
        return static_cast<int>(index);
    }

    // Sends only what is to change: the up flag, and the MTU if one is given; without one the
    // device keeps its own. Both link objects are released before the error is looked at, so the
    // throw leaks neither.
    void configureLink(int ifindex, std::optional<int> mtu)
    {
        rtnl_link* link = nullptr;
        if (const int error = rtnl_link_get_kernel(m_socket.get(), ifindex, nullptr, &link); error < 0)
            throw NetworkConfigError("RTM_GETLINK", -error, nl_geterror(error));
        rtnl_link* change = rtnl_link_alloc();
        if (mtu)
            rtnl_link_set_mtu(change, static_cast<unsigned int>(*mtu));
        rtnl_link_set_flags(change, IFF_UP);
        const int error = rtnl_link_change(m_socket.get(), link, change, 0);
        rtnl_link_put(change);
        rtnl_link_put(link);
        if (error < 0)
            throw NetworkConfigError("RTM_NEWLINK", -error, nl_geterror(error));
    }

    void addAddress(int ifindex, const IpAddressAssignment& assignment)
    {
        rtnl_addr* address = rtnl_addr_alloc();
        rtnl_addr_set_ifindex(address, ifindex);
        const NlAddr local = toNlAddr(assignment.address, assignment.prefixLength);
        rtnl_addr_set_local(address, local.get());
        rtnl_addr_set_prefixlen(address, assignment.prefixLength);
        if (assignment.address.protocol() == QAbstractSocket::IPv6Protocol)
            rtnl_addr_set_flags(address, IFA_F_NODAD); // usable at once; the peer is the only other host
        const int error = rtnl_addr_add(m_socket.get(), address, NLM_F_CREATE | NLM_F_EXCL);
        rtnl_addr_put(address);
        if (error == -NLE_EXIST)
            return; // someone else's address: not ours to remove later
        if (error < 0)
            throw NetworkConfigError("RTM_NEWADDR", -error,
                    assignment.address.toString().toStdString() + ": " + nl_geterror(error));
        // Reached only when the kernel accepted the address, so every entry is one that revert()
        // may delete.
        m_addresses.push_back({assignment, ifindex});
    }

    // Names the address by device, address and prefix length. A failure is logged and not thrown,
    // so that revert() goes on with the rest.
    void deleteAddress(const AppliedAddress& applied)
    {
        rtnl_addr* address = rtnl_addr_alloc();
        rtnl_addr_set_ifindex(address, applied.ifindex);
        const NlAddr local = toNlAddr(applied.address.address, applied.address.prefixLength);
        rtnl_addr_set_local(address, local.get());
        rtnl_addr_set_prefixlen(address, applied.address.prefixLength);
        const int error = rtnl_addr_delete(m_socket.get(), address, 0);
        rtnl_addr_put(address);
        // Gone with its device (the engine closed the tun) is fine.
        if (error < 0 && error != -NLE_OBJ_NOTFOUND && error != -NLE_NODEV && error != -NLE_NOADDR)
            qCWarning(lcNetd).noquote()
                    << "RTM_DELADDR" << applied.address.address.toString() << nl_geterror(error);
    }

    // Builds the same route object for adding and for deleting, so a delete names the device,
    // gateway and metric of the route we added and does not hit another to the same destination.
    // The caller owns the result and has to release it.
    rtnl_route* buildRoute(const IpRoute& route, int ifindex, int metric)
    {
        rtnl_route* result = rtnl_route_alloc();
        const int family = route.destination.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET : AF_INET6;
        rtnl_route_set_family(result, static_cast<uint8_t>(family));
        const NlAddr destination = toNlAddr(route.destination, route.prefixLength);
        rtnl_route_set_dst(result, destination.get());
        rtnl_route_set_table(result, RT_TABLE_MAIN);
        rtnl_route_set_protocol(result, RTPROT_STATIC);
        rtnl_route_set_type(result, RTN_UNICAST);
        rtnl_route_set_priority(result, static_cast<uint32_t>(metric));
        // With a gateway the destination lies beyond the link (universe); without one it is taken
        // to be directly on it (link).
        rtnl_route_set_scope(result, route.gateway ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK);
        rtnl_nexthop* nexthop = rtnl_route_nh_alloc();
        rtnl_route_nh_set_ifindex(nexthop, ifindex);
        if (route.gateway) {
            const int length = route.gateway->protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
            const NlAddr gateway = toNlAddr(*route.gateway, length);
            rtnl_route_nh_set_gateway(nexthop, gateway.get());
        }
        // The route takes over the next hop here, so it is not released separately.
        rtnl_route_add_nexthop(result, nexthop);
        return result;
    }

    // `tunnels`: the tunnel's own route, which replaces another of its key; else such a route is left
    // alone (a route outside the tunnel that is already there). `record`: a new entry of m_routes.
    void addRoute(const IpRoute& route, int ifindex, bool tunnels, bool record = true)
    {
        const AppliedRoute applied{route, ifindex, metricFor(route.destination), tunnels};
        const NlRoute built(buildRoute(route, ifindex, applied.metric));
        // The exclusive add shows whether the key is free. If it is taken, a route outside the
        // tunnel stops there without an entry, so revert() will not remove what was there before;
        // a tunnel route saves the holder and then replaces it.
        int error = rtnl_route_add(m_socket.get(), built.get(), NLM_F_CREATE | NLM_F_EXCL);
        if (error == -NLE_EXIST && !tunnels)
            return; // already there (not ours): leave it alone
        if (error == -NLE_EXIST) {
            // Saved before the replacement is tried: if that fails, the old route still stands,
            // and putting it back later just meets NLE_EXIST.
            displace(applied);
            error = rtnl_route_add(m_socket.get(), built.get(), NLM_F_CREATE | NLM_F_REPLACE);
        }
        if (error < 0)
            throw NetworkConfigError("RTM_NEWROUTE", -error,
                    describe(route, std::to_string(ifindex)) + ": " + nl_geterror(error));
        if (record)
            m_routes.push_back(applied);
    }

    // A route that is gone already, alone or with its device, counts as deleted. Other errors are
    // logged only, so one stubborn route does not keep the others from being removed.
    void deleteRoute(const AppliedRoute& applied)
    {
        rtnl_route* built = buildRoute(applied.route, applied.ifindex, applied.metric);
        const int error = rtnl_route_delete(m_socket.get(), built, 0);
        rtnl_route_put(built);
        if (error < 0 && error != -NLE_OBJ_NOTFOUND && error != -NLE_NODEV)
            qCWarning(lcNetd).noquote()
                    << "RTM_DELROUTE" << QString::fromStdString(describe(applied.route, {}))
                    << nl_geterror(error);
    }

    // Longest-prefix match in the main table, lowest metric first, ignoring the tunnel device.
    std::optional<PreTunnelPath> preTunnelPath(const QHostAddress& destination, int tunnelIndex)
    {
        nl_cache* cache = nullptr;
        const int family = destination.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET : AF_INET6;
        if (const int error = rtnl_route_alloc_cache(m_socket.get(), family, 0, &cache); error < 0)
            throw NetworkConfigError("RTM_GETROUTE", -error, nl_geterror(error));
        struct Best
        {
            // Starts below 0 so that a default route, with prefix 0, can still be the best; if it
            // is still -1 at the end, nothing matched.
            int prefix = -1;
            uint32_t metric = 0;
            PreTunnelPath path;
        } best;
        for (nl_object* object = nl_cache_get_first(cache); object; object = nl_cache_get_next(object)) {
            auto* route = reinterpret_cast<rtnl_route*>(object);
            if (rtnl_route_get_table(route) != RT_TABLE_MAIN || rtnl_route_get_type(route) != RTN_UNICAST
                    || rtnl_route_get_nnexthops(route) < 1)
                continue;
            nl_addr* dst = rtnl_route_get_dst(route);
            // No destination means a default route. It matches every address, so the subnet test
            // is skipped for it.
            const int prefix = dst ? static_cast<int>(nl_addr_get_prefixlen(dst)) : 0;
            if (prefix > 0) {
                const auto network = fromNlAddr(dst);
                if (!network || !destination.isInSubnet(*network, prefix))
                    continue;
            }
            rtnl_nexthop* nexthop = rtnl_route_nexthop_n(route, 0);
            const int ifindex = rtnl_route_nh_get_ifindex(nexthop);
            // A route through the tunnel itself would send the server's own packets back into the
            // tunnel.
            if (ifindex == tunnelIndex)
                continue;
            const uint32_t metric = rtnl_route_get_priority(route);
            // The prefix decides first, the metric only between equal prefixes: a /24 with metric
            // 600 beats a /0 with metric 100, and of two /0 routes with 100 and 600 the one with
            // 100 wins. On a full tie the first one seen stays.
            if (prefix < best.prefix || (prefix == best.prefix && metric >= best.metric))
                continue;
            best = Best{prefix, metric,
                    PreTunnelPath{fromNlAddr(rtnl_route_nh_get_gateway(nexthop)), ifindex}};
        }
        // The best path was copied out as plain values, so nothing points into the cache any more.
        nl_cache_free(cache);
        if (best.prefix < 0)
            return std::nullopt;
        return best.path;
    }

    std::unique_ptr<nl_sock, SocketDeleter> m_socket;
    std::vector<AppliedAddress> m_addresses;
    // In the order they were added, which revert() relies on; holds the routes outside the tunnel
    // too, with `tunnels` false.
    std::vector<AppliedRoute> m_routes;
    std::vector<NlRoute> m_displaced; // routes of the links that the tunnel's replaced, to put back
};

} // namespace

// Throws NetworkConfigError when the netlink socket cannot be set up.
std::unique_ptr<NetworkConfigurator> makeNetlinkConfigurator()
{
    return std::make_unique<NetlinkConfigurator>();
}

// Uses a fresh configurator with a socket of its own. The explicit revert() empties the lists
// inside the try, so the destructor has nothing left to do.
void undoNetworkJournal(const Json& journal)
{
    try {
        NetlinkConfigurator configurator;
        configurator.adopt(journal);
        configurator.revert();
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "undoing a network journal failed:" << error.what();
    }
}

} // namespace ravix::platform
