#pragma once

#include <QHostAddress>

#include <string>
#include <string_view>
#include <vector>

namespace ravix {

// What the checker does with a directive of the option table's class Rewrite, by its arguments, so that
// the profile can only make a client that connects out: no listening, no server or proxy on this
// machine, no file read, nothing that weakens the tunnel. What a real service may send is dropped or
// filtered rather than refused.
struct DirectiveVerdict
{
    enum class Action { Keep, Rewrite, Drop, Refuse };
    Action action = Action::Keep;
    std::vector<std::string> arguments; // Rewrite: the arguments that stay
    std::string reason;                 // names no argument's value, for the log

    static DirectiveVerdict keep() { return {}; }
    static DirectiveVerdict drop(std::string reason) { return {Action::Drop, {}, std::move(reason)}; }
    static DirectiveVerdict refuse(std::string reason) { return {Action::Refuse, {}, std::move(reason)}; }
};

// The names and addresses that reach this machine, read when made: its interfaces' addresses, the
// names /etc/hosts gives a local address, its host name and "localhost"; and its networks' broadcast
// addresses, which reach every host of a link.
class LocalAddresses
{
public:
    static LocalAddresses read();

    // `host` as openvpn would take it (a numeric address in any form getaddrinfo reads, or a name)
    // reaches this machine: loopback, link-local, unspecified or one of its own addresses.
    bool reachesThisMachine(std::string_view host) const;
    bool reachesThisMachine(const QHostAddress& address) const;

    // `address` is sent to a group of hosts, not to one: multicast (which loops back to this machine
    // too), the limited broadcast or the broadcast address of one of this machine's networks. A server
    // or proxy never has one; a host of this machine's own networks may be one.
    bool isGroupAddress(const QHostAddress& address) const;
    // `host` as openvpn would take it is a group address; a name is judged once it is looked up.
    bool namesGroup(std::string_view host) const;

    // The addresses getaddrinfo reads `host` as without a lookup, as openvpn gets them: inet_aton's
    // forms too ("127.1", "0x7f000001", "2130706433"). Nothing for a name.
    static std::vector<QHostAddress> numericAddresses(std::string_view host);

    std::vector<QHostAddress> addresses;
    std::vector<std::string> names;       // lower case, without a trailing dot
    std::vector<QHostAddress> broadcasts; // of this machine's IPv4 networks
};

class ClientProfileRules
{
public:
    // `name` and `arguments` are those of a directive of class Rewrite; other names are kept.
    static DirectiveVerdict check(const std::string& name, const std::vector<std::string>& arguments,
            const LocalAddresses& local);

    // The directive compresses packets (lzo, lz4), keeps the framing for a compression the server may
    // push, or allows compression: openvpn then needs "--allow-compression asym" to decompress what it
    // receives, where "no" would refuse the profile or what the server pushes.
    static bool enablesCompression(const std::string& name, const std::vector<std::string>& arguments);
};

} // namespace ravix
