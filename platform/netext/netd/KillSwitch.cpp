#include "platform/netext/netd/KillSwitch.h"

#include <QHostAddress>

#include <nftables/libnftables.h>

#include <fcntl.h>
#include <linux/netlink.h>
#include <malloc.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "platform/files/FolderEntries.h"
#include "platform/files/UniqueFd.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/wire/TunnelNetworkSettings.h"
#include "platform/netmon/LocalRanges.h"

namespace ravix::platform {

namespace {

struct ContextDeleter
{
    void operator()(nft_ctx* context) const { nft_ctx_free(context); }
};

// The descriptors open in this process.
std::vector<int> descriptorNumbers()
{
    std::vector<int> result;
    const UniqueFd folder(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return result;
    for (const auto& entry : folderEntries(folder.get())) {
        if (const int fd = std::atoi(entry.name.c_str()); fd != folder.get())
            result.push_back(fd);
    }
    std::sort(result.begin(), result.end());
    return result;
}

// One context for the process: making one costs several times what a run on a kept one does, and
// netd's first runs (at its start) set it up before any tunnel needs the block. Its netlink socket owns
// the block's owned copy, so it is made once and kept.
struct Nftables
{
    std::mutex lock;
    std::unique_ptr<nft_ctx, ContextDeleter> context;
    int socket = -1; // the context's netlink socket
    std::uint32_t port = 0;

    static Nftables& shared()
    {
        static Nftables instance;
        return instance;
    }

    nft_ctx* get() // with `lock` held
    {
        if (context)
            return context.get();
        const std::vector<int> before = descriptorNumbers();
        context.reset(nft_ctx_new(NFT_CTX_DEFAULT));
        if (!context)
            throw NetworkConfigError("nft", ENOMEM, "no context");
        nft_ctx_buffer_output(context.get());
        nft_ctx_buffer_error(context.get());
        // libnftables opens its socket without close-on-exec; a child that kept it would keep the owned
        // copy of the block alive past netd.
        for (const int fd : descriptorNumbers()) {
            if (std::binary_search(before.begin(), before.end(), fd))
                continue;
            (void)::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
            if (const std::uint32_t bound = boundPort(fd)) {
                socket = fd;
                port = bound;
            }
        }
        return context.get();
    }

    // The netlink port of `fd`, bound now where it is not yet (the kernel would give it one at its first
    // message); 0 when it is no netlink socket.
    static std::uint32_t boundPort(int fd)
    {
        sockaddr_nl address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0
                || address.nl_family != AF_NETLINK)
            return 0;
        if (address.nl_pid == 0) {
            sockaddr_nl any{};
            any.nl_family = AF_NETLINK;
            length = sizeof address;
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0
                    || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                return 0;
        }
        return address.nl_pid;
    }
};

void runNft(const std::string& script)
{
    Nftables& nftables = Nftables::shared();
    const std::lock_guard guard(nftables.lock);
    nft_ctx* const context = nftables.get();
    const int result = nft_run_cmd_from_buffer(context, script.c_str());
    nft_ctx_get_output_buffer(context); // emptied: what one run buffers is not left for the next
    if (result != 0)
        throw NetworkConfigError("nft", 0, nft_ctx_get_error_buffer(context));
    nft_ctx_get_error_buffer(context); // warnings of a run that passed
    // The run's parse and batch are freed by now; the heap's top would keep their pages for good.
    ::malloc_trim(0);
}

// The block's families: the inet table, and the netdev one where the kernel takes an egress hook.
std::vector<std::string> families(bool egressHook)
{
    return egressHook ? std::vector<std::string>{"inet", "netdev"} : std::vector<std::string>{"inet"};
}

// Adding first makes the delete valid when there is no table; all run as one transaction.
std::string deleteScript(bool egressHook = true)
{
    std::string script;
    for (const std::string& family : families(egressHook)) {
        const std::string table = family + " " + kKillSwitchTable;
        script += "add table " + table + "\n" + "delete table " + table + "\n";
    }
    return script;
}

// A plain "add" of an owned table asks the kernel to take its owner flag off, which it refuses: the copy
// is always named with the flag.
std::string ownedDeleteScript(bool egressHook = true)
{
    std::string script;
    for (const std::string& family : families(egressHook)) {
        const std::string table = family + " " + kOwnedKillSwitchTable;
        script += "table " + table + " {\n  flags owner\n}\n" + "delete table " + table + "\n";
    }
    return script;
}

// The networks of one family, each in its masked form, without those another one holds (an nftables
// set refuses overlapping intervals); sorted. Sorted by first address, and of equal ones the widest
// first, a network lies in another only when it starts before the last kept one ends: one pass, so that
// a push of a thousand routes costs no more than its sort.
std::vector<std::string> outermost(const std::vector<std::string>& networks, bool ipv6)
{
    using Address = unsigned __int128;
    struct Block
    {
        Address first;
        Address last;
        int prefixLength;
        std::string text;
    };
    const int bits = ipv6 ? 128 : 32;
    std::vector<Block> blocks;
    for (const auto& network : networks) {
        const auto slash = network.find('/');
        const auto [address, prefixLength] = QHostAddress::parseSubnet(QString::fromStdString(network));
        const std::string text = slash == std::string::npos || address.isNull()
                ? std::string()
                : networkOf(network.substr(0, slash), prefixLength);
        if (text.empty())
            throw NetworkConfigError("nft", EINVAL, "invalid network");
        if ((address.protocol() == QAbstractSocket::IPv6Protocol) != ipv6)
            continue;
        const QHostAddress masked(QString::fromStdString(text.substr(0, text.find('/'))));
        Address first = 0;
        if (ipv6) {
            const Q_IPV6ADDR bytes = masked.toIPv6Address();
            for (const quint8 byte : bytes.c)
                first = first << 8 | byte;
        } else {
            first = masked.toIPv4Address();
        }
        const int hostBits = bits - prefixLength;
        const Address hosts = hostBits >= 128 ? ~Address(0) : (Address(1) << hostBits) - 1;
        blocks.push_back({first, first | hosts, prefixLength, text});
    }
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
        return a.first != b.first ? a.first < b.first : a.prefixLength < b.prefixLength;
    });
    std::vector<std::string> result;
    std::optional<Address> keptLast;
    for (Block& block : blocks) {
        if (keptLast && block.first <= *keptLast)
            continue; // inside the last kept one
        keptLast = block.last;
        result.push_back(std::move(block.text));
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// `text` as an address of one host by its form, in its usual text form; empty for a group of hosts
// (multicast, the limited broadcast, 0.0.0.0/8, which the kernel types as broadcast), the unspecified
// address, loopback and an IPv4 address in IPv6 form. Throws for text that is no address.
std::string oneHost(const std::string& text)
{
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(text)) || !address.scopeId().isEmpty())
        throw NetworkConfigError("nft", EINVAL, "invalid server address");
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (address.isMulticast() || address.isBroadcast() || address.isLoopback()
            || address == QHostAddress(QHostAddress::AnyIPv6) || (mapped && ipv6)
            || (!ipv6 && ipv4 >> 24 == 0))
        return {};
    return address.toString().toStdString();
}

