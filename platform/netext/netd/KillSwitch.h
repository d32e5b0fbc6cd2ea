#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/UniqueFd.h"
#include "platform/netext/netd/NetworkConfigError.h"
#include "platform/netext/netd/PutBackWarning.h"
#include "platform/netmon/LinkNetworks.h"

namespace ravix::platform {

// What one tunnel lets through the block besides its provider's and engine's own traffic.
struct KillSwitchRules
{
    std::string tunnelInterface; // empty until the tunnel device exists
    bool allowLocalNetworks = false;
    // The tunnel's own networks ("10.8.0.0/24"): its addresses' and routes' and its server's, never let
    // out as local networks.
    std::vector<std::string> tunnelNetworks;
    // The addresses of the servers the tunnel's engine connects to ("203.0.113.5"): the providers' group
    // reaches them without the check that keeps it from groups of hosts.
    std::vector<std::string> servers;

    bool operator==(const KillSwitchRules&) const = default;
};

// One tunnel's hold on the machine's block. enable() has the block in place, with this hold's rules,
// when it returns; disable() takes this hold away, and the block goes with the last hold.
class KillSwitch
{
public:
    virtual ~KillSwitch() = default;

    virtual void enable(
            const KillSwitchRules& rules) = 0; // replaces this hold's rules; throws NetworkConfigError
    virtual void disable() = 0;                // best effort; never throws
    // True once the stopping daemon keeps the table in the kernel for its next start: disable() then
    // leaves the block where it is.
    virtual bool keptInKernel() const { return false; }
};

// What the block lets out for all holds together.
struct KillSwitchPolicy
{
    gid_t providerGroup = 0;
    std::vector<std::string> tunnelInterfaces;
    bool allowLocalNetworks = false;
    std::vector<std::string>
            localNetworks; // the machine's link networks in the local ranges ("192.168.1.0/24")
    std::vector<std::string> tunnelNetworks; // of every hold
    // Of every hold, each one host (never a group of hosts by its form, nor a link network's first or last
    // address, nor a destination the kernel takes for a group of hosts: a link's broadcast address, a
    // broadcast, multicast or anycast route's): the providers' group's packets to them skip the look-up of
    // the destination's type.
    std::vector<std::string> servers;
    // The machine's links but loopback and the held tunnel devices: what leaves by them without having
    // passed the machine's IP stack (bridged, a macvlan's) is judged as well.
    std::vector<std::string> egressDevices;
};

// The machine's one block: an nftables table of its own (inet "ravix_killswitch") whose postrouting
// chain drops every packet, the machine's own and forwarded ones alike, except those to loopback; those
// of sockets made by the provider's group (the provider runs in it, and its engine inherits it); those
// out of a held tunnel device; DHCP and IPv6 neighbour discovery; and, only while every hold allows
// them, those to local networks: the networks of the machine's own links that lie within the local
// ranges (LocalRanges.h), but for DNS, the tunnels' devices and the tunnels' own networks and servers.
// A link's network outside them is left out, and said once while it stays. Loopback and the held tunnel
// devices pass first, whoever sends (the group's rules read each packet's socket). Then the group's packets
// to the holds' servers: each of them is one host, so the group's check for a group of hosts (a look-up
// of the destination's type, the dearest rule for each of the engines' packets) is left for the rest. The
// chain judges a packet where it leaves: by its last device and destination, after any reroute by a mark and
// a rule or a NAT. Frames that never pass the machine's IP stack (a bridge's, a macvlan's) meet a second
// table (netdev "ravix_killswitch"), whose egress chain on every other link judges each IPv4 and IPv6
// frame as the postrouting chain does, but for what a socket of this namespace sent, which passed that
// chain already; other frames pass. The links are read again with every change of them, and where the
// kernel takes no egress hook (before Linux 5.16) the inet table stands alone. Every change replaces the
// tables in one transaction, so there is never a moment without them.
// With an owned copy (keepOwnedCopy()) the same chains stand a second time in tables that only this
// process's nftables socket may change ("ravix_killswitch_owned"): a flush of the ruleset or
// another process's delete leaves them, and they go with the process, while the tables stay for the next
// start. Made with std::make_shared: each hold keeps its table.
class KillSwitchTable : public std::enable_shared_from_this<KillSwitchTable>
{
public:
    // Runs an nftables script; throws NetworkConfigError.
    using Runner = std::function<void(const std::string& script)>;

    // The machine's link networks, and the destinations it takes for groups of hosts, as they are now.
    using LinkReader = std::function<LinkState()>;

    // `providerGroup` nullopt: no group is set apart for the providers, so no block can let their traffic
    // out, and every enable() fails. `run` empty: libnftables. `links` empty: no local networks.
    explicit KillSwitchTable(std::optional<gid_t> providerGroup, Runner run = {}, LinkReader links = {});

    std::unique_ptr<KillSwitch> makeHold();
    bool isHeld() const { return !m_holds.empty(); }
    // From now on the table in the kernel stays as it is, whatever the holds do: a daemon stopping
    // while an on-demand tunnel wants the block leaves it for the next start to adopt.
    void keepInKernel() { m_keep = true; }
    // From the next change on, the block also stands in the owned copy; where the kernel refuses the copy
    // (it keeps no owned tables before Linux 5.12) the table goes on alone.
    void keepOwnedCopy();
    bool isKeptInKernel() const { return m_keep; }
    KillSwitchPolicy policy() const; // of the holds and the link networks last read

    // The links, their addresses or the routes changed: while held, reads them again and puts a table
    // with them in place when they differ. Never throws.
    void refreshLocalNetworks();