// `address` (IPv4) is the first or last address of `network` of a link, which the kernel may hold as a
// broadcast address of that link.
bool isBroadcastOf(const QHostAddress& address, const LinkNetwork& network)
{
    if (network.ipv6 || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const auto [first, prefixLength] = QHostAddress::parseSubnet(QString::fromStdString(network.network));
    if (first.protocol() != QAbstractSocket::IPv4Protocol || prefixLength >= 31)
        return false;
    const quint32 hosts = prefixLength <= 0 ? ~quint32(0) : (quint32(1) << (32 - prefixLength)) - 1;
    const quint32 start = first.toIPv4Address() & ~hosts;
    const quint32 value = address.toIPv4Address();
    return value == start || value == (start | hosts);
}

// `address` lies in the network `destination` ("192.0.2.9/32", "ff00::/8"); an IPv4 address in IPv6 form
// is judged as IPv4.
bool liesIn(const QHostAddress& address, const std::string& destination)
{
    const auto subnet = QHostAddress::parseSubnet(QString::fromStdString(destination));
    if (subnet.second < 0)
        return false;
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return (mapped ? QHostAddress(ipv4) : address).isInSubnet(subnet);
}

} // namespace

class KillSwitchTable::Hold final : public KillSwitch
{
public:
    explicit Hold(std::shared_ptr<KillSwitchTable> table)
        : m_table(std::move(table))
    {
    }

    ~Hold() override { disable(); }

    void enable(const KillSwitchRules& rules) override { m_table->set(this, rules); }
    void disable() override { m_table->release(this); }
    bool keptInKernel() const override { return m_table->isKeptInKernel(); }

private:
    std::shared_ptr<KillSwitchTable> m_table;
};

KillSwitchTable::KillSwitchTable(std::optional<gid_t> providerGroup, Runner run, LinkReader links)
    : m_providerGroup(providerGroup)
    , m_run(run ? std::move(run) : Runner(runNft))
    , m_readLinks(std::move(links))
{
}

std::unique_ptr<KillSwitch> KillSwitchTable::makeHold()
{
    return std::make_unique<Hold>(shared_from_this());
}

KillSwitchPolicy KillSwitchTable::policy() const
{
    KillSwitchPolicy result;
    result.providerGroup = m_providerGroup.value_or(0);
    result.allowLocalNetworks = !m_holds.empty();
    for (const auto& [hold, rules] : m_holds) {
        // The strictest hold wins: local networks pass only while every tunnel lets them.
        result.allowLocalNetworks = result.allowLocalNetworks && rules.allowLocalNetworks;
        if (!rules.tunnelInterface.empty())
            result.tunnelInterfaces.push_back(rules.tunnelInterface);
        result.tunnelNetworks.insert(result.tunnelNetworks.end(), rules.tunnelNetworks.begin(),
                rules.tunnelNetworks.end());
        for (const auto& server : rules.servers) {
            // A link's broadcast address, or one that a route makes a group of hosts, is one though its
            // form is not: it meets the check; so does every server while the links could not be read.
            const QHostAddress address(QString::fromStdString(server));
            if (m_links.complete
                    && std::none_of(m_links.networks.begin(), m_links.networks.end(),
                            [&](const LinkNetwork& link) { return isBroadcastOf(address, link); })
                    && std::none_of(m_links.groupDestinations.begin(), m_links.groupDestinations.end(),
                            [&](const std::string& destination) { return liesIn(address, destination); }))
                result.servers.push_back(server);
        }
    }
    std::sort(result.servers.begin(), result.servers.end());
    result.servers.erase(std::unique(result.servers.begin(), result.servers.end()), result.servers.end());
    std::sort(result.tunnelInterfaces.begin(), result.tunnelInterfaces.end());
    result.tunnelInterfaces.erase(std::unique(result.tunnelInterfaces.begin(), result.tunnelInterfaces.end()),
            result.tunnelInterfaces.end());
    if (m_egress != Egress::Off) {
        for (const auto& device : m_links.devices) {
            if (std::find(result.tunnelInterfaces.begin(), result.tunnelInterfaces.end(), device)
                            == result.tunnelInterfaces.end()
                    && isValidInterfaceName(device))
                result.egressDevices.push_back(device);
        }
    }
    if (result.allowLocalNetworks) {
        for (const auto& link : m_links.networks) {
            // A tunnel device of ours is never a local network, whatever its link type; nor is what a
            // link holds outside the local ranges, whatever its network says (a hostile network's wide
            // netmask or public prefix would let everything out).
            if (std::find(result.tunnelInterfaces.begin(), result.tunnelInterfaces.end(), link.interfaceName)
                            == result.tunnelInterfaces.end()
                    && isLocalNetwork(link.network))
                result.localNetworks.push_back(link.network);
        }
    }
    return result;
}