    // Another process removed or changed the table (`what` says how, for the log): while held, puts it
    // in place again at once. Never throws.
    void putBack(const std::string& what);

private:
    class Hold;
    enum class OwnedCopy { Off, Untried, On };
    enum class Egress { Off, Untried, On };
    void set(const Hold* hold, const KillSwitchRules& rules);
    void release(const Hold* hold);
    void apply(); // the holds' tables (and their owned copies); throws NetworkConfigError
    void run(const KillSwitchPolicy& policy);
    void reportLeftOutNetworks(const KillSwitchPolicy& policy);
    void reportUnnamedLinks();

    std::optional<gid_t> m_providerGroup;
    Runner m_run;
    LinkReader m_readLinks;
    LinkState m_links;
    std::vector<LinkNetwork> m_leftOut; // link networks outside the local ranges, said once while there
    std::map<const Hold*, KillSwitchRules> m_holds;
    bool m_keep = false;
    OwnedCopy m_ownedCopy = OwnedCopy::Off;
    Egress m_egress = Egress::Untried;
    std::vector<std::string> m_unnamed; // links the block cannot name, said once while there
    PutBackWarning m_putBackWarning{QStringLiteral("kill switch: its table")};
};

// The nftables script that replaces the tables with `policy`'s (an interface name that is not one, or a
// network that is not one, is refused with NetworkConfigError). `egressHook` false, for a kernel that
// takes none: the netdev table is neither deleted nor made.
std::string killSwitchScript(const KillSwitchPolicy& policy, bool egressHook = true);
// The same for the owned copies, which become the running process's nftables socket's.
std::string ownedKillSwitchScript(const KillSwitchPolicy& policy, bool egressHook = true);

// Each name stands in both families: the inet table judges at postrouting, the netdev one at egress.
inline constexpr const char* kKillSwitchTable = "ravix_killswitch";
inline constexpr const char* kOwnedKillSwitchTable = "ravix_killswitch_owned";

// Deletes the tables whoever made them (a daemon that died with a tunnel wanted), and the owned copies
// where this process's socket owns them. Never throws.
void removeKillSwitchTable();
// True when `table` of `family` ("inet", "netdev") is in the kernel; throws NetworkConfigError when
// nftables cannot be asked.
bool killSwitchTableInKernel(const char* table = kKillSwitchTable, const char* family = "inet");

// The netlink port of the socket that this process's nftables changes go out on (the kernel writes it
// into the notifications of each), 0 where it cannot be told. Opens the socket where it is not yet open;
// it is never inherited by a child.
std::uint32_t nftablesPort();

// This process's nftables socket becomes `held`, a socket an earlier daemon used (kept meanwhile by the
// block's holder): the owned copy it made is this process's to change and delete. Before the first run.
// False, with the process's own socket kept, where `held` is no netlink socket.
bool adoptNftablesSocket(UniqueFd held);
// A second descriptor of this process's nftables socket, for the holder; invalid where there is none.
UniqueFd nftablesSocketCopy();

// The block of IPv6 beside an IPv4-only tunnel (IKEv2): the nftables table inet "ravix_ipv6_block",
// which lets no IPv6 packet out but to loopback, link-local and multicast addresses (neighbour
// discovery, DHCPv6). Its output chain rejects the machine's own at once, so that applications fall back
// to IPv4; its postrouting chain drops what leaves after a reroute or a NAT, and what is forwarded.
// `servers`, the IPv6 addresses of the tunnel's own servers, stay reachable for IKE (UDP 500 and 4500)
// and ESP, and for nothing else; what does not parse as an IPv6 address is left out.
std::string ipv6BlockScript(bool blocked, const std::vector<std::string>& servers = {});
// The same for its owned copy (inet "ravix_ipv6_block_owned"), which becomes the running process's
// nftables socket's, as the kill switch's does; `blocked` false deletes it.
std::string ownedIPv6BlockScript(bool blocked, const std::vector<std::string>& servers = {});
void setIPv6Blocked(bool blocked); // never throws; a failure is logged
inline constexpr const char* kIPv6BlockTable = "ravix_ipv6_block";
inline constexpr const char* kOwnedIPv6BlockTable = "ravix_ipv6_block_owned";

// The IPv6 block as the IKEv2 tunnel wants it: put back at once while on, when another program removed
// or changed its table. With an owned copy (keepOwnedCopy()) it also stands in a table only this
// process's nftables socket may change: a flush or another process's delete leaves no gap, and the
// block's holder keeps it while netd is down. `run` empty: libnftables.
class IPv6Block
{
public:
    explicit IPv6Block(std::function<void(const std::string& script)> run = {});

    // From the next change on, the block also stands in its owned copy; where the kernel refuses the copy
    // the table goes on alone. A lift also deletes a copy a daemon before this one left.
    void keepOwnedCopy();
    // `servers`: ipv6BlockScript()'s, kept for each put-back. Never throws; a failure is logged.
    void set(bool blocked, std::vector<std::string> servers = {});
    bool isBlocked() const { return m_blocked; }
    void putBack(const std::string& what); // never throws

private:
    enum class OwnedCopy { Off, Untried, On };
    void apply();

    std::function<void(const std::string& script)> m_run;
    bool m_blocked = false;
    std::vector<std::string> m_servers;
    OwnedCopy m_ownedCopy = OwnedCopy::Off;
    PutBackWarning m_putBackWarning{QStringLiteral("IPv6 block: its table")};
};

} // namespace ravix::platform