void KillSwitchTable::reportLeftOutNetworks(const KillSwitchPolicy& policy)
{
    if (!policy.allowLocalNetworks)
        return; // no network is let out as local: none is left out
    std::vector<LinkNetwork> leftOut;
    for (const auto& link : m_links.networks) {
        const LocalNetworkCheck check = checkLocalNetwork(link.network);
        if (check.local
                || std::find(policy.tunnelInterfaces.begin(), policy.tunnelInterfaces.end(),
                           link.interfaceName)
                        != policy.tunnelInterfaces.end())
            continue;
        if (std::find(m_leftOut.begin(), m_leftOut.end(), link) == m_leftOut.end())
            qCWarning(lcNetd).noquote() << "kill switch: the network" << QString::fromStdString(link.network)
                                        << "of" << QString::fromStdString(link.interfaceName)
                                        << "is no local network (" + QString::fromStdString(check.reason)
                            + "): traffic to it stays blocked";
        leftOut.push_back(link);
    }
    m_leftOut = std::move(leftOut); // a network that goes and comes back is said again
}

void KillSwitchTable::keepOwnedCopy()
{
    if (m_ownedCopy == OwnedCopy::Off)
        m_ownedCopy = OwnedCopy::Untried;
}

void KillSwitchTable::run(const KillSwitchPolicy& policy)
{
    const bool egressHook = m_egress != Egress::Off;
    if (m_ownedCopy == OwnedCopy::Off) {
        m_run(killSwitchScript(policy, egressHook));
        return;
    }
    try {
        m_run(killSwitchScript(policy, egressHook) + ownedKillSwitchScript(policy, egressHook));
        m_ownedCopy = OwnedCopy::On;
    } catch (const std::exception& error) {
        if (m_ownedCopy == OwnedCopy::On)
            throw;
        m_run(killSwitchScript(policy, egressHook)); // a refusal of the table itself is the caller's
        m_ownedCopy = OwnedCopy::Off;
        qCWarning(lcNetd) << "kill switch: the kernel keeps no table owned by netd, the block stands in "
                             "its table alone:"
                          << error.what();
    }
}

void KillSwitchTable::apply()
{
    KillSwitchPolicy current = policy();
    // An older kernel (Debian 12's) refuses a link that went between the read and the run: read again, a
    // few times while links keep going.
    constexpr int kRereads = 3;
    for (int reread = 0;; ++reread) {
        try {
            run(current);
            if (!current.egressDevices.empty())
                m_egress = Egress::On;
            break;
        } catch (const std::exception& error) {
            if (current.egressDevices.empty())
                throw;
            if (m_readLinks && reread < kRereads) {
                LinkState links = m_readLinks();
                if (links.devices != m_links.devices) {
                    m_links = std::move(links);
                    current = policy();
                    continue;
                }
            }
            if (m_egress == Egress::On)
                throw;
            // The kernel takes no egress hook: the inet table stands alone from now on.
            m_egress = Egress::Off;
            current = policy();
            try {
                run(current);
            } catch (...) {
                m_egress = Egress::Untried; // the table itself was refused: the caller's
                throw;
            }
            qCWarning(lcNetd) << "kill switch: the kernel takes no egress hook (Linux 5.16 and nftables "
                                 "1.0.1 do), frames that do not pass this machine's IP stack (bridged, a "
                                 "macvlan's) are not judged:"
                              << error.what();
            break;
        }
    }
    reportUnnamedLinks();
    reportLeftOutNetworks(current);
}

void KillSwitchTable::reportUnnamedLinks()
{
    std::vector<std::string> unnamed;
    std::copy_if(m_links.devices.begin(), m_links.devices.end(), std::back_inserter(unnamed),
            [](const std::string& device) { return !isValidInterfaceName(device); });
    for (const auto& device : unnamed) {
        if (m_egress != Egress::Off
                && std::find(m_unnamed.begin(), m_unnamed.end(), device) == m_unnamed.end())
            qCWarning(lcNetd)
                    << "kill switch: the link" << QString::fromStdString(device)
                    << "has a name nftables cannot be given: what is bridged out of it is not judged";
    }
    m_unnamed = std::move(unnamed);
}

void KillSwitchTable::refreshLocalNetworks()
{
    // Without a hold nothing is read: the next hold reads them.
    if (!m_readLinks || m_keep || m_holds.empty())
        return;
    LinkState links = m_readLinks();
    if (links == m_links)
        return;
    LinkState before = std::exchange(m_links, std::move(links));
    try {
        apply();
    } catch (const std::exception& error) {
        m_links = std::move(before); // the table in place has those; the next change tries again
        qCCritical(lcNetd) << "kill switch:" << error.what();
    }
}

void KillSwitchTable::putBack(const std::string& what)
{
    if (m_holds.empty() || m_keep)
        return;
    m_putBackWarning.report(what);
    try {
        apply();
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "kill switch: cannot put the table back:" << error.what();
    }
}

void KillSwitchTable::set(const Hold* hold, const KillSwitchRules& rules)
{
    if (!m_providerGroup)
        throw NetworkConfigError("nft", EINVAL,
                "no group is set apart for the tunnel providers (--tunnel-group)");
    const auto previous = m_holds.find(hold);
    const std::optional<KillSwitchRules> before =
            previous == m_holds.end() ? std::nullopt : std::optional<KillSwitchRules>(previous->second);
    m_holds[hold] = rules;
    if (m_keep)
        return;
    if (m_readLinks)
        m_links = m_readLinks();
    try {
        apply();
    } catch (...) {
        // The table in place is still the one of the earlier rules.
        if (before)
            m_holds[hold] = *before;
        else
            m_holds.erase(hold);
        throw;
    }
}

void KillSwitchTable::release(const Hold* hold)
{
    if (m_holds.erase(hold) == 0 || m_keep)
        return;
    try {
        if (!m_holds.empty())
            apply();
        else
            m_run(deleteScript(m_egress != Egress::Off)
                    + (m_ownedCopy == OwnedCopy::On ? ownedDeleteScript(m_egress != Egress::Off)
                                                    : std::string()));
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "kill switch:" << error.what();
    }
}

namespace {

// What keeps the uplink, and, while every hold lets them out, the local networks but for DNS and the
// tunnels' own networks and servers: the end of each chain.
std::string linkRules(const KillSwitchPolicy& policy)
{
    // The uplink keeps its addresses and neighbours: this machine's DHCP clients (a socket of its own;
    // a forwarded packet has none, and a container may send from port 68 to anywhere) and what never
    // crosses a router (a limited broadcast, DHCPv6's servers' group). Neighbour discovery at hop limit
    // 255, which a forwarded packet no longer has: this machine's kernel's (a socket of its own) to any
    // neighbour; a bridged guest's keeps its hop limit, so only to link-local and link-scope multicast
    // addresses, which a router does not forward.
    std::string script = "    udp sport 68 udp dport 67 meta skuid 0-4294967295 accept\n";
    script += "    udp sport 68 udp dport 67 ip daddr 255.255.255.255 accept\n";
    script += "    udp sport 546 udp dport 547 meta skuid 0-4294967295 accept\n";
    script += "    udp sport 546 udp dport 547 ip6 daddr ff02::1:2 accept\n";
    const std::string neighbours =
            "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } ip6 hoplimit 255";
    script += neighbours + " meta cgroup 0-4294967295 accept\n";
    script += neighbours + " ip6 daddr { fe80::/10, ff02::/16 } accept\n";
    if (policy.allowLocalNetworks) {
        // Names go through the tunnel only, also when a resolver sits on the local network; the tunnel's
        // own networks and its server too, also where a local network holds them.
        script += "    meta l4proto { tcp, udp } th dport 53 drop\n";
        for (const bool ipv6 : {false, true}) {
            const auto tunnel = outermost(policy.tunnelNetworks, ipv6);
            if (!tunnel.empty())
                script +=
                        std::string(ipv6 ? "    ip6" : "    ip") + " daddr { " + joined(tunnel) + " } drop\n";
        }
        // Only what lies within the local ranges, whoever made the policy; a network that is none is
        // refused all the same.
        (void)outermost(policy.localNetworks, false);
        std::vector<std::string> inRanges;
        std::copy_if(policy.localNetworks.begin(), policy.localNetworks.end(), std::back_inserter(inRanges),
                [](const std::string& network) { return isLocalNetwork(network); });
        for (const bool ipv6 : {false, true}) {
            const auto local = outermost(inRanges, ipv6);
            if (!local.empty())
                script += std::string(ipv6 ? "    ip6" : "    ip") + " daddr { " + joined(local)
                        + " } accept\n";
        }
    }
    return script;
}

// The block's chain. It hooks postrouting, which sees every packet that leaves, the machine's own and
// forwarded ones, with the device it leaves by and its destination as they end up: an output chain
// would judge the first route lookup's, which a mark and a rule or a NAT change after it. A drop there
// fails the sender's call with EPERM as one at output does.
std::string chainScript(const KillSwitchPolicy& policy)
{
    for (const auto& name : policy.tunnelInterfaces) {
        if (!isValidInterfaceName(name))
            throw NetworkConfigError("nft", EINVAL, "invalid interface name");
    }
    std::string script = std::string("  chain postrouting {\n")
            + "    type filter hook postrouting priority 0; policy drop;\n" + "    oifname \"lo\" accept\n";
    // What leaves by a tunnel's device passes before the group's rules, whoever sent it (groups of hosts
    // too, as any other user's may): each of those rules reads the socket's group under the socket's lock,
    // and the inner stack's answers to what the engine writes into the device (a download's ACKs) leave
    // within the engine's write, through both tables.
    for (const auto& name : policy.tunnelInterfaces)
        script += "    oifname \"" + name + "\" accept\n";
    // Elsewhere the providers' group reaches any one host, also on a local network (a server or a proxy
    // there); never a group of hosts, which a server or proxy never is, and which loops back to this machine.
    const std::string group = "    meta skgid " + std::to_string(policy.providerGroup);
    // The engines' servers first: the look-up of a destination's type costs each packet more than the
    // rest of the chain, and a server is one host.
    std::vector<std::string> servers[2];
    for (const auto& server : policy.servers) {
        if (std::string host = oneHost(server); !host.empty())
            servers[host.find(':') != std::string::npos].push_back(std::move(host));
    }
    for (const bool ipv6 : {false, true}) {
        auto& hosts = servers[ipv6];
        std::sort(hosts.begin(), hosts.end());
        hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
        if (!hosts.empty())
            script += group + (ipv6 ? " ip6" : " ip") + " daddr { " + joined(hosts) + " } accept\n";
    }
    script += group + " fib daddr type { broadcast, multicast } drop\n" + group + " accept\n";
    script += linkRules(policy);
    script += "  }\n";
    return script;
}

// The kernel hooks at most 255 devices to one chain.
constexpr std::size_t kDevicesAChain = 128;

// The chains that judge what leaves by the machine's links without passing the postrouting chain: a
// bridge's frames, a macvlan's (whose sockets are another namespace's), and what is forwarded. What a
// socket of this namespace sent passed that chain already: the cgroup key reads the socket's class id
// without a lock, and holds only for a full socket of this namespace, so it lets those frames through
// before any other rule. Frames that are neither IPv4 nor IPv6 (ARP, LLDP, PPPoE discovery) pass.
std::string egressChains(const KillSwitchPolicy& policy)
{
    for (const auto& name : policy.egressDevices) {
        if (!isValidInterfaceName(name))
            throw NetworkConfigError("nft", EINVAL, "invalid interface name");
    }
    const std::string rules = "    meta cgroup 0-4294967295 accept\n    meta protocol != { ip, ip6 } accept\n"
            + linkRules(policy);
    std::string script;
    for (std::size_t from = 0; from < policy.egressDevices.size(); from += kDevicesAChain) {
        std::string devices;
        for (std::size_t at = from; at < std::min(from + kDevicesAChain, policy.egressDevices.size()); ++at)
            devices += (devices.empty() ? "\"" : ", \"") + policy.egressDevices[at] + "\"";
        const std::size_t chain = from / kDevicesAChain;
        script += "  chain egress" + (chain == 0 ? std::string() : std::to_string(chain + 1)) + " {\n"
                + "    type filter hook egress devices = { " + devices + " } priority 0; policy drop;\n"
                + rules + "  }\n";
    }
    return script;
}

// The tables named `name`, the first line of each body `head`.
std::string tablesScript(const KillSwitchPolicy& policy, bool egressHook, const char* name,
        const std::string& head)
{
    std::string script = std::string("table inet ") + name + " {\n" + head + chainScript(policy) + "}\n";
    if (egressHook && !policy.egressDevices.empty())
        script += std::string("table netdev ") + name + " {\n" + head + egressChains(policy) + "}\n";
    return script;
}

} // namespace

std::string killSwitchScript(const KillSwitchPolicy& policy, bool egressHook)
{
    // The old tables go and the new ones come in one transaction.
    return deleteScript(egressHook) + tablesScript(policy, egressHook, kKillSwitchTable, "");
}

std::string ownedKillSwitchScript(const KillSwitchPolicy& policy, bool egressHook)
{
    return ownedDeleteScript(egressHook)
            + tablesScript(policy, egressHook, kOwnedKillSwitchTable, "  flags owner\n");
}

std::uint32_t nftablesPort()
{
    Nftables& nftables = Nftables::shared();
    const std::lock_guard guard(nftables.lock);
    try {
        nftables.get();
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "nftables:" << error.what();
    }
    return nftables.port;
}

void removeKillSwitchTable()
{
    // Apart: a copy that another socket owns (a holder this process did not take it from) stays, the
    // table goes all the same. A kernel without netdev tables has only the inet ones.
    for (const auto& script : {deleteScript, ownedDeleteScript}) {
        try {
            runNft(script(true));
        } catch (const std::exception& error) {
            try {
                runNft(script(false));
            } catch (const std::exception&) {
                qCCritical(lcNetd) << "kill switch:" << error.what();
            }
        }
    }
}

bool killSwitchTableInKernel(const char* table, const char* family)
{
    try {
        runNft(std::string("list table ") + family + " " + table + "\n");
        return true;
    } catch (const NetworkConfigError& error) {
        if (std::string_view(error.what()).find("No such file or directory") != std::string_view::npos)
            return false;
        throw;
    }
}

bool adoptNftablesSocket(UniqueFd held)
{
    Nftables& nftables = Nftables::shared();
    const std::lock_guard guard(nftables.lock);
    try {
        nftables.get();
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "nftables:" << error.what();
        return false;
    }
    const std::uint32_t port = Nftables::boundPort(held.get());
    if (nftables.socket < 0 || port == 0 || ::dup3(held.get(), nftables.socket, O_CLOEXEC) < 0)
        return false;
    // What was on its way to the daemon that died (an answer it never read) would be taken for the
    // answer to the next run.
    char discard[8192];
    for (;;) {
        const ssize_t got = ::recv(nftables.socket, discard, sizeof discard, MSG_DONTWAIT);
        if (got <= 0 && !(got < 0 && (errno == EINTR || errno == ENOBUFS)))
            break;
    }
    nftables.port = port;
    return true;
}

UniqueFd nftablesSocketCopy()
{
    Nftables& nftables = Nftables::shared();
    const std::lock_guard guard(nftables.lock);
    try {
        nftables.get();
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "nftables:" << error.what();
        return UniqueFd();
    }
    return UniqueFd(nftables.socket < 0 ? -1 : ::fcntl(nftables.socket, F_DUPFD_CLOEXEC, 0));
}

namespace {

// The IKEv2 servers' IPv6 addresses as the block's rules write them: only what parses as one, without a
// scope, sorted and once each; never text as given.
std::vector<std::string> ipv6ServerSet(const std::vector<std::string>& servers)
{
    std::set<std::string> set;
    for (const std::string& server : servers) {
        const QHostAddress parsed(QString::fromStdString(server));
        if (parsed.protocol() != QAbstractSocket::IPv6Protocol || parsed.isLoopback() || parsed.isMulticast()
                || parsed == QHostAddress::AnyIPv6) {
            qCWarning(lcNetd).noquote() << "IPv6 block: no exception for" << QString::fromStdString(server);
            continue;
        }
        set.insert(QHostAddress(parsed.toIPv6Address()).toString().toStdString());
    }
    return {set.begin(), set.end()};
}

// The IPv6 block's chains. Link-local and multicast stay: neighbour discovery and DHCPv6 keep the link.
// The tunnel's own packets to its servers stay as well: IKE (UDP 500, 4500, which also carries ESP in UDP)
// and ESP.
std::string ipv6BlockChains(const std::vector<std::string>& servers)
{
    std::string exempt;
    const std::vector<std::string> addresses = ipv6ServerSet(servers);
    if (!addresses.empty()) {
        std::string set;
        for (const std::string& address : addresses)
            set += (set.empty() ? "" : ", ") + address;
        exempt = "ip6 daddr { " + set + " } udp dport { 500, 4500 } accept\n    ip6 daddr { " + set
                + " } meta l4proto esp accept\n    ";
    }
    const std::string outside = "meta nfproto ipv6 oifname != \"lo\" ip6 daddr != { fe80::/10, ff00::/8 }";
    return "  chain output {\n    type filter hook output priority 0; policy accept;\n    " + exempt + outside
            + " reject with icmpv6 type admin-prohibited\n  }\n"
            + "  chain postrouting {\n    type filter hook postrouting priority 0; policy accept;\n    "
            + exempt + outside + " drop\n  }\n";
}

} // namespace

std::string ipv6BlockScript(bool blocked, const std::vector<std::string>& servers)
{
    const std::string table = std::string("inet ") + kIPv6BlockTable;
    std::string script = "add table " + table + "\n" + "delete table " + table + "\n";
    if (blocked)
        script += "table " + table + " {\n" + ipv6BlockChains(servers) + "}\n";
    return script;
}

std::string ownedIPv6BlockScript(bool blocked, const std::vector<std::string>& servers)
{
    // Always named with its flag: a plain "add" would ask the kernel to take it off.
    const std::string table = std::string("table inet ") + kOwnedIPv6BlockTable;
    std::string script = table + " {\n  flags owner\n}\n" + "delete " + table + "\n";
    if (blocked)
        script += table + " {\n  flags owner\n" + ipv6BlockChains(servers) + "}\n";
    return script;
}

void setIPv6Blocked(bool blocked)
{
    IPv6Block().set(blocked);
}

IPv6Block::IPv6Block(std::function<void(const std::string& script)> run)
    : m_run(run ? std::move(run) : std::function<void(const std::string&)>(runNft))
{
}

void IPv6Block::keepOwnedCopy()
{
    if (m_ownedCopy == OwnedCopy::Off)
        m_ownedCopy = OwnedCopy::Untried;
}

void IPv6Block::set(bool blocked, std::vector<std::string> servers)
{
    m_blocked = blocked;
    m_servers = blocked ? ipv6ServerSet(servers) : std::vector<std::string>();
    apply();
    if (!blocked) {
        qCInfo(lcNetd) << "IPv6 block lifted";
        return;
    }
    std::string text = "IPv6 outside the tunnel blocked";
    for (std::size_t at = 0; at < m_servers.size(); ++at)
        text += (at == 0 ? " but for IKE and ESP to " : ", ") + m_servers[at];
    qCInfo(lcNetd).noquote() << QString::fromStdString(text);
}

void IPv6Block::putBack(const std::string& what)
{
    if (!m_blocked)
        return;
    m_putBackWarning.report(what);
    apply();
}

void IPv6Block::apply()
{
    try {
        if (!m_blocked) {
            m_run(ipv6BlockScript(false));
            if (m_ownedCopy == OwnedCopy::Off)
                return;
            try {
                m_run(ownedIPv6BlockScript(false)); // apart: one another socket owns leaves the table gone
            } catch (const std::exception& error) {
                qCWarning(lcNetd) << "IPv6 block: its owned copy stays:" << error.what();
            }
            return;
        }
        if (m_ownedCopy == OwnedCopy::Off) {
            m_run(ipv6BlockScript(true, m_servers));
            return;
        }
        try {
            m_run(ipv6BlockScript(true, m_servers) + ownedIPv6BlockScript(true, m_servers));
            m_ownedCopy = OwnedCopy::On;
        } catch (const std::exception& error) {
            if (m_ownedCopy == OwnedCopy::On)
                throw;
            m_run(ipv6BlockScript(true, m_servers));
            m_ownedCopy = OwnedCopy::Off;
            qCWarning(lcNetd)
                    << "IPv6 block: the kernel keeps no table owned by netd, the block stands in its "
                       "table alone:"
                    << error.what();
        }
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "IPv6 block:" << error.what();
    }
}

} // namespace ravix::platform
